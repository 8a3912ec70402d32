// The catalog and administration requests against a scripted server: the
// request lines, the results they build, the failure rows and the terminal
// test.
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog_helpers.h"
#include "dbclient.h"
#include "scripted_peer.h"

using cattest::Capture;
using cattest::isClosed;
using cattest::kEnd;
using cattest::row;
using cattest::script;
using testpeer::closePeer;
using testpeer::readPacket;
using testpeer::ScriptedPeer;
using testpeer::sendPacket;
using testpeer::Step;

namespace {

// A write to a peer that has gone must fail, not end the test process.
const bool sigpipeIgnored = (signal(SIGPIPE, SIG_IGN), true);

// Seeds the client's shared error text before a request. A recognisable text shows that the
// request leaves it alone; an empty one makes sure that a text found afterwards was put there by
// the request itself. The "%s" keeps percent signs in text from being read as directives.
void setErr(const char *text) { snprintf(msqlErrMsg, MSQL_ERRMSG_SIZE, "%s", text); }

// One operation, run on a socket; true when it reported success.
struct Operation {
  // Used for the trace and also compared as text to leave msqlGetServerStats out of some loops, so
  // renaming that entry changes which tests run it.
  const char *name;
  // Calls the request with fixed arguments on the given descriptor and reduces its outcome to a
  // bool. Those arguments must agree with requestLine.
  std::function<bool(int)> run;
  // The line the peer must receive, without the framing around it: the request number, then each
  // argument after a colon, then a newline.
  std::string requestLine;
  // A reply that makes the operation succeed.
  std::vector<std::string> successReply;
  // True for the list operations, whose failure reply may come in place of
  // a row.
  bool rows;
};

// Releases the result at once, so the operation reports only whether a handle came back. On
// failure null goes to msqlFreeResult, which therefore has to accept it.
bool handleOk(ResultHandle *h) {
  msqlFreeResult(h);
  return h != nullptr;
}

// The table that the looping tests share, built on the first call. Arguments and request line
// belong together: msqlCopyDB with "fromDB" and "toDB" must give "15:fromDB:toDB\n". An entry with
// rows set must have a data row as its first successReply packet, because one test sends that
// packet and then breaks off the list.
const std::vector<Operation> &operations() {
  static const std::vector<Operation> ops = {
      {"msqlListDBs", [](int s) { return handleOk(msqlListDBs(s)); }, "4:\n",
       {row({"urlDB"}), kEnd}, true},
      {"msqlListTables", [](int s) { return handleOk(msqlListTables(s)); }, "5:\n",
       {row({"url"}), kEnd}, true},
      {"msqlListFields", [](int s) { return handleOk(msqlListFields(s, "url")); },
       "6:url\n", {row({"url", "url", "2", "255", "Y", "N"}), kEnd}, true},
      {"msqlListIndex", [](int s) { return handleOk(msqlListIndex(s, "url", "byname")); },
       "11:url:byname\n", {row({"url"}), kEnd}, true},
      {"msqlGetSequenceInfo", [](int s) { return msqlGetSequenceInfo(s, "url") != nullptr; },
       "13:url\n", {"1:1:1\n"}, false},
      {"msqlCreateDB", [](int s) { return msqlCreateDB(s, "newDB") == 0; }, "7:newDB\n",
       {"0:\n"}, false},
      {"msqlDropDB", [](int s) { return msqlDropDB(s, "oldDB") == 0; }, "8:oldDB\n",
       {"0:\n"}, false},
      {"msqlCopyDB", [](int s) { return msqlCopyDB(s, "fromDB", "toDB") == 0; },
       "15:fromDB:toDB\n", {"0:\n"}, false},
      {"msqlMoveDB", [](int s) { return msqlMoveDB(s, "fromDB", "toDB") == 0; },
       "14:fromDB:toDB\n", {"0:\n"}, false},
      {"msqlShutdown", [](int s) { return msqlShutdown(s) == 0; }, "10:\n", {"0:\n"}, false},
      {"msqlReloadAcls", [](int s) { return msqlReloadAcls(s) == 0; }, "9:\n", {"0:\n"},
       false},
      {"msqlGetServerStats", [](int s) { return msqlGetServerStats(s) == 0; }, "12:\n",
       {kEnd}, false},
  };
  return ops;
}

// ---- Request lines -----------------------------------------------------

TEST(CatalogRequests, EachOperationSendsItsRequestLineAndReadsItsWholeReply) {
  for (const Operation &op : operations()) {
    SCOPED_TRACE(op.name);
    // A second request after the reply shows that nothing of it was left
    // on the socket.
    std::vector<Step> steps = script(op.successReply);
    // These two steps answer the msqlCreateDB call below. If the operation left a packet unread,
    // that call would take the leftover as its answer instead of "0:\n".
    steps.push_back(readPacket());
    steps.push_back(sendPacket("0:\n"));
    ScriptedPeer peer(steps);
    // Keeps whatever an operation prints to stdout out of the test's own output.
    Capture out(stdout);
    // None of these requests clears an earlier failure's text or makes its
    // socket the current one (which a SIGPIPE would close).
    setErr("earlier failure");
    // No descriptor has the value -1, so any assignment to curServerSock during the request would
    // show up in the check below.
    curServerSock = -1;
    EXPECT_TRUE(op.run(peer.clientFd()));
    EXPECT_STREQ(msqlErrMsg, "earlier failure");
    EXPECT_EQ(curServerSock, -1);
    EXPECT_EQ(msqlCreateDB(peer.clientFd(), "after"), 0);
    // Called for its effect: stdout is restored before the checks on what the peer received.
    out.text();
    // finish() hands back the packets taken by the readPacket steps, in order. The script has two
    // such steps, and the size is asserted first because both elements are indexed next.
    std::vector<std::string> sent = peer.finish();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], op.requestLine);
    EXPECT_EQ(sent[1], "7:after\n");
    cattest::closeClient(peer);
  }
}

TEST(CatalogRequests, NamesGoOutAsTheyStand) {
  ScriptedPeer peer(script({"0:\n"}));
  EXPECT_EQ(msqlCopyDB(peer.clientFd(), "a:b", "c d"), 0);
  std::vector<std::string> sent = peer.finish();
  ASSERT_EQ(sent.size(), 1u);
  // Nothing is quoted or escaped: the colon inside "a:b" looks just like the one that separates
  // the two names, and the space in "c d" goes out as it is.
  EXPECT_EQ(sent[0], "15:a:b:c d\n");
  cattest::closeClient(peer);
}

// ---- Failure rows ------------------------------------------------------

TEST(CatalogRequests, LostServerFailsAndClosesTheSocket) {
  // The server vanishes after the request (end of stream) or answers with
  // an empty packet; both count as a lost server.
  const std::vector<std::vector<Step>> endings = {
      {readPacket(), closePeer()},
      {readPacket(), sendPacket("")},
  };
  for (const Operation &op : operations()) {
    // Each ending needs a fresh connection, since the operation closes the one it was given.
    for (size_t e = 0; e < endings.size(); e++) {
      SCOPED_TRACE(std::string(op.name) + (e == 0 ? " / closed" : " / empty packet"));
      ScriptedPeer peer(endings[e]);
      // The number is kept in a local because it is still needed after the client has closed the
      // descriptor.
      int fd = peer.clientFd();
      setErr("");
      EXPECT_FALSE(op.run(fd));
      EXPECT_STREQ(msqlErrMsg, "MSQL server has gone away");
      // Checked straight after the call, before another descriptor can be opened under the same
      // number.
      EXPECT_TRUE(isClosed(fd));
      // There is no closeClient here: the client has already closed its end, and a second close
      // could hit a descriptor that has since taken over the number.
      peer.finish();
    }
  }
}

// For these operations the error text is what follows "-1:", less a final newline, so "-1:Access
// denied\n" gives "Access denied". A bare "-1" carries no text and gets the general message. The
// failure is an answer, not a lost server, so the socket must stay usable.
TEST(CatalogRequests, FailureReplyGivesTheServersTextAndKeepsTheConnection) {
  struct Reply {
    std::string packet;
    // Null marks the overlong reply, whose expected text is built in the loop instead.
    const char *expected;
  };
  const std::vector<Reply> replies = {
      {"-1:Access denied\n", "Access denied"},
      {"-1:no newline", "no newline"},
      {"-1", "Unknown MSQL error"},
      {"-1:" + std::string(300, 'x'), nullptr},  // cut to 199 characters
  };
  for (const Operation &op : operations()) {
    // Statistics keep the newline and turn a bare "-1" into an empty text, so the expectations in
    // this table do not fit them.
    if (std::string(op.name) == "msqlGetServerStats") continue;  // its own test
    for (const Reply &r : replies) {
      SCOPED_TRACE(std::string(op.name) + " / " + r.packet.substr(0, 20));
      // The second pair of steps serves the msqlDropDB call that follows the failure.
      ScriptedPeer peer({readPacket(), sendPacket(r.packet), readPacket(), sendPacket("0:\n")});
      EXPECT_FALSE(op.run(peer.clientFd()));
      if (r.expected)
        EXPECT_STREQ(msqlErrMsg, r.expected);
      else
        EXPECT_EQ(std::string(msqlErrMsg), std::string(199, 'x'));
      // Still in step: the next request goes through.
      EXPECT_EQ(msqlDropDB(peer.clientFd(), "x"), 0);
      peer.finish();
      cattest::closeClient(peer);
    }
  }
}

TEST(CatalogRequests, FailureReplyInPlaceOfARowFailsTheList) {
  for (const Operation &op : operations()) {
    // The other operations expect a single status or printed lines, so a failure after a first
    // data row has no meaning for them.
    if (!op.rows) continue;
    SCOPED_TRACE(op.name);
    // The list has already accepted a row when the failure arrives. For msqlListTables the peer
    // sends "3:url" and then "-1:Table vanished\n"; the call must give up the row it holds and
    // return null, and no end marker follows the failure.
    std::vector<Step> steps = script({op.successReply[0], "-1:Table vanished\n"});
    steps.push_back(readPacket());
    steps.push_back(sendPacket("0:\n"));
    ScriptedPeer peer(steps);
    EXPECT_FALSE(op.run(peer.clientFd()));
    EXPECT_STREQ(msqlErrMsg, "Table vanished");
    EXPECT_FALSE(isClosed(peer.clientFd()));
    EXPECT_EQ(msqlDropDB(peer.clientFd(), "x"), 0);
    peer.finish();
    cattest::closeClient(peer);
  }
}

TEST(CatalogRequests, ListsThatCannotBeTakenFailAndStayInStep) {
  struct Case {
    const char *what;
    // Returns the handle itself, unlike Operation::run, so that the test can check for null
    // directly.
    std::function<ResultHandle *(int)> run;
    std::vector<std::string> reply;
    const char *err;
  };
  // A well-formed description, "3:url3:url1:23:2551:N1:N". Placed before or after a bad one, it
  // shows that a single bad row is enough to fail the list.
  const std::string desc = row({"url", "url", "2", "255", "N", "N"});
  // Each reply goes wrong in one place. "9:short" announces nine bytes but holds five, "3abc" has
  // no colon after its length, and a field row with three values lacks the other three. In the
  // last two replies "-2:" stands for NULL, once as the name and once as the first flag. The end
  // marker still follows each time, and the client has to read on to it even though the list has
  // failed.
  const std::vector<Case> cases = {
      {"msqlListTables / value runs past the row", [](int s) { return msqlListTables(s); },
       {row({"url"}), "9:short", row({"later"}), kEnd}, "Malformed row received from server"},
      {"msqlListIndex / no colon", [](int s) { return msqlListIndex(s, "url", "i"); },
       {"3abc", kEnd}, "Malformed row received from server"},
      {"msqlListFields / too few values", [](int s) { return msqlListFields(s, "url"); },
       {desc, row({"url", "visits", "1"}), kEnd}, "Malformed row received from server"},
      // A NULL where a name or number belongs cannot describe a column.
      {"msqlListFields / NULL name", [](int s) { return msqlListFields(s, "url"); },
       {desc, "3:url-2:1:11:41:N1:N", kEnd},
       "Malformed field description received from server"},
      {"msqlListFields / NULL flag", [](int s) { return msqlListFields(s, "url"); },
       {"3:url3:url1:23:255-2:1:N", desc, kEnd},
       "Malformed field description received from server"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Step> steps = script(c.reply);
    steps.push_back(readPacket());
    steps.push_back(sendPacket("0:\n"));
    ScriptedPeer peer(steps);
    // Cleared so that a text left by the previous case, often the same one, cannot satisfy the
    // check.
    setErr("");
    EXPECT_EQ(c.run(peer.clientFd()), nullptr);
    EXPECT_STREQ(msqlErrMsg, c.err);
    // The whole reply was read off: the next request gets its own answer.
    EXPECT_EQ(msqlDropDB(peer.clientFd(), "x"), 0);
    peer.finish();
    cattest::closeClient(peer);
  }
}

TEST(CatalogRequests, RowsOfAFailedListAreNotHandedOutLater) {
  // The first list takes a row and then fails. If that row stayed in the client's hands, the
  // second list would count two rows and hand out "first" before "second".
  ScriptedPeer peer(script({row({"first"}), "-1:broken\n"}));
  // Both peers exist at the same time, so they have different descriptors and their read-ahead
  // cannot mix. Only state shared between connections could carry the row over.
  ScriptedPeer peer2(script({row({"second"}), kEnd}));
  EXPECT_EQ(msqlListTables(peer.clientFd()), nullptr);
  ResultHandle *h = msqlListTables(peer2.clientFd());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rowCount, 1);
  Row r = msqlFetchRow(h);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r[0], "second");
  EXPECT_EQ(msqlFetchRow(h), nullptr);
  msqlFreeResult(h);
  peer.finish();
  peer2.finish();
  cattest::closeClient(peer);
  cattest::closeClient(peer2);
}

TEST(CatalogRequests, SuccessLeavesAnEarlierFailureTextInPlace) {
  // One connection serves three requests: a refused create, a successful create and a successful
  // list. The refusal's text has to outlast both successes.
  ScriptedPeer peer({readPacket(), sendPacket("-1:Database exists\n"), readPacket(),
                     sendPacket("0:\n"), readPacket(), sendPacket(row({"urlDB"})),
                     sendPacket(kEnd)});
  EXPECT_EQ(msqlCreateDB(peer.clientFd(), "urlDB"), -1);
  EXPECT_EQ(msqlCreateDB(peer.clientFd(), "otherDB"), 0);
  EXPECT_STREQ(msqlErrMsg, "Database exists");
  ResultHandle *h = msqlListDBs(peer.clientFd());
  EXPECT_NE(h, nullptr);
  EXPECT_STREQ(msqlErrMsg, "Database exists");
  msqlFreeResult(h);
  peer.finish();
  cattest::closeClient(peer);
}

// ---- List results --------------------------------------------------------

void expectCatalogColumn(ResultHandle *h, const char *name) {
  // The assertions leave only this helper, not the test that called it. The helper also fetches
  // past the last field, so it can be used once per handle unless the field position is moved
  // back.
  ASSERT_EQ(h->fieldCount, 1);
  FieldInfo *f = msqlFetchField(h);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, name);
  EXPECT_STREQ(f->table, "mSQL Catalog");
  EXPECT_EQ(f->type, CHAR_TYPE);
  EXPECT_EQ(f->length, 35);
  EXPECT_EQ(f->flags, 0);
  // The fetch after the only column returns null, in agreement with fieldCount.
  EXPECT_EQ(msqlFetchField(h), nullptr);
}

TEST(CatalogLists, EmptyListsKeepTheirColumnDescription) {
  struct Case {
    // Serves both as the trace text and as the column name expected in the description.
    const char *column;
    std::function<ResultHandle *(int)> run;
  };
  const std::vector<Case> cases = {
      {"Database", [](int s) { return msqlListDBs(s); }},
      {"Table", [](int s) { return msqlListTables(s); }},
      {"Index", [](int s) { return msqlListIndex(s, "url", "i"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.column);
    // The end marker is the first packet here. It begins with the same two characters as a failure
    // reply, "-1", yet must be taken as an empty list and not as an error.
    ScriptedPeer peer(script({kEnd}));
    ResultHandle *h = c.run(peer.clientFd());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->rowCount, 0);
    // An empty list has no row nodes at all, and fetching from it must return null, not touch a
    // missing node.
    EXPECT_EQ(h->rowList, nullptr);
    EXPECT_EQ(msqlFetchRow(h), nullptr);
    expectCatalogColumn(h, c.column);
    msqlFreeResult(h);
    peer.finish();
    cattest::closeClient(peer);
  }
}

TEST(CatalogLists, RowsComeOutInTheServersOrderOneValueEach) {
  // The last packet carries two values; only the first one counts.
  ScriptedPeer peer(script({row({"url"}), row({"visits"}), row({"pages", "extra"}), kEnd}));
  ResultHandle *h = msqlListTables(peer.clientFd());
  ASSERT_NE(h, nullptr);
  // Counts packets, not values: four values arrive in three rows.
  EXPECT_EQ(h->rowCount, 3);
  for (const char *name : {"url", "visits", "pages"}) {
    Row r = msqlFetchRow(h);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r[0], name);
  }
  EXPECT_EQ(msqlFetchRow(h), nullptr);
  // Walks the nodes directly after the fetches have run out, since fetching moves a position and
  // leaves the rows in the list. The packet "5:pages5:extra" must also have been stored with one
  // column.
  for (QueryDataRow *r = h->rowList; r; r = r->next) EXPECT_EQ(r->columnCount, 1);
  expectCatalogColumn(h, "Table");
  msqlFreeResult(h);
  peer.finish();
  cattest::closeClient(peer);
}

TEST(CatalogLists, IndexListing) {
  ScriptedPeer peer(script({row({"url"}), row({"visits"}), kEnd}));
  ResultHandle *h = msqlListIndex(peer.clientFd(), "url", "byvisits");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rowCount, 2);
  // Done before any row is fetched here and after all of them in the test above; fields and rows
  // keep separate positions, so the order does not matter.
  expectCatalogColumn(h, "Index");
  Row r = msqlFetchRow(h);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r[0], "url");
  // The second row was not fetched; the handle is released with it still unread.
  msqlFreeResult(h);
  peer.finish();
  cattest::closeClient(peer);
}

// Each reply row becomes a column description instead of a data row, which is why rowCount stays 0
// while fieldCount is 4. The values are table, name, type, length and two flags.
TEST(CatalogLists, FieldListingHoldsDescriptionsOnly) {
  ScriptedPeer peer(script({row({"url", "url", "2", "255", "Y", "Y"}),
                            row({"url", "visits", "1", "4", "N", ""}),
                            row({"url", "first_seen", "7", "12", "Yes", "y"}),
                            row({"url", "ratio", "3", "8", "", "N"}), kEnd}));
  ResultHandle *h = msqlListFields(peer.clientFd(), "url");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rowCount, 0);
  EXPECT_EQ(h->rowList, nullptr);
  EXPECT_EQ(h->fieldCount, 4);
  EXPECT_EQ(msqlFetchRow(h), nullptr);
  struct Want {
    const char *name;
    int type, length, flags;
  };
  // The last number combines the two flag values: "Y" with "Y" gives 3, "Yes" with "y" gives 1,
  // and "N" with an empty value or an empty value with "N" gives 0. An empty flag is thus
  // accepted, unlike a NULL one, which fails the list.
  const Want want[] = {{"url", 2, 255, 3}, {"visits", 1, 4, 0}, {"first_seen", 7, 12, 1},
                       {"ratio", 3, 8, 0}};
  for (const Want &w : want) {
    SCOPED_TRACE(w.name);
    FieldInfo *f = msqlFetchField(h);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, w.name);
    EXPECT_STREQ(f->table, "url");
    EXPECT_EQ(f->type, w.type);
    EXPECT_EQ(f->length, w.length);
    EXPECT_EQ(f->flags, w.flags);
  }
  EXPECT_EQ(msqlFetchField(h), nullptr);
  msqlFreeResult(h);
  peer.finish();
  cattest::closeClient(peer);
}

TEST(CatalogLists, UnstoredQueryResultSurvivesCatalogRequests) {
  // The query's reply has two parts: a status and one row up to an end marker, then one column
  // description up to a second end marker. All of it must be off the socket before the next
  // request, or msqlListTables would read the query's packets as its own.
  ScriptedPeer peer({readPacket(), sendPacket("1:1\n"), sendPacket(row({"kept"})),
                     sendPacket(kEnd), sendPacket(row({"url", "url", "2", "255", "N", "N"})),
                     sendPacket(kEnd),
                     // the catalog requests in between
                     readPacket(), sendPacket(row({"url"})), sendPacket(kEnd), readPacket(),
                     sendPacket(row({"url", "url", "2", "255", "N", "N"})), sendPacket(kEnd),
                     readPacket(), sendPacket("1:2:3\n"), readPacket(), sendPacket("0:\n")});
  int fd = peer.clientFd();
  ASSERT_EQ(msqlQuery(fd, "select url from url"), 1);
  ResultHandle *t = msqlListTables(fd);
  ResultHandle *f = msqlListFields(fd, "url");
  EXPECT_NE(t, nullptr);
  EXPECT_NE(f, nullptr);
  EXPECT_NE(msqlGetSequenceInfo(fd, "url"), nullptr);
  EXPECT_EQ(msqlCreateDB(fd, "x"), 0);
  // Releasing the catalog results before the query result is collected shows that they share no
  // rows or fields with it.
  msqlFreeResult(t);
  msqlFreeResult(f);

  // This call takes no descriptor, so it hands over what the client itself has held since
  // msqlQuery. Catalog requests that gathered their rows in that same place would replace "kept"
  // or add to it.
  ResultHandle *q = msqlStoreResult();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->rowCount, 1);
  Row r = msqlFetchRow(q);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r[0], "kept");
  msqlFreeResult(q);
  peer.finish();
  cattest::closeClient(peer);
}

// ---- Sequence --------------------------------------------------------------

TEST(CatalogSequence, ReadsStepAndValueIntoTheOneRecord) {
  ScriptedPeer peer(script({"1:5:12\n"}));
  // The pointer leads to a record that the client keeps and reuses. The caller does not free it,
  // and must copy the numbers if they are to outlive the next call. From "1:5:12\n" the leading 1
  // is the status, 5 the step and 12 the value.
  SequenceInfo *s = msqlGetSequenceInfo(peer.clientFd(), "url");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->step, 5);
  EXPECT_EQ(s->value, 12);
  peer.finish();
  cattest::closeClient(peer);

  // A status of 0 is accepted as well as 1, and so are blanks around the numbers, a negative step
  // and a missing final newline.
  ScriptedPeer again(script({"0: -2 : 7"}));
  SequenceInfo *s2 = msqlGetSequenceInfo(again.clientFd(), "url");
  EXPECT_EQ(s2, s);  // the same record, overwritten
  EXPECT_EQ(s->step, -2);
  EXPECT_EQ(s->value, 7);
  again.finish();
  cattest::closeClient(again);
}

TEST(CatalogSequence, ReplyWithoutBothNumbersIsRefused) {
  ScriptedPeer first(script({"1:3:4\n"}));
  // This good reply fills the record with 3 and 4, and the pointer is kept so that the record can
  // be inspected after each refused reply.
  SequenceInfo *s = msqlGetSequenceInfo(first.clientFd(), "url");
  ASSERT_NE(s, nullptr);
  first.finish();
  cattest::closeClient(first);

  // A success status without its two numbers: null, and the record keeps
  // what the last good reply put there.
  for (const char *reply : {"1", "1:8", "1:8\n", "5"}) {
    SCOPED_TRACE(reply);
    ScriptedPeer peer({readPacket(), sendPacket(reply), readPacket(), sendPacket("0:\n")});
    setErr("");
    EXPECT_EQ(msqlGetSequenceInfo(peer.clientFd(), "url"), nullptr);
    EXPECT_STREQ(msqlErrMsg, "Bad sequence reply from server");
    // "1:8" supplies a step but no value. Storing the step before the value had been found would
    // leave 8 here, so both must be parsed before either is written.
    EXPECT_EQ(s->step, 3);
    EXPECT_EQ(s->value, 4);
    EXPECT_EQ(msqlDropDB(peer.clientFd(), "x"), 0);
    peer.finish();
    cattest::closeClient(peer);
  }
}

TEST(CatalogSequence, FailureLeavesTheRecordAlone) {
  ScriptedPeer first(script({"1:3:4\n"}));
  SequenceInfo *s = msqlGetSequenceInfo(first.clientFd(), "url");
  ASSERT_NE(s, nullptr);
  first.finish();
  cattest::closeClient(first);
  // The error text itself ends in ":1:2". It must arrive whole in msqlErrMsg, and those numbers
  // must not be taken for a step and a value.
  ScriptedPeer peer(script({"-1:No sequence on 'url':1:2\n"}));
  EXPECT_EQ(msqlGetSequenceInfo(peer.clientFd(), "url"), nullptr);
  EXPECT_STREQ(msqlErrMsg, "No sequence on 'url':1:2");
  EXPECT_EQ(s->step, 3);
  EXPECT_EQ(s->value, 4);
  peer.finish();
  cattest::closeClient(peer);
}

// ---- Server statistics -----------------------------------------------------

TEST(CatalogStats, PrintsEveryLineVerbatimUpToTheEndMarker) {
  // Only the first packet can report a failure, so the third line is printed although it starts
  // with "-1:". The last line must come out without an added newline.
  const std::string lines[] = {
      "Server version 1.0, up 3 minutes\n",
      "Load 100%s %d %n\n",   // no directive is interpreted
      "-1:later lines starting with -1 are statistics too\n",
      "no newline here",
  };
  std::vector<std::string> reply(std::begin(lines), std::end(lines));
  reply.push_back(kEnd);
  // Sent after the end marker, so it must not be printed. It stays unread on the socket, which is
  // why no further request is made on this connection.
  reply.push_back("never read");
  ScriptedPeer peer(script(reply));
  Capture out(stdout);
  // The result is held in a variable and checked after text() has restored stdout, where the test
  // framework writes its reports.
  int rc = msqlGetServerStats(peer.clientFd());
  std::string printed = out.text();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(printed, lines[0] + lines[1] + lines[2] + lines[3]);
  peer.finish();
  cattest::closeClient(peer);
}

TEST(CatalogStats, EndMarkerAtOncePrintsNothing) {
  // The marker "-100:\n" starts like a failure reply, so the test for the end has to tell the two
  // apart even on the first packet.
  ScriptedPeer peer(script({kEnd}));
  Capture out(stdout);
  EXPECT_EQ(msqlGetServerStats(peer.clientFd()), 0);
  EXPECT_EQ(out.text(), "");
  peer.finish();
  cattest::closeClient(peer);
}

// The prefix "-1:" is three characters long, and everything after it is kept, the final newline
// included. A 250-character text is cut to 199, and a reply of just "-1" gives an empty text.
TEST(CatalogStats, FailureTextIsTakenFromTheFourthCharacterWithItsNewline) {
  struct Case {
    std::string reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"-1:Access denied: stats are for the administrator\n",
       "Access denied: stats are for the administrator\n"},
      {"-1:", ""},
      {"-1", ""},  // shorter than its prefix: nothing is read past the reply
      {"-1:" + std::string(250, 'z'), std::string(199, 'z')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 20));
    ScriptedPeer peer({readPacket(), sendPacket(c.reply), readPacket(), sendPacket("0:\n")});
    Capture out(stdout);
    EXPECT_EQ(msqlGetServerStats(peer.clientFd()), -1);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(std::string(msqlErrMsg), c.expected);
    // Uses the second pair of steps; it succeeds only if the failure reply was fully read and the
    // socket left open.
    EXPECT_EQ(msqlShutdown(peer.clientFd()), 0);  // connection still open
    peer.finish();
    cattest::closeClient(peer);
  }
}

TEST(CatalogStats, LinesBeforeALostServerStayPrinted) {
  // The first packet is an ordinary line, so the loss comes in the middle of the output. What has
  // been printed cannot be taken back, but the call must still return -1.
  ScriptedPeer peer({readPacket(), sendPacket("line one\n"), closePeer()});
  int fd = peer.clientFd();
  Capture out(stdout);
  EXPECT_EQ(msqlGetServerStats(fd), -1);
  EXPECT_EQ(out.text(), "line one\n");
  EXPECT_STREQ(msqlErrMsg, "MSQL server has gone away");
  EXPECT_TRUE(isClosed(fd));
  peer.finish();
}

// ---- Terminal descriptor ---------------------------------------------------

TEST(CatalogTerminal, EveryRequestButStatsRefusesATerminalAndSendsNothing) {
  cattest::Pty pty;
  // Asserted because without a working pair both descriptors may be -1, and the checks below would
  // tell nothing about terminals.
  ASSERT_TRUE(pty.ok());
  for (const Operation &op : operations()) {
    // Statistics would send their request to the terminal and then wait for a reply that nobody
    // here writes.
    if (std::string(op.name) == "msqlGetServerStats") continue;
    SCOPED_TRACE(op.name);
    setErr("");
    EXPECT_FALSE(op.run(pty.master()));
    EXPECT_STREQ(msqlErrMsg, "Socket not connected to mSQL");
    // written() adds its own marker and reads up to it, so an empty result means that no byte was
    // sent. It also consumes the marker, leaving the terminal empty for the next operation.
    EXPECT_EQ(pty.written(), "");
    // A refused descriptor is not closed, unlike that of a lost server, and the loop goes on using
    // it.
    EXPECT_FALSE(isClosed(pty.master()));
  }
}

TEST(CatalogTerminal, StatsHasNoTerminalTest) {
  cattest::Pty pty;
  ASSERT_TRUE(pty.ok());
  // The "server" on the other side of the terminal answers at once.
  std::string end = testpeer::frame(kEnd);
  // The reply is written before the request because one thread plays both sides; otherwise
  // msqlGetServerStats would block waiting for it. The terminal's raw mode passes the framed bytes
  // through unchanged.
  ASSERT_EQ(write(pty.slave(), end.data(), end.size()), (ssize_t)end.size());
  setErr("");
  EXPECT_EQ(msqlGetServerStats(pty.master()), 0);
  EXPECT_STREQ(msqlErrMsg, "");
  // No ScriptedPeer unpacks the data here, so the expected request has to be framed as it appears
  // on the wire.
  EXPECT_EQ(pty.written(), testpeer::frame("12:\n"));
}

}  // namespace
