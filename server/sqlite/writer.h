// writer.h - group commit: one writer per database runs the writes that
// clients send outside an explicit transaction, many clients' writes in
// one transaction with one sync, and answers each once the transaction
// that holds it is committed.
//
// A client's insert, update or delete outside a transaction is typed on
// its own connection as any statement (engine.h) and then handed to the
// writer of its database as a WriteJob; the client's thread waits for its
// WriteResult and sends the reply itself, so write_timeout and the
// reply's memory stay the client's.  The writer takes every job queued
// meanwhile (up to kGroupLimit), and runs them on its own SQLite
// connection in one BEGIN IMMEDIATE transaction, each inside a savepoint
// of its own: a job that fails is undone alone and answered with its
// failure, the others go on.  When a failure undoes the whole
// transaction (SQLite does that on an interrupt, a full disk or memory
// running out), the jobs that had run are run again in a new one, without
// the one that failed.  A failed COMMIT answers all of them with its
// failure.
//
// Durability (synchronous=FULL) is the same as a commit of each: nothing
// is answered before the sync of the log that holds it.  The sync of a
// commit, though, is not done inside COMMIT but left to the writer's
// syncer thread (walsync.h), so that the next group runs while the
// previous one is being synced: the syncer takes every group committed
// since its last sync, syncs the log once (which covers them all) and
// answers their jobs, oldest first.  A failed sync is fatal (walsync.h):
// every job of its batch and every job after it is answered with
// kOutcomeUnknown, and no group runs any more.  Selects of other clients
// may see a group's changes while its sync is still in progress, before
// the group's own clients are answered.  The writer closes its connection
// only once every sync left out on it is done.
//
// Explicit transactions (transaction.h) run on the client's own
// connection as before, holding the database's write lock from begin to
// their end: the writer's BEGIN IMMEDIATE waits for them (up to the
// connection's busy timeout, 10 s, then its group fails with "Database
// busy"), and no job of another client ever joins or sees one.  Readers go
// on beside the writer (write-ahead log).
//
// Time limit: each job carries its client's statement deadline; the
// writer runs it under that deadline (database.h), and a job stopped by
// it answers timedOut.
//
// Threading: submitWrite is called on a client's thread and blocks until
// its job is answered; it takes this module's lock for moments.  Each
// writer is a thread of its own, with a syncer thread beside it that
// starts and ends with it, and owns its SQLite connection; it opens
// the database when it has work and closes it after a second without any,
// and reopens it when the file was replaced (a database dropped and made
// anew).  A job comes from a client that has the database selected, so
// the administration can't drop or move the file while the job waits or
// runs.  stopWriters ends them all (main, after the clients).
//
// Errors: by result; the writer logs nothing but a database it can't
// open.
#ifndef SERVER_WRITER_H
#define SERVER_WRITER_H

#include <chrono>
#include <string>
#include <vector>

#include "sqlparse.h"
#include "values.h"

// One write statement for a database's writer: the typed SQLite text and
// its values (an insert of several rows as transaction.h's runRows takes
// it).
struct WriteJob {
  std::string sql;
  std::vector<sqlx::Value> values;
  size_t rowCount = 1;
  size_t rowParams = 0;
  std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::time_point::max();
};

struct WriteResult {
  int rc = 0;            // SQLITE_DONE, or the failure's extended code
  std::string message;   // SQLite's message of the failure
  bool timedOut = false; // the job's deadline stopped it
  long long changes = 0; // rows inserted, updated or deleted
};

// The most jobs one transaction takes.
const size_t kGroupLimit = 512;

// Runs job on the writer of database and waits for its answer.
WriteResult submitWrite(const std::string &database, WriteJob job);
// Has the writer of database, if any, close its connection now (the
// administration, before it drops or moves the file; no client has the
// database selected then, so no job of it is queued).
void closeWriter(const std::string &database);
// Ends every writer once its queue is empty, closing its connection.
void stopWriters();

#endif // SERVER_WRITER_H
