// catalog.h - the catalog requests: the list of databases, a table's
// sequence, and the server's statistics (the lists of tables, fields and
// an index's columns are the statement path's, from the binder's view of
// the catalog: statement.h).
//
// Threading: on conn's thread, with conn's database; no lock is held by
// the caller or kept across a reply (the access rules are read under their
// own lock for a moment).
//
// The request about the current database (sequence) are called once the request loop has checked that one is
// selected and the statement path that the client may read it
// (statement.h).
//
// Errors: each handler sends its whole reply, a -1 reply with its reason
// when the request fails; the result is false only when the client went
// away.  The lists leave out what the client may not read.
#ifndef SERVER_CATALOG_H
#define SERVER_CATALOG_H

#include <string>
#include <utility>
#include <vector>

struct ClientConn;

// Request 4: the databases the client may read, as one-value rows.
bool listDatabases(ClientConn *conn);
// Request 13: "1:<step>:<value>" for the sequence of table.
bool sequenceInfo(ClientConn *conn, const std::string &table);
// Request 12: the statistics as text lines, then the end marker.
bool serverStats(ClientConn *conn);
// The same with the databases' sizes as an engine gives them (name, bytes;
// only those the client may read) and the engine's own lines (each a
// line's text without its end).
bool sendServerStats(ClientConn *conn,
                     const std::vector<std::pair<std::string, long long>> &sizes,
                     const char *where,
                     const std::vector<std::string> &engineLines = {});

#endif // SERVER_CATALOG_H
