// sequences.h - the sequences that create/drop sequence define.
//
// A sequence belongs to one table and lives in a table of its own in the
// same database (kSequenceTable), whose name holds a character that the
// dialect's identifiers never do: no client statement can name it, and
// the catalog lists leave it out.
//
// Threading: as the database module: conn's database, on conn's thread;
// no lock is taken.  Access checks are the caller's.
#ifndef SERVER_SEQUENCES_H
#define SERVER_SEQUENCES_H

#include <string>

struct ClientConn;

// Table name of the sequences kept in every database.
extern const char kSequenceTable[];

// The step and value of the sequence of table (its stored name); false
// when it has none.
bool sequenceOf(ClientConn *conn, const std::string &table, long long *step,
                long long *value);
// Removes the sequence of table, if it has one; returns 1 when it had.
int dropSequenceOf(ClientConn *conn, const std::string &table);
// Create sequence (create set) and drop sequence, as the statement runner
// hands them over: sends the whole reply.  False only when the client
// went away.
bool runSequenceStatement(ClientConn *conn, bool create,
                          const std::string &table, long long step,
                          long long value);

#endif // SERVER_SEQUENCES_H
