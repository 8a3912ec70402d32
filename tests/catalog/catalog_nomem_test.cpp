// The list requests when memory runs out.  This executable is linked with
// the allocation functions wrapped (alloc_failures.h), so that a test can
// make chosen allocations of the client fail; only calls made on the test's
// own thread while the switch is armed are counted, never those of the
// scripted peer's thread.
#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_failures.h"
#include "catalog_helpers.h"
#include "dbclient.h"
#include "internal.h"
#include "scripted_peer.h"

using cattest::Capture;
using cattest::kEnd;
using cattest::row;
using testpeer::readPacket;
using testpeer::ScriptedPeer;
using testpeer::sendPacket;
using testpeer::Step;

namespace {

const bool sigpipeIgnored = (signal(SIGPIPE, SIG_IGN), true);

// Runs fn with the given allocations failing; returns how many allocations
// fn made.
int withFailures(std::set<int> failing, const std::function<void()> &fn) {
  return allocfail::withFailures(std::move(failing), fn);
}

struct ListOp {
  const char *name;
  std::function<ResultHandle *(int)> run;
};

const std::vector<ListOp> &catalogLists() {
  static const std::vector<ListOp> ops = {
      {"msqlListDBs", [](int s) { return msqlListDBs(s); }},
      {"msqlListTables", [](int s) { return msqlListTables(s); }},
      {"msqlListIndex", [](int s) { return msqlListIndex(s, "url", "idx"); }},
  };
  return ops;
}

std::vector<Step> twoRows() {
  return {readPacket(), sendPacket(row({"one"})), sendPacket(row({"two"})), sendPacket(kEnd),
          readPacket(), sendPacket("0:\n")};
}

// How many allocations a catalog list of two rows makes when none fails.
// A list run before, uncounted, lets the client make what it makes once per
// process (its table of read-ahead buffers).
int allocationsOfTwoRowList(const ListOp &op) {
  {
    ScriptedPeer warm(twoRows());
    msqlFreeResult(op.run(warm.clientFd()));
    EXPECT_EQ(msqlDropDB(warm.clientFd(), "x"), 0);
    warm.finish();
    cattest::closeClient(warm);
  }
  ScriptedPeer peer(twoRows());
  ResultHandle *h = nullptr;
  int n = withFailures({}, [&] { h = op.run(peer.clientFd()); });
  EXPECT_NE(h, nullptr);
  msqlFreeResult(h);
  EXPECT_EQ(msqlDropDB(peer.clientFd(), "x"), 0);
  peer.finish();
  cattest::closeClient(peer);
  return n;
}

TEST(CatalogNoMemory, NoHandleMeansNothingSentAndTheTextUnchanged) {
  std::vector<ListOp> ops = catalogLists();
  ops.push_back({"msqlListFields", [](int s) { return msqlListFields(s, "url"); }});
  for (const ListOp &op : ops) {
    SCOPED_TRACE(op.name);
    ScriptedPeer peer({readPacket()});
    snprintf(msqlErrMsg, MSQL_ERRMSG_SIZE, "%s", "earlier text");
    ResultHandle *h = reinterpret_cast<ResultHandle *>(1);
    withFailures({1}, [&] { h = op.run(peer.clientFd()); });
    EXPECT_EQ(h, nullptr);
    EXPECT_STREQ(msqlErrMsg, "earlier text");
    cattest::closeClient(peer);
    EXPECT_TRUE(peer.finish().empty());
  }
}

// How many times needle occurs in text.
size_t occurrences(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(needle, p)) != std::string::npos; p += needle.size()) n++;
  return n;
}

TEST(CatalogNoMemory, NoColumnDescriptionReleasesTheHandleAndItsRows) {
  // With the malloc level on, every release shows as a trace line.
  debugLevel = MSQL_DEBUG_MALLOC;
  for (const ListOp &op : catalogLists()) {
    SCOPED_TRACE(op.name);
    // The description and its two texts are the last three allocations.
    int total;
    {
      Capture quiet(stderr);
      total = allocationsOfTwoRowList(op);
    }
    ASSERT_GE(total, 4);
    ScriptedPeer peer(twoRows());
    ResultHandle *h = reinterpret_cast<ResultHandle *>(1);
    Capture err(stderr);
    withFailures({total - 2}, [&] { h = op.run(peer.clientFd()); });
    std::string text = err.text();
    EXPECT_EQ(h, nullptr);
    const std::string mallocLine = "[libmsql] Result Handle - malloc @ ";
    size_t at = text.find(mallocLine);
    ASSERT_NE(at, std::string::npos) << text;
    std::string addr = text.substr(at + mallocLine.size(),
                                   text.find(' ', at + mallocLine.size()) - at - mallocLine.size());
    EXPECT_NE(text.find("[libmsql] Result Handle - Free @ " + addr + "\n"), std::string::npos)
        << text;
    EXPECT_EQ(occurrences(text, "Query data row - free @ "), 2u) << text;
    // The reply was read whole: the connection is still in step.
    EXPECT_EQ(msqlDropDB(peer.clientFd(), "x"), 0);
    peer.finish();
    cattest::closeClient(peer);
  }
  debugLevel = 0;
}

TEST(CatalogNoMemory, DescriptionTextsThatCannotBeCopiedStayNull) {
  for (const ListOp &op : catalogLists()) {
    SCOPED_TRACE(op.name);
    int total = allocationsOfTwoRowList(op);
    ScriptedPeer peer(twoRows());
    ResultHandle *h = nullptr;
    withFailures({total - 1, total}, [&] { h = op.run(peer.clientFd()); });
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->rowCount, 2);
    FieldInfo *f = msqlFetchField(h);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, nullptr);
    EXPECT_EQ(f->table, nullptr);
    EXPECT_EQ(f->type, CHAR_TYPE);
    EXPECT_EQ(f->length, 35);
    msqlFreeResult(h);
    EXPECT_EQ(msqlDropDB(peer.clientFd(), "x"), 0);
    peer.finish();
    cattest::closeClient(peer);
  }
}

}  // namespace
