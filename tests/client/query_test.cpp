// Queries and result sets against a scripted server on a socketpair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "dbclient.h"
#include "internal.h"
#include "scripted_peer.h"
#include "wire.h"

using namespace testpeer;

namespace {

using Value = std::optional<std::string>;

// Builds a data-row payload with the client's own wire encoder, so a missing value goes out as
// NULL and an empty string as a text of length zero. Each value is encoded on its own in the
// 256-byte buffer and must fit there with its length prefix; the row as a whole may be longer.
std::string row(const std::vector<Value> &values) {
  std::string out;
  for (const Value &v : values) {
    char buf[256];
    long n = v ? wireEncodeValue(buf, sizeof buf, v->data(), v->size())
               : wireEncodeNull(buf, sizeof buf);
    out.append(buf, (size_t)n);
  }
  return out;
}

// A column description travels as an ordinary row of six texts in this fixed order, numbers
// included. The client tells it from a data row only by its place in the reply, after the first
// end marker.
std::string field(const std::string &table, const std::string &name, int type, int len,
                  const std::string &notNull = "N", const std::string &unique = "N") {
  return row({table, name, std::to_string(type), std::to_string(len), notNull, unique});
}

// Closes a list. A full reply carries it twice, once after the data rows and once after the
// descriptions, even when a list is empty.
const std::string kEnd = "-100:\n";

// The whole reply to one query: header, data rows, end, descriptions, end.
std::vector<Step> queryReply(const std::string &header, const std::vector<std::string> &rows,
                             const std::vector<std::string> &fields) {
  // The leading read step takes the request line, so one queryReply answers exactly one request
  // and several can be joined for one connection.
  std::vector<Step> s = {readPacket(), sendPacket(header)};
  for (auto &r : rows) s.push_back(sendPacket(r));
  s.push_back(sendPacket(kEnd));
  for (auto &f : fields) s.push_back(sendPacket(f));
  s.push_back(sendPacket(kEnd));
  return s;
}

// Joins scripts in order into one, for tests that send several requests over the same connection.
std::vector<Step> concat(std::vector<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// F_GETFD fails on a closed descriptor. It only tells whether the number is in use, so ask before
// anything else is opened that could be given the same number.
bool fdOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The client keeps an unstored result in process-wide variables, not per connection, so a result
// left by one test would be visible to the next. The fixture empties them on both sides of each
// test.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Releases whatever is still pending, then nulls the pointers so that the next call, from
    // TearDown or from a loop over cases, does not release the same lists again.
    freeQueryData(queryData);
    freeQueryData(fieldData);
    queryData = fieldData = nullptr;
    queryTableSize = fieldTableSize = 0;
  }
  // Runs also after a fatal assertion has cut a test short, when a result may still be pending.
  void TearDown() override { SetUp(); }
};

TEST_F(QueryTest, SelectWalksRowsAndFields) {
  ScriptedPeer peer(queryReply(
      "1:3\n", {row({"abc", std::nullopt, ""}), row({"a:b\nc", "x", "-"})},
      {field("url", "url", CHAR_TYPE, 255, "Y", "Yes"), field("url", "amount", INT_TYPE, 4, "y", ""),
       field("url", "note", TEXT_TYPE, 0, "N", "Y")}));
  int fd = peer.clientFd();
  // The header announces 1 but two rows follow: the result is the number of rows received, not the
  // number in the header.
  EXPECT_EQ(msqlQuery(fd, "select url from url"), 2);
  EXPECT_STREQ(msqlErrMsg, "");
  ResultHandle *h = msqlStoreResult();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->rowCount, 2);
  EXPECT_EQ(h->fieldCount, 3);
  Row r = msqlFetchRow(h);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r[0], "abc");
  EXPECT_EQ(r[1], nullptr);  // NULL
  ASSERT_NE(r[2], nullptr);  // empty text, not NULL
  EXPECT_STREQ(r[2], "");
  r = msqlFetchRow(h);
  ASSERT_NE(r, nullptr);
  // The colon and the newline inside the value come back intact because the length prefix, not a
  // separator, decides where a value ends.
  EXPECT_STREQ(r[0], "a:b\nc");
  EXPECT_EQ(msqlFetchRow(h), nullptr);

  // The last two texts of a description become the two flags. "Y" and "Yes" both set one, while
  // "N", an empty text and a lower case "y" do not, so the amount column ends with flags 0.
  struct Want {
    const char *table, *name;
    int type, length, flags;
  } want[] = {{"url", "url", CHAR_TYPE, 255, fieldFlagFirst | fieldFlagSecond},
              {"url", "amount", INT_TYPE, 4, 0},
              {"url", "note", TEXT_TYPE, 0, fieldFlagSecond}};
  for (auto &w : want) {
    FieldInfo *f = msqlFetchField(h);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->table, w.table);
    EXPECT_STREQ(f->name, w.name);
    EXPECT_EQ(f->type, w.type);
    EXPECT_EQ(f->length, w.length);
    EXPECT_EQ(f->flags, w.flags) << w.name;
  }
  EXPECT_EQ(msqlFetchField(h), nullptr);
  // Asking again after the end must keep giving null rather than wrap round or step further.
  EXPECT_EQ(msqlFetchField(h), nullptr);
  // Positions count from 0, so 2 is the third description; the seek also revives a cursor that had
  // run off the end.
  msqlFieldSeek(h, 2);
  EXPECT_STREQ(msqlFetchField(h)->name, "note");

  // Seeks: 0 rewinds, rowCount and beyond or negative leave it past the end.
  struct Seek {
    int pos;
    const char *first;
  } seeks[] = {{0, "abc"}, {1, "a:b\nc"}, {2, nullptr}, {7, nullptr}, {-1, nullptr}};
  // Every pass seeks before it fetches, and the first one starts from a cursor already past the
  // last row, so position 0 really has to rewind.
  for (auto &s : seeks) {
    msqlDataSeek(h, s.pos);
    Row got = msqlFetchRow(h);
    if (s.first) {
      ASSERT_NE(got, nullptr) << s.pos;
      EXPECT_STREQ(got[0], s.first) << s.pos;
    } else {
      EXPECT_EQ(got, nullptr) << s.pos;
    }
  }
  // Field seeks follow the same rule as row seeks: 3 equals the field count and -2 is negative, so
  // both give null, and a later seek to 0 recovers.
  msqlFieldSeek(h, 3);
  EXPECT_EQ(msqlFetchField(h), nullptr);
  msqlFieldSeek(h, -2);
  EXPECT_EQ(msqlFetchField(h), nullptr);
  msqlFieldSeek(h, 0);
  EXPECT_STREQ(msqlFetchField(h)->name, "url");
  msqlFreeResult(h);
  // Releasing a null handle must be harmless.
  msqlFreeResult(nullptr);

  auto sent = peer.finish();
  // One request line in total: storing, fetching and seeking work from memory and send nothing to
  // the server.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "3:select url from url\n");
  EXPECT_TRUE(fdOpen(fd));
  closeServer(fd);
}

// Each row of the outcome table: result, and what stays pending.
TEST_F(QueryTest, OutcomeTable) {
  // A failure reply leaves the socket open, while a lost peer or an empty header packet makes the
  // client close it. A failure among the data rows discards them; one among the descriptions
  // leaves the rows pending with a field count of -1. Too few descriptions are no error: a header
  // of "1:2" with one description gives a handle with fieldCount 1.
  struct Case {
    const char *what;
    std::vector<Step> reply;
    int result;
    const char *err;
    bool rowsPending, fieldsPending, socketOpen;
    int rowCount, fieldCount;  // of the stored handle when rowsPending
  } cases[] = {
      {"failure reply", {readPacket(), sendPacket("-1:No such table\n")}, -1, "No such table",
       false, false, true, 0, 0},
      {"failure without colon", {readPacket(), sendPacket("-1\n")}, -1, "Unknown MSQL error",
       false, false, true, 0, 0},
      {"bare number", {readPacket(), sendPacket("5\n")}, 5, "", false, false, true, 0, 0},
      {"field count 0", {readPacket(), sendPacket("7:0\n")}, 7, "", false, false, true, 0, 0},
      {"lost before header", {readPacket(), closePeer()}, -1, "MSQL server has gone away",
       false, false, false, 0, 0},
      {"empty header packet", {readPacket(), sendPacket("")}, -1, "MSQL server has gone away",
       false, false, false, 0, 0},
      {"lost in data rows", {readPacket(), sendPacket("1:1\n"), sendPacket(row({"a"}))}, -1,
       "MSQL server has gone away", false, false, false, 0, 0},
      {"failure in data rows",
       {readPacket(), sendPacket("1:1\n"), sendPacket(row({"a"})), sendPacket("-1:bad row\n")},
       -1, "bad row", false, false, true, 0, 0},
      {"failure in descriptions",
       {readPacket(), sendPacket("1:1\n"), sendPacket(row({"a"})), sendPacket(kEnd),
        sendPacket("-1:no fields\n")},
       -1, "no fields", true, false, true, 1, -1},
      {"both lists empty",
       {readPacket(), sendPacket("0:2\n"), sendPacket(kEnd), sendPacket(kEnd)}, 0, "", false,
       false, true, 0, 0},
      {"no rows, descriptions",
       {readPacket(), sendPacket("0:1\n"), sendPacket(kEnd), sendPacket(field("t", "c", 1, 4)),
        sendPacket(kEnd)},
       0, "", false, true, true, 0, 1},
      {"fewer descriptions than columns",
       {readPacket(), sendPacket("1:2\n"), sendPacket(row({"a", "b"})), sendPacket(kEnd),
        sendPacket(field("t", "c", 1, 4)), sendPacket(kEnd)},
       1, "", true, true, true, 1, 1},
  };
  for (auto &c : cases) {
    // Starts each case with nothing pending, so a result left by the case before cannot be taken
    // for this one's.
    SetUp();
    ScriptedPeer peer(c.reply);
    int fd = peer.clientFd();
    EXPECT_EQ(msqlQuery(fd, "q"), c.result) << c.what;
    EXPECT_STREQ(msqlErrMsg, c.err) << c.what;
    EXPECT_EQ(queryData != nullptr, c.rowsPending) << c.what;
    EXPECT_EQ(fieldData != nullptr, c.fieldsPending) << c.what;
    // Whatever the outcome, nothing may stay in tmpDataStore; what survives a query is reachable
    // through queryData or fieldData alone.
    EXPECT_EQ(tmpDataStore, nullptr) << c.what;
    peer.finish();
    EXPECT_EQ(fdOpen(fd), c.socketOpen) << c.what;
    // When the connection was lost, the query itself has closed the descriptor, and its number
    // must not be closed a second time.
    if (c.socketOpen) closeServer(fd);
    // Storing comes after the connection is closed on purpose: a pending result lives in client
    // memory and needs no server.
    ResultHandle *h = msqlStoreResult();
    // One pending list is enough for a handle, so a select without rows still delivers its
    // descriptions. With both lists empty there is no handle, although the query returned 0 and
    // not -1.
    if (c.rowsPending || c.fieldsPending) {
      ASSERT_NE(h, nullptr) << c.what;
      EXPECT_EQ(h->rowCount, c.rowCount) << c.what;
      EXPECT_EQ(h->fieldCount, c.fieldCount) << c.what;
      // -1 means that the descriptions were never obtained, as opposed to a count of 0, and no
      // field list goes with it.
      if (c.fieldCount < 0) {
        EXPECT_EQ(h->fieldList, nullptr);
      }
      if (c.rowCount == 0) {
        EXPECT_EQ(msqlFetchRow(h), nullptr);
      }
      msqlFreeResult(h);
    } else {
      EXPECT_EQ(h, nullptr) << c.what;
    }
  }
}

TEST_F(QueryTest, UnstoredResultSurvivesStatementsWithoutResult) {
  // The second reply is a bare number without a field count, so no lists follow it; the third is a
  // failure. Neither may touch the waiting rows.
  ScriptedPeer peer(concat({queryReply("1:1\n", {row({"first"})}, {field("t", "a", 2, 5)}),
                            {readPacket(), sendPacket("1\n")},
                            {readPacket(), sendPacket("-1:oops\n")}}));
  int fd = peer.clientFd();
  EXPECT_EQ(msqlQuery(fd, "select a from t"), 1);
  EXPECT_EQ(msqlQuery(fd, "update t set a='b'"), 1);
  EXPECT_EQ(msqlQuery(fd, "broken"), -1);
  ResultHandle *h = msqlStoreResult();
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(msqlFetchRow(h)[0], "first");
  msqlFreeResult(h);
  // Storing hands the pending result over to the handle, so a second store finds nothing.
  EXPECT_EQ(msqlStoreResult(), nullptr);
  peer.finish();
  closeServer(fd);
}

TEST_F(QueryTest, SecondSelectDropsUnstoredFirst) {
  ScriptedPeer peer(concat({queryReply("1:1\n", {row({"first"})}, {field("t", "a", 2, 5)}),
                            queryReply("2:1\n", {row({"x"}), row({"y"})}, {field("t", "b", 2, 5)})}));
  int fd = peer.clientFd();
  EXPECT_EQ(msqlQuery(fd, "s1"), 1);
  EXPECT_EQ(msqlQuery(fd, "s2"), 2);
  ResultHandle *h = msqlStoreResult();
  ASSERT_NE(h, nullptr);
  // Two rows, not three, and column "b": the second select replaces both the rows and the
  // descriptions of the first instead of adding to them.
  EXPECT_EQ(h->rowCount, 2);
  EXPECT_STREQ(msqlFetchRow(h)[0], "x");
  EXPECT_STREQ(msqlFetchField(h)->name, "b");
  msqlFreeResult(h);
  peer.finish();
  closeServer(fd);
}

// Two handles are alive at once while further requests run, so each needs its own rows,
// descriptions and cursors, apart from the pending variables.
TEST_F(QueryTest, StoredHandleOutlivesLaterRequests) {
  ScriptedPeer peer(concat({queryReply("2:1\n", {row({"r1"}), row({"r2"})}, {field("t", "a", 2, 5)}),
                            queryReply("1:2\n", {row({"o", "p"})},
                                       {field("u", "x", 1, 4), field("u", "y", 1, 4)}),
                            {readPacket(), sendPacket("1\n")}}));
  int fd = peer.clientFd();
  ASSERT_EQ(msqlQuery(fd, "s1"), 2);
  ResultHandle *h = msqlStoreResult();
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(msqlFetchRow(h)[0], "r1");
  ASSERT_EQ(msqlQuery(fd, "s2"), 1);
  ResultHandle *h2 = msqlStoreResult();
  EXPECT_EQ(msqlQuery(fd, "update"), 1);
  // The cursor stands where the first fetch left it, so "r2" comes next despite the two queries in
  // between.
  EXPECT_STREQ(msqlFetchRow(h)[0], "r2");
  EXPECT_EQ(msqlFetchRow(h), nullptr);
  EXPECT_STREQ(msqlFetchField(h)->name, "a");
  EXPECT_STREQ(msqlFetchRow(h2)[1], "p");
  msqlFreeResult(h2);
  msqlFreeResult(h);
  peer.finish();
  closeServer(fd);
}

// Of 300 characters 199 are kept, and a closing newline is dropped. A reply of "-1:" has a colon
// with nothing after it and gives an empty text, unlike "-1" without a colon, which gets the
// generic message.
TEST_F(QueryTest, ErrorTextsAreBounded) {
  struct Case {
    std::string reply, expected;
  } cases[] = {
      {"-1:" + std::string(300, 'e') + "\n", std::string(199, 'e')},
      {"-1:ends in newline\n", "ends in newline"},
      {"-1:", ""},
  };
  for (auto &c : cases) {
    ScriptedPeer peer({readPacket(), sendPacket(c.reply)});
    EXPECT_EQ(msqlQuery(peer.clientFd(), "q"), -1);
    EXPECT_EQ(std::string(msqlErrMsg), c.expected);
    peer.finish();
    closeServer(peer.clientFd());
  }
}

// A malformed row fails the query, its rows are never handed out, and the
// rest of the reply is read off so the next request works.
TEST_F(QueryTest, MalformedRowsFailAndKeepConnectionInStep) {
  // In "1:x9:ab" the second item claims 9 bytes where 2 remain. Bad data rows leave nothing
  // pending, a bad description leaves the rows, and surplus descriptions discard both lists. The
  // first error found is the one reported: a later "-1:gave up" ends the reply but does not
  // replace the message.
  struct Case {
    const char *what;
    std::vector<Step> reply;
    const char *err;
    bool rowsPending;
  } cases[] = {
      {"item runs past payload",
       {readPacket(), sendPacket("2:2\n"), sendPacket(row({"a", "b"})), sendPacket("1:x9:ab"),
        sendPacket(row({"c", "d"})), sendPacket(kEnd), sendPacket(field("t", "a", 1, 1)),
        sendPacket(field("t", "b", 1, 1)), sendPacket(kEnd)},
       "Malformed row received from server", false},
      {"missing colon",
       {readPacket(), sendPacket("1:1\n"), sendPacket("3abc"), sendPacket(kEnd),
        sendPacket(field("t", "a", 1, 1)), sendPacket(kEnd)},
       "Malformed row received from server", false},
      {"negative length",
       {readPacket(), sendPacket("1:1\n"), sendPacket("-5:abc"), sendPacket(kEnd),
        sendPacket(field("t", "a", 1, 1)), sendPacket(kEnd)},
       "Malformed row received from server", false},
      {"fewer items than fields",
       {readPacket(), sendPacket("1:3\n"), sendPacket(row({"a"})), sendPacket(kEnd),
        sendPacket(kEnd)},
       "Malformed row received from server", false},
      {"huge field count",
       {readPacket(), sendPacket("1:2000000000\n"), sendPacket(row({"a"})), sendPacket(kEnd),
        sendPacket(kEnd)},
       "Malformed row received from server", false},
      {"malformed row, then a failure reply",
       {readPacket(), sendPacket("2:1\n"), sendPacket("3abc"), sendPacket("-1:gave up\n")},
       "Malformed row received from server", false},
      {"malformed description: the data rows stay pending",
       {readPacket(), sendPacket("1:1\n"), sendPacket(row({"a"})), sendPacket(kEnd),
        sendPacket("3abc"), sendPacket(field("t", "a", 1, 1)), sendPacket(kEnd)},
       "Malformed row received from server", true},
      {"more descriptions than columns",
       {readPacket(), sendPacket("1:1\n"), sendPacket(row({"a"})), sendPacket(kEnd),
        sendPacket(field("t", "a", 1, 1)), sendPacket(field("t", "b", 1, 1)), sendPacket(kEnd)},
       "Malformed result received from server: 2 column descriptions for 1 columns", false},
      {"more descriptions than columns, no rows",
       {readPacket(), sendPacket("0:1\n"), sendPacket(kEnd), sendPacket(field("t", "a", 1, 1)),
        sendPacket(field("t", "b", 1, 1)), sendPacket(kEnd)},
       "Malformed result received from server: 2 column descriptions for 1 columns", false},
      {"NULL in a description",
       {readPacket(), sendPacket("1:1\n"), sendPacket(row({"a"})), sendPacket(kEnd),
        sendPacket(row({"t", std::nullopt, "1", "4", "N", "N"})), sendPacket(kEnd)},
       "Malformed field description received from server", true},
  };
  for (auto &c : cases) {
    SetUp();
    std::vector<Step> steps = c.reply;
    // A good reply follows directly after the bad one. If the client left even one packet of the
    // bad reply unread, say its last end marker, the next query would take that packet for its
    // header and fail.
    auto next = queryReply("1:1\n", {row({"next"})}, {field("t", "n", 2, 4)});
    steps.insert(steps.end(), next.begin(), next.end());
    ScriptedPeer peer(steps);
    int fd = peer.clientFd();
    EXPECT_EQ(msqlQuery(fd, "bad"), -1) << c.what;
    EXPECT_STREQ(msqlErrMsg, c.err) << c.what;
    EXPECT_EQ(queryData != nullptr, c.rowsPending) << c.what;
    // No case keeps descriptions, not even those that arrived well formed after a malformed one.
    EXPECT_EQ(fieldData, nullptr) << c.what;
    EXPECT_EQ(tmpDataStore, nullptr) << c.what;
    // The surviving rows are taken before the next query, which would otherwise discard them.
    if (c.rowsPending) {
      ResultHandle *h = msqlStoreResult();
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->fieldCount, -1);
      EXPECT_EQ(h->fieldList, nullptr);
      msqlFreeResult(h);
    }
    EXPECT_EQ(msqlQuery(fd, "good"), 1) << c.what;
    ResultHandle *h = msqlStoreResult();
    ASSERT_NE(h, nullptr) << c.what;
    EXPECT_STREQ(msqlFetchRow(h)[0], "next") << c.what;
    msqlFreeResult(h);
    peer.finish();
    closeServer(fd);
  }
}

TEST_F(QueryTest, LostServerWhileSkippingMalformedReply) {
  // The row claims 9 bytes but holds 5, and the script stops before any end marker. The client is
  // still skipping when the connection goes, so the loss is reported in place of the malformed
  // row.
  ScriptedPeer peer({readPacket(), sendPacket("1:1\n"), sendPacket("9:short")});
  int fd = peer.clientFd();
  EXPECT_EQ(msqlQuery(fd, "q"), -1);
  EXPECT_STREQ(msqlErrMsg, "MSQL server has gone away");
  peer.finish();
  // The client has closed the descriptor itself, hence no closeServer here.
  EXPECT_FALSE(fdOpen(fd));
}

// A null text is sent, and traced, as the empty text.
TEST_F(QueryTest, NullTextsGoOutEmpty) {
  ScriptedPeer peer({readPacket(), sendPacket("0\n"), readPacket(), sendPacket("0:\n")});
  int fd = peer.clientFd();
  EXPECT_EQ(msqlQuery(fd, nullptr), 0);
  EXPECT_EQ(msqlSelectDB(fd, nullptr), 0);
  auto sent = peer.finish();
  // Only the request code, its colon and the newline remain of each line.
  EXPECT_EQ(sent, (std::vector<std::string>{"3:\n", "2:\n"}));
  closeServer(fd);
}

TEST_F(QueryTest, TerminalDescriptorIsRefused) {
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. Some
  // environments offer no pseudo-terminals, and the test is then skipped, not failed.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal available";
  // Confirms the precondition, so that the refusal below is about a terminal and not some other
  // kind of descriptor.
  ASSERT_TRUE(isatty(master));
  EXPECT_EQ(msqlQuery(master, "select 1"), -1);
  EXPECT_STREQ(msqlErrMsg, "Socket not connected to mSQL");
  // A plain close, since this descriptor never was a server connection.
  close(master);
}

TEST_F(QueryTest, ErrorTextIsClearedByNextQuery) {
  ScriptedPeer peer({readPacket(), sendPacket("-1:first\n"), readPacket(), sendPacket("1\n")});
  EXPECT_EQ(msqlQuery(peer.clientFd(), "a"), -1);
  EXPECT_STREQ(msqlErrMsg, "first");
  EXPECT_EQ(msqlQuery(peer.clientFd(), "b"), 1);
  // The message buffer is shared by all requests, so a successful query has to empty it or the old
  // "first" would still be read as its error.
  EXPECT_STREQ(msqlErrMsg, "");
  peer.finish();
  closeServer(peer.clientFd());
}

// Codes 1 to 10 have names; 0 and 11 lie just outside that range and -1 is negative, and all three
// must give "UNKNOWN" rather than null.
TEST(TypeName, Table) {
  struct Case {
    int code;
    const char *name;
  } cases[] = {{1, "INT"},  {2, "CHAR"}, {3, "REAL"},   {4, "IDENT"},   {5, "NULL"},
               {6, "TEXT"}, {7, "DATE"}, {8, "UINT"},   {9, "MONEY"},   {10, "TIME"},
               {0, "UNKNOWN"}, {11, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (auto &c : cases) EXPECT_STREQ(msqlTypeName(c.code), c.name) << c.code;
}

}  // namespace
