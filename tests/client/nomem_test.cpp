// Every allocation of the library failing in turn: for each request, the
// k-th allocation it makes fails (alone, or with every one after it), for
// every k.  The request succeeds with its whole result or fails with a
// clear reason (or null, as documented); nothing it allocated is left
// behind, and the connection stays in step.  The executable is linked with
// the allocation functions wrapped (alloc_failures.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_failures.h"
#include "dbclient.h"
#include "internal.h"
#include "scripted_peer.h"

using namespace testpeer;

namespace {

const bool sigpipeIgnored = (signal(SIGPIPE, SIG_IGN), true);

const char kNoMemory[] = "Out of memory while reading result from server";
const char kEarlier[] = "earlier text";
const std::string kEnd = "-100:\n";

// A data-row payload: each value as "length:bytes".
std::string row(const std::vector<std::string> &values) {
  std::string out;
  for (const std::string &v : values) out += std::to_string(v.size()) + ":" + v;
  return out;
}

// What one run of a request left: "ok" and its result as text, or how it
// failed.
using Outcome = std::string;

// One request as a test runs it on a connection: armed() runs while the
// allocations may fail and says what came of it; finish() runs afterwards,
// with memory back, and takes what the request left waiting (a result that
// msqlStoreResult could not take) so that nothing stays allocated.
struct Request {
  const char *name;
  std::vector<std::string> reply;  // the peer's packets after the request line
  std::function<Outcome(int)> armed;
  std::function<Outcome()> finish;
  Outcome whole;          // the outcome when nothing fails
  std::vector<Outcome> failures;  // the acceptable outcomes when one does
};

// The rows and column names of a handle, then releases it.
std::string describe(ResultHandle *h) {
  std::string out = std::to_string(h->rowCount) + " rows:";
  Row r;
  while ((r = msqlFetchRow(h)) != nullptr) {
    out += " [";
    for (int i = 0; i < h->fieldCount; i++) out += std::string(i ? "|" : "") + (r[i] ? r[i] : "NULL");
    out += "]";
  }
  out += " " + std::to_string(h->fieldCount) + " fields:";
  msqlDataSeek(h, 1);
  msqlFieldSeek(h, 0);
  FieldInfo *f;
  while ((f = msqlFetchField(h)) != nullptr)
    out += std::string(" ") + (f->table ? f->table : "<null>") + "." + (f->name ? f->name : "<null>");
  msqlFreeResult(h);
  return out;
}

std::string failed() { return std::string("failed: ") + msqlErrMsg; }

Outcome listOutcome(ResultHandle *h) { return h ? "ok " + describe(h) : failed(); }

// A query: send, store, fetch, seek, release.  A store that finds no memory
// leaves the result waiting; finish takes it.
Outcome query(int s) {
  int n = msqlQuery(s, "select a, b from t");
  if (n < 0) return failed();
  ResultHandle *h = msqlStoreResult();
  if (!h) return "store failed";
  return "ok " + describe(h);
}

Outcome takeWaiting() {
  ResultHandle *h = msqlStoreResult();
  return h ? "waiting " + describe(h) : "nothing waiting";
}

Outcome nothing() { return ""; }

Outcome status(int rc) { return rc == 0 ? "ok" : failed(); }

// Rows of a select that its list packs into many chunks, so that the last
// ones are mapped rather than allocated: kManyRows rows of one value of
// 1000 bytes, more than the allocated chunks hold together.
const int kManyRows = 2500;

std::string manyRowsValue(int i) { return std::string(996, 'v') + std::to_string(1000 + i); }

Request manyRowsQuery(const std::string &fieldA) {
  Request q{"query of many rows", {"2500:1\n"}, query, takeWaiting, "", {}};
  std::string rows, empty;
  for (int i = 0; i < kManyRows; i++) {
    q.reply.push_back(row({manyRowsValue(i)}));
    rows += " [" + manyRowsValue(i) + "]";
    empty += " []";
  }
  q.reply.push_back(kEnd);
  q.reply.push_back(fieldA);
  q.reply.push_back(kEnd);
  std::string all = std::to_string(kManyRows) + " rows:" + rows + " 1 fields: t.a";
  q.whole = "ok " + all + "|nothing waiting";
  q.failures = {std::string("failed: ") + kNoMemory + "|nothing waiting",
                std::string("failed: ") + kNoMemory + "|waiting " +
                    std::to_string(kManyRows) + " rows:" + empty + " -1 fields:",
                "store failed|waiting " + all};
  return q;
}

const std::vector<Request> &requests() {
  const std::string fieldA = row({"t", "a", "2", "10", "N", "N"});
  const std::string fieldB = row({"t", "b", "1", "4", "Y", "N"});
  const std::string selectWhole = "ok 2 rows: [x|1] [NULL|22] 2 fields: t.a t.b";
  static const std::vector<Request> r = {
      manyRowsQuery(fieldA),
      {"query",
       {"2:2\n", row({"x", "1"}), "-2:2:22", kEnd, fieldA, fieldB, kEnd},
       query,
       takeWaiting,
       selectWhole + "|nothing waiting",
       {std::string("failed: ") + kNoMemory + "|nothing waiting",
        // The descriptions could not be read: the data rows wait without
        // them, as after a failure reply in their place.
        std::string("failed: ") + kNoMemory + "|waiting 2 rows: [] [] -1 fields:",
        "store failed|waiting 2 rows: [x|1] [NULL|22] 2 fields: t.a t.b"}},
      {"msqlListDBs",
       {row({"one"}), row({"two"}), kEnd},
       [](int s) { return listOutcome(msqlListDBs(s)); },
       nothing,
       "ok 2 rows: [one] [two] 1 fields: mSQL Catalog.Database|",
       {std::string("failed: ") + kNoMemory + "|", std::string("failed: ") + kEarlier + "|",
        // Catalog texts whose copies cannot be made stay null.
        "ok 2 rows: [one] [two] 1 fields: <null>.Database|",
        "ok 2 rows: [one] [two] 1 fields: mSQL Catalog.<null>|",
        "ok 2 rows: [one] [two] 1 fields: <null>.<null>|"}},
      {"msqlListTables",
       {row({"url"}), kEnd},
       [](int s) { return listOutcome(msqlListTables(s)); },
       nothing,
       "ok 1 rows: [url] 1 fields: mSQL Catalog.Table|",
       {std::string("failed: ") + kNoMemory + "|", std::string("failed: ") + kEarlier + "|",
        "ok 1 rows: [url] 1 fields: <null>.Table|", "ok 1 rows: [url] 1 fields: mSQL Catalog.<null>|",
        "ok 1 rows: [url] 1 fields: <null>.<null>|"}},
      {"msqlListIndex",
       {row({"a"}), row({"b"}), kEnd},
       [](int s) { return listOutcome(msqlListIndex(s, "t", "i")); },
       nothing,
       "ok 2 rows: [a] [b] 1 fields: mSQL Catalog.Index|",
       {std::string("failed: ") + kNoMemory + "|", std::string("failed: ") + kEarlier + "|",
        "ok 2 rows: [a] [b] 1 fields: <null>.Index|", "ok 2 rows: [a] [b] 1 fields: mSQL Catalog.<null>|",
        "ok 2 rows: [a] [b] 1 fields: <null>.<null>|"}},
      {"msqlListFields",
       {fieldA, fieldB, kEnd},
       [](int s) { return listOutcome(msqlListFields(s, "t")); },
       nothing,
       "ok 0 rows: 2 fields: t.a t.b|",
       {std::string("failed: ") + kNoMemory + "|", std::string("failed: ") + kEarlier + "|"}},
      {"msqlGetSequenceInfo",
       {"1:5:9\n"},
       [](int s) {
         SequenceInfo *q = msqlGetSequenceInfo(s, "t");
         return q ? "ok " + std::to_string(q->step) + " " + std::to_string(q->value) : failed();
       },
       nothing, "ok 5 9|", {}},
      {"msqlGetServerStats",
       {"uptime 1\n", kEnd},
       [](int s) { return status(msqlGetServerStats(s)); },
       nothing, "ok|", {}},
      {"msqlSelectDB", {"0:\n"}, [](int s) { return status(msqlSelectDB(s, "db")); }, nothing,
       "ok|", {}},
      {"msqlCreateDB", {"0:\n"}, [](int s) { return status(msqlCreateDB(s, "db")); }, nothing,
       "ok|", {}},
      {"msqlDropDB", {"0:\n"}, [](int s) { return status(msqlDropDB(s, "db")); }, nothing, "ok|",
       {}},
      {"msqlCopyDB", {"0:\n"}, [](int s) { return status(msqlCopyDB(s, "a", "b")); }, nothing,
       "ok|", {}},
      {"msqlMoveDB", {"0:\n"}, [](int s) { return status(msqlMoveDB(s, "a", "b")); }, nothing,
       "ok|", {}},
      {"msqlShutdown", {"0:\n"}, [](int s) { return status(msqlShutdown(s)); }, nothing, "ok|",
       {}},
      {"msqlReloadAcls", {"0:\n"}, [](int s) { return status(msqlReloadAcls(s)); }, nothing,
       "ok|", {}},
  };
  return r;
}

// Runs req once on a fresh connection with run() choosing the failures;
// checks the outcome, that nothing allocated under the switch is left, and
// that the next request on the connection is answered.  Returns the number
// of allocations the request made.
int runOnce(const Request &req, const std::function<int(const std::function<void()> &)> &run,
            bool mayFail, bool firstFails = false) {
  std::vector<Step> steps = {readPacket()};
  for (const std::string &p : req.reply) steps.push_back(sendPacket(p));
  steps.push_back(readPacket());
  steps.push_back(sendPacket("0:\n"));
  ScriptedPeer peer(steps);
  int fd = peer.clientFd();
  snprintf(msqlErrMsg, MSQL_ERRMSG_SIZE, "%s", kEarlier);
  allocfail::forgetBlocks();
  Outcome got;
  int made;
  {
    testing::internal::CaptureStdout();  // the statistics lines
    made = run([&] { got = req.armed(fd); });
    testing::internal::GetCapturedStdout();
  }
  got += "|" + req.finish();
  bool acceptable = got == req.whole;
  for (const Outcome &f : req.failures) acceptable = acceptable || (mayFail && got == f);
  EXPECT_TRUE(acceptable) << got;
  EXPECT_EQ(tmpDataStore, nullptr);
  if (firstFails && got.compare(0, 8 + strlen(kEarlier), std::string("failed: ") + kEarlier) == 0) {
    // No memory for the handle, a list request's first allocation: nothing
    // was sent, and the same request with memory gets the reply.
    EXPECT_EQ(req.armed(fd) + "|" + req.finish(), req.whole);
  }
  EXPECT_EQ(msqlCreateDB(fd, "next"), 0) << msqlErrMsg;
  peer.finish();
  closeServer(fd);
  EXPECT_EQ(allocfail::liveBlocks(), 0u) << "blocks left behind";
  return made;
}

TEST(NoMemory, EveryAllocationOfEveryRequestFailsInTurn) {
  for (const Request &req : requests()) {
    SCOPED_TRACE(req.name);
    // Once uncounted, for what the client makes once per process.
    runOnce(req, [](const std::function<void()> &fn) { fn(); return 0; }, false);
    int total = runOnce(req, [](const std::function<void()> &fn) {
      return allocfail::withFailures({}, fn);
    }, false);
    for (int k = 1; k <= total; k++) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total));
      runOnce(req, [k](const std::function<void()> &fn) {
        return allocfail::withFailures({k}, fn);
      }, true, k == 1);
      runOnce(req, [k](const std::function<void()> &fn) {
        return allocfail::withFailuresFrom(k, fn);
      }, true, k == 1);
    }
  }
}

// Runs a request once, uncounted, then once counted; returns the number of
// allocations the counted run made.
int allocationsOf(const Request &req) {
  runOnce(req, [](const std::function<void()> &fn) { fn(); return 0; }, false);
  return runOnce(req, [](const std::function<void()> &fn) {
    return allocfail::withFailures({}, fn);
  }, false);
}

// The allocations a query makes are those of the chunks its rows and column
// descriptions are packed in, its handle and its field list: the test above
// reaches each of them.
TEST(NoMemory, AQueryAllocatesForEveryChunkAndDescription) {
  // A chunk for the two data rows, one for the two description rows, the
  // handle, two field entries with two texts each.
  EXPECT_GE(allocationsOf(requests()[1]), 1 + 1 + 1 + 2 * 3);
  // The rows of many take ten chunks and more, the last ones mapped: the
  // test above fails each of them in turn, the middle of the list too.
  EXPECT_GE(allocationsOf(requests()[0]), 10 + 1 + 1 + 3);
}

}  // namespace
