// Trace lines of the catalog and administration requests.  The trace
// settings are read once per process, so this executable switches them on
// in its own main before any test runs.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog_helpers.h"
#include "dbclient.h"
#include "internal.h"
#include "scripted_peer.h"

using cattest::Capture;
using cattest::kEnd;
using cattest::row;
using cattest::script;
using testpeer::closePeer;
using testpeer::readPacket;
using testpeer::ScriptedPeer;
using testpeer::sendPacket;
using testpeer::Step;

namespace {

// The trace lines of text, without those of the malloc level.
std::string apiLines(const std::string &text) {
  // getline strips the newline and the loop puts one back on each line it keeps. The marker " @ "
  // is in the malloc, free and Free lines, so what remains can be compared whole with the expected
  // API text.
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line))
    if (line.find(" @ ") == std::string::npos) out += line + "\n";
  return out;
}

// One row of the table that three tests walk through. The same run is used against a peer that
// answers, a peer that hangs up and a terminal, so it must cope with success and failure alike.
struct Operation {
  const char *name;
  // Takes the descriptor and drops the outcome, since these tests look only at the trace. The list
  // operations hand their result on to msqlFreeResult at once.
  std::function<void(int)> run;
  // The trace text, with %d standing for the socket.
  std::string trace;
  // The scripted answer that lets the operation succeed: kEnd for the lists and the statistics,
  // "0:\n" for the administration requests, "1:1:1\n" for the sequence.
  std::vector<std::string> successReply;
  // False where the trace line comes after the terminal test.
  bool tracedOnTerminal;
};

// Replaces the first %d only. With socket 7, "msqlListDBs(%d)\n" becomes "[libmsql]
// msqlListDBs(7)\n".
std::string withSocket(const std::string &pattern, int sock) {
  std::string out = pattern;
  size_t at = out.find("%d");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(sock));
  return "[libmsql] " + out;
}

// Built at the first call and shared afterwards. A new entry joins all three table tests, so its
// tracedOnTerminal flag has to be right as well as its text.
const std::vector<Operation> &operations() {
  static const std::vector<Operation> ops = {
      {"msqlListDBs", [](int s) { msqlFreeResult(msqlListDBs(s)); }, "msqlListDBs(%d)\n",
       {kEnd}, true},
      {"msqlListTables", [](int s) { msqlFreeResult(msqlListTables(s)); },
       "msqlListTables(%d)\n", {kEnd}, true},
      {"msqlListFields", [](int s) { msqlFreeResult(msqlListFields(s, "url")); },
       "msqlListFields(%d,url)\n", {kEnd}, true},
      {"msqlListIndex", [](int s) { msqlFreeResult(msqlListIndex(s, "url", "idx")); },
       "msqlListIndex(%d,url,idx)\n", {kEnd}, false},
      {"msqlGetSequenceInfo", [](int s) { msqlGetSequenceInfo(s, "url"); },
       "msqlGetSequenceInfo(%d,url)\n", {"1:1:1\n"}, false},
      {"msqlCreateDB", [](int s) { msqlCreateDB(s, "newDB"); }, "msqlCreateDB(%d,newDB)\n",
       {"0:\n"}, true},
      {"msqlDropDB", [](int s) { msqlDropDB(s, "oldDB"); }, "msqlDropDB(%d,oldDB)\n",
       {"0:\n"}, true},
      {"msqlCopyDB", [](int s) { msqlCopyDB(s, "a", "b"); }, "msqlCopyDB(%d,a,b)\n", {"0:\n"},
       true},
      {"msqlMoveDB", [](int s) { msqlMoveDB(s, "a", "b"); }, "msqlMoveDB(%d,a,b)\n", {"0:\n"},
       true},
      {"msqlShutdown", [](int s) { msqlShutdown(s); }, "msqlShutdown(%d)\n", {"0:\n"}, true},
      // The trace text lacks the operation's last letter.
      {"msqlReloadAcls", [](int s) { msqlReloadAcls(s); }, "msqlReloadAcl(%d)\n", {"0:\n"},
       true},
      {"msqlGetServerStats", [](int s) { msqlGetServerStats(s); },
       "msqlGetServerStats(%d)\n", {kEnd}, true},
  };
  return ops;
}

// The comparison is for equality, so a second API line fails the test just as a missing one does.
// Malloc lines are filtered out because the list operations also allocate handles.
TEST(CatalogTrace, EachOperationWritesItsOneApiLine) {
  for (const Operation &op : operations()) {
    SCOPED_TRACE(op.name);
    ScriptedPeer peer(script(op.successReply));
    Capture err(stderr);
    op.run(peer.clientFd());
    EXPECT_EQ(apiLines(err.text()), withSocket(op.trace, peer.clientFd()));
    peer.finish();
    cattest::closeClient(peer);
  }
}

TEST(CatalogTrace, OperationLineComesBeforeTheCloseOfALostServer) {
  for (const Operation &op : operations()) {
    SCOPED_TRACE(op.name);
    // The peer takes the request and hangs up without a reply, so the operation line must already
    // have been written when the loss is noticed.
    ScriptedPeer peer({readPacket(), closePeer()});
    int fd = peer.clientFd();
    Capture err(stderr);
    op.run(fd);
    EXPECT_EQ(apiLines(err.text()), withSocket(op.trace, fd) + "[libmsql] Server socket (" +
                                        std::to_string(fd) + ") closed\n");
    // No closeClient here: the library has closed the descriptor itself, as the expected second
    // line says.
    peer.finish();
  }
}

TEST(CatalogTrace, TerminalDescriptorSilencesOnlyListIndexAndSequenceInfo) {
  cattest::Pty pty;
  ASSERT_TRUE(pty.ok());
  for (const Operation &op : operations()) {
    if (std::string(op.name) == "msqlGetServerStats") continue;  // no terminal test
    SCOPED_TRACE(op.name);
    Capture err(stderr);
    op.run(pty.master());
    // The text is compared without apiLines, so a malloc line would fail too: on a terminal each
    // of these operations must give up before it allocates a traced block.
    EXPECT_EQ(err.text(), op.tracedOnTerminal ? withSocket(op.trace, pty.master()) : "");
  }
}

TEST(CatalogTrace, CatalogListTracesItsHandleAndColumnDescription) {
  ScriptedPeer peer(script({row({"urlDB"}), kEnd}));
  Capture err(stderr);
  ResultHandle *h = msqlListDBs(peer.clientFd());
  // Taken before msqlFreeResult, so the release lines of the handle are not part of the text.
  std::string text = err.text();
  ASSERT_NE(h, nullptr);
  char handleAddr[32], entryAddr[32];
  // The trace writes addresses as upper-case hexadecimal without a 0x prefix, and the expected
  // lines have to be built the same way.
  snprintf(handleAddr, sizeof handleAddr, "%lX", (unsigned long)(uintptr_t)h);
  snprintf(entryAddr, sizeof entryAddr, "%lX", (unsigned long)(uintptr_t)h->fieldList);
  std::string handleLine = std::string("[libmsql] Result Handle - malloc @ ") + handleAddr +
                           " of " + std::to_string(sizeof(ResultHandle)) + "\n";
  std::string entryLine = std::string("[libmsql] Field List Entry - malloc @ ") + entryAddr +
                          " of " + std::to_string(sizeof(FieldListEntry)) + "\n";
  size_t at = text.find(handleLine);
  EXPECT_NE(at, std::string::npos) << text;
  // The handle comes first, the row from the reader next, the description last.
  EXPECT_LT(at, text.find("Query data row - malloc @ "));
  // A missing row line makes the left side npos and fails here. A missing description makes the
  // right side npos, which would pass, hence the separate check that follows.
  EXPECT_LT(text.find("Query data row - malloc @ "), text.find(entryLine));
  EXPECT_NE(text.find(entryLine), std::string::npos) << text;
  msqlFreeResult(h);
  peer.finish();
  cattest::closeClient(peer);
}

// The address in the first line of text that begins with head, or "".
std::string addressAfter(const std::string &text, const std::string &head) {
  size_t at = text.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  // In "malloc @ 5A3F0 of 96" the scan stops at the blank and yields "5A3F0". If the text ends
  // with the address, end is npos and substr takes the rest.
  size_t end = text.find_first_not_of("0123456789ABCDEF", at);
  return text.substr(at, end - at);
}

TEST(CatalogTrace, FailedListTracesTheReleaseOfItsHandle) {
  struct Ending {
    const char *what;
    std::vector<Step> steps;
  };
  // The second ending fails when a row has already been read, so the cleanup has rows to release
  // and not just the handle.
  const std::vector<Ending> endings = {
      {"failure reply", script({"-1:No such table\n"})},
      {"failure reply after a row", script({row({"url", "url", "2", "255", "N", "N"}),
                                            "-1:No such table\n"})},
      {"lost server", {readPacket(), closePeer()}},
  };
  const std::vector<std::pair<const char *, std::function<ResultHandle *(int)>>> lists = {
      {"msqlListDBs", [](int s) { return msqlListDBs(s); }},
      {"msqlListTables", [](int s) { return msqlListTables(s); }},
      {"msqlListFields", [](int s) { return msqlListFields(s, "url"); }},
      {"msqlListIndex", [](int s) { return msqlListIndex(s, "url", "idx"); }},
  };
  for (const auto &list : lists) {
    for (const Ending &e : endings) {
      SCOPED_TRACE(std::string(list.first) + " / " + e.what);
      ScriptedPeer peer(e.steps);
      Capture err(stderr);
      ResultHandle *h = list.second(peer.clientFd());
      std::string text = err.text();
      EXPECT_EQ(h, nullptr);
      std::string addr = addressAfter(text, "[libmsql] Result Handle - malloc @ ");
      ASSERT_NE(addr, "") << text;
      // The newline after the address makes the match exact: without it, address 5A3 would also be
      // found in a line for 5A3F0.
      size_t freed = text.find("[libmsql] Result Handle - Free @ " + addr + "\n");
      EXPECT_NE(freed, std::string::npos) << text;
      // Each row that arrived before the failure is released too.
      size_t rows = 0, rowsFreed = 0;
      // The search resumes one character past the last match; without the p++ it would find the
      // same line for ever.
      for (size_t p = 0; (p = text.find("Query data row - malloc @ ", p)) != std::string::npos; p++)
        rows++;
      for (size_t p = 0; (p = text.find("Query data row - free @ ", p)) != std::string::npos; p++)
        rowsFreed++;
      EXPECT_EQ(rowsFreed, rows) << text;
      peer.finish();
      // After a failure reply the connection is still open and the test must close it. After a
      // lost server the library has done so already.
      if (!cattest::isClosed(peer.clientFd())) cattest::closeClient(peer);
    }
  }
}

TEST(CatalogTrace, FieldListingMakesNoCatalogDescription) {
  ScriptedPeer peer(script({kEnd}));
  Capture err(stderr);
  ResultHandle *h = msqlListFields(peer.clientFd(), "url");
  std::string text = err.text();
  ASSERT_NE(h, nullptr);
  // Both searches leave out the "[libmsql] " prefix. The first shows that malloc tracing is on,
  // without which the absence checked next would prove nothing.
  EXPECT_NE(text.find("Result Handle - malloc @ "), std::string::npos);
  EXPECT_EQ(text.find("Field List Entry - malloc @ "), std::string::npos) << text;
  msqlFreeResult(h);
  peer.finish();
  cattest::closeClient(peer);
}

}  // namespace

int main(int argc, char **argv) {
  // A write to a peer that has closed its end would otherwise kill the whole test process by
  // signal; ignored, it comes back as an ordinary error.
  signal(SIGPIPE, SIG_IGN);
  // Must precede msqlInitDebug, which would otherwise miss it. Both settings are named because the
  // tests expect API lines and malloc lines, and the final 1 replaces a value inherited from the
  // environment.
  setenv("MSQL_DEBUG", "msql_api:msql_malloc", 1);
  msqlInitDebug();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
