// requests.cpp - see requests.h.
#include "requests.h"

#include "admin.h"
#include "statement.h"
#include "storage.h"

#include "msql_protocol.h"

namespace {

using Args = RequestArgs;
using Shape = ArgumentShape;

// The reasons for a request whose text has no colon. A TwoNames row must carry one of them in its
// fourth column, since that is the text the client is given; rows of the other shapes have no such
// fault and hold null there.
const char kTableAndIndex[] =
    "Bad request: a table and an index name, separated by a colon, expected";
const char kTwoDatabases[] =
    "Bad request: two database names, separated by a colon, expected";

// code, name, arguments, their fault, statement, needs a database,
// administration, handler
const RequestRow kRequests[] = {
    {reqClose, "close", Shape::None, nullptr, false, false, nullptr,
     [](ClientConn *, const Args &) { return false; }},
    {reqSelectDb, "select database", Shape::One, nullptr, false, false, nullptr,
     [](ClientConn *c, const Args &a) { return selectDatabaseChecked(c, a.first); }},
    {reqQuery, "query", Shape::One, nullptr, true, true, nullptr,
     [](ClientConn *c, const Args &a) { return runStatementChecked(c, a.first); }},
    {reqListDbs, "list databases", Shape::None, nullptr, false, false, nullptr,
     [](ClientConn *c, const Args &) { return storage().listDatabases(c); }},
    {reqListTables, "list tables", Shape::None, nullptr, false, true, nullptr,
     [](ClientConn *c, const Args &) { return listTablesChecked(c); }},
    {reqListFields, "list fields", Shape::One, nullptr, false, true, nullptr,
     [](ClientConn *c, const Args &a) { return listFieldsChecked(c, a.first); }},
    {reqCreateDb, "create database", Shape::One, nullptr, false, false,
     "create databases",
     [](ClientConn *c, const Args &a) { return storage().createDatabase(c, a.first); }},
    {reqDropDb, "drop database", Shape::One, nullptr, false, false,
     "drop databases",
     [](ClientConn *c, const Args &a) { return storage().dropDatabase(c, a.first); }},
    {reqReloadAcls, "reload access rules", Shape::None, nullptr, false, false,
     "reload the access rules",
     [](ClientConn *c, const Args &) { return reloadAccessRules(c); }},
    {reqShutdown, "shutdown", Shape::None, nullptr, false, false,
     "shut down the server",
     [](ClientConn *c, const Args &) { return shutdownServer(c); }},
    {reqListIndex, "list index", Shape::TwoNames, kTableAndIndex, false, true,
     nullptr,
     [](ClientConn *c, const Args &a) { return listIndexChecked(c, a.first, a.second); }},
    {reqServerStats, "server statistics", Shape::None, nullptr, false, false,
     nullptr, [](ClientConn *c, const Args &) { return storage().serverStats(c); }},
    {reqSequenceInfo, "sequence information", Shape::One, nullptr, false, true,
     nullptr,
     [](ClientConn *c, const Args &a) { return sequenceInfoChecked(c, a.first); }},
    {reqMoveDb, "move database", Shape::TwoNames, kTwoDatabases, false, false,
     "move databases",
     [](ClientConn *c, const Args &a) { return storage().moveDatabase(c, a.first, a.second); }},
    {reqCopyDb, "copy database", Shape::TwoNames, kTwoDatabases, false, false,
     "copy databases",
     [](ClientConn *c, const Args &a) { return storage().copyDatabase(c, a.first, a.second); }},
};

} // namespace

// Scans the rows in order and returns the first match, so their order does not matter as long as
// each code appears once; a second row with the same code would never be reached. The result
// points into the constant table, so it stays valid for the whole run and is never freed. For
// example, reqClose gives the row whose handler just returns false and sends nothing, while
// reqQuery gives the one row that has both statement and needsDatabase set.
const RequestRow *findRequest(int code) {
  for (const RequestRow &r : kRequests)
    if (r.code == code) return &r;
  // An unknown code is an ordinary outcome, so the caller must test for null before it reads the
  // row.
  return nullptr;
}

// The count comes from the array's own size, so a row added to kRequests is included without a
// change here. count is written unconditionally and must not be null.
const RequestRow *requestTable(size_t *count) {
  *count = sizeof kRequests / sizeof kRequests[0];
  return kRequests;
}
