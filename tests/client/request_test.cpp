// Request lines that do not fit in a packet: every request that carries a
// text refuses them whole, sends nothing and leaves the connection usable.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "dbclient.h"
#include "internal.h"
#include "scripted_peer.h"

using namespace testpeer;

namespace {

const bool sigpipeIgnored = (signal(SIGPIPE, SIG_IGN), true);

// The longest request line that fits.
const size_t kMaxLine = MSQL_PKT_LEN - 1;

std::string tooLong(size_t lineLength) {
  return "Request too long: " + std::to_string(lineLength) +
         " characters, at most 131071 fit in a request line";
}

// One request that carries a text: run with a text of n characters, how
// long the request line around such a text is, and whether it succeeded.
struct Builder {
  const char *name;
  size_t overhead;  // characters of the line besides the text
  std::function<bool(int, const std::string &)> run;
  std::string reply;  // a reply that makes it succeed
};

bool freed(ResultHandle *h) {
  msqlFreeResult(h);
  return h != nullptr;
}

const std::vector<Builder> &builders() {
  static const std::vector<Builder> b = {
      {"msqlQuery", 3, [](int s, const std::string &t) { return msqlQuery(s, t.c_str()) >= 0; },
       "1\n"},
      {"msqlSelectDB", 3,
       [](int s, const std::string &t) { return msqlSelectDB(s, t.c_str()) == 0; }, "0:\n"},
      {"msqlListFields", 3,
       [](int s, const std::string &t) { return freed(msqlListFields(s, t.c_str())); },
       "-100:\n"},
      {"msqlListIndex", 6,
       [](int s, const std::string &t) { return freed(msqlListIndex(s, "t", t.c_str())); },
       "-100:\n"},
      {"msqlGetSequenceInfo", 4,
       [](int s, const std::string &t) { return msqlGetSequenceInfo(s, t.c_str()) != nullptr; },
       "1:1:1\n"},
      {"msqlCreateDB", 3,
       [](int s, const std::string &t) { return msqlCreateDB(s, t.c_str()) == 0; }, "0:\n"},
      {"msqlDropDB", 3, [](int s, const std::string &t) { return msqlDropDB(s, t.c_str()) == 0; },
       "0:\n"},
      {"msqlCopyDB", 6,
       [](int s, const std::string &t) { return msqlCopyDB(s, "a", t.c_str()) == 0; }, "0:\n"},
      {"msqlMoveDB", 6,
       [](int s, const std::string &t) { return msqlMoveDB(s, t.c_str(), "b") == 0; }, "0:\n"},
  };
  return b;
}

// A text too long by one character, and one far too long: the request fails
// with the limit named, the peer receives nothing of it, and the next
// request on the connection is answered.
TEST(RequestTooLong, EveryBuilderRefusesTheWholeLine) {
  for (const Builder &b : builders()) {
    for (size_t extra : {(size_t)1, (size_t)100000}) {
      SCOPED_TRACE(std::string(b.name) + " +" + std::to_string(extra));
      ScriptedPeer peer({readPacket(), sendPacket("0:\n")});
      int fd = peer.clientFd();
      std::string text(kMaxLine - b.overhead + extra, 'x');
      EXPECT_FALSE(b.run(fd, text));
      EXPECT_EQ(std::string(msqlErrMsg), tooLong(kMaxLine + extra));
      EXPECT_EQ(tmpDataStore, nullptr);
      EXPECT_EQ(msqlCreateDB(fd, "after"), 0) << msqlErrMsg;
      std::vector<std::string> sent = peer.finish();
      EXPECT_EQ(sent, std::vector<std::string>{"7:after\n"});
      closeServer(fd);
    }
  }
}

// A line of exactly the limit goes out whole.
TEST(RequestTooLong, ALineOfTheLimitIsSentWhole) {
  for (const Builder &b : builders()) {
    SCOPED_TRACE(b.name);
    ScriptedPeer peer({readPacket(), sendPacket(b.reply)});
    int fd = peer.clientFd();
    std::string text(kMaxLine - b.overhead, 'x');
    EXPECT_TRUE(b.run(fd, text)) << msqlErrMsg;
    std::vector<std::string> sent = peer.finish();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), kMaxLine);
    EXPECT_NE(sent[0].find(text), std::string::npos);
    EXPECT_EQ(sent[0].back(), '\n');
    closeServer(fd);
  }
}

// The statement of a query that is refused leaves an unstored result of an
// earlier query waiting.
TEST(RequestTooLong, RefusedQueryKeepsThePendingResult) {
  ScriptedPeer peer({readPacket(), sendPacket("1:1\n"), sendPacket("3:abc"),
                     sendPacket("-100:\n"), sendPacket("1:t1:c1:21:41:N1:N"),
                     sendPacket("-100:\n")});
  int fd = peer.clientFd();
  ASSERT_EQ(msqlQuery(fd, "select c from t"), 1) << msqlErrMsg;
  EXPECT_EQ(msqlQuery(fd, std::string(200000, ' ').c_str()), -1);
  EXPECT_EQ(std::string(msqlErrMsg), tooLong(200003));
  ResultHandle *h = msqlStoreResult();
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(msqlFetchRow(h)[0], "abc");
  msqlFreeResult(h);
  EXPECT_EQ(peer.finish().size(), 1u);
  closeServer(fd);
}

}  // namespace
