// requests.h - the table of request codes: for each code, its handler,
// what its arguments are, which checks come before the handler, and its
// name for the log.  The connection's request loop (connection.cpp) reads
// it: a code without a row is no request at all, and a request whose
// checks fail is answered by the loop without calling the handler.
//
// The checks run in this order, each answering -1 with its reason and
// leaving the connection open when it fails:
//   1. arguments: TwoNames needs a colon between the two (badArguments);
//   2. statement: the request goes to the query log and counts as a
//      statement served, whatever follows;
//   3. needsDatabase: "No database selected" until request 2 succeeded;
//   4. administration (adminWhat set): mayAdminister(conn, adminWhat).
// The handlers of the requests that reach a database's data then check
// names, access and read_only (statement.h) before any engine is called.
//
// Threading: the table is constant; the handlers run on conn's thread, and
// the caller holds no lock.
#ifndef SERVER_REQUESTS_H
#define SERVER_REQUESTS_H

#include <stddef.h>

#include <string>

struct ClientConn;

// The text after the code's colon, without the final newline, as the
// handler takes it.
struct RequestArgs {
  std::string first;  // None: empty; One: the whole text; TwoNames: before the colon
  std::string second; // TwoNames: after the first colon; otherwise empty
};

enum class ArgumentShape { None, One, TwoNames };

struct RequestRow {
  int code;
  const char *name; // for the log
  ArgumentShape arguments;
  const char *badArguments; // TwoNames: the reason when there is no colon
  bool statement;
  bool needsDatabase;
  const char *adminWhat; // administration: "may not <adminWhat>"; else null
  // Sends the whole reply.  False when the connection must end: only
  // close asks for that; any handler's reply may also find the client gone,
  // which the loop learns from the connection's output.
  bool (*handler)(ClientConn *conn, const RequestArgs &args);
};

// The row of code, or null when no request has that code.
const RequestRow *findRequest(int code);

// Every row, for tests and for documentation: count rows from first.
const RequestRow *requestTable(size_t *count);

#endif // SERVER_REQUESTS_H
