// pgsession.h - one client's session on PostgreSQL through libpq, for the
// postgresql backend: connecting with pg_conninfo to the host that takes
// this front end's statements, reconnecting after that host went away,
// statements with every value bound as a parameter, rows one at a time,
// and PostgreSQL's failures in the protocol's words.
//
// A session is one PostgreSQL connection, opened for one client
// connection when it first needs one and closed with it (the engine's
// choice: no pool, so that a client's transaction, its advisory locks and
// its session settings are its own and nothing has to be reset between
// clients; PostgreSQL's max_connections must allow for max_connections of
// every front end).  The settings the server needs are made on each
// (re)connection: statement_timeout from query_timeout, lock_timeout, the
// float output that reads back the same double, read-only transactions on
// a read-only front end, and what the caller asks for (onConnect).
//
// Several hosts: pg_conninfo may name a primary and its standbys (libpq's
// host=a,b port=1,2).  pg_target_session picks the one a session uses
// (libpq's target_session_attrs, unless pg_conninfo sets that itself):
// read-write, the host that takes writes now, so that after a failover
// the session finds the promoted standby; or prefer-standby / standby, a
// read-only front end.  When no host will do, a session that is not
// configured by hand tries again for pg_reconnect_wait seconds, after
// 0.1 s, 0.2 s, ... up to 2 s between tries, before the request is
// answered "Can't reach PostgreSQL".  A connection that PostgreSQL closed
// while the session was idle is noticed before the next statement is
// sent, so that statement runs on a new connection and costs nothing.
//
// The password: libpq takes it from pg_conninfo, ~/.pgpass, PGPASSFILE or
// PGPASSWORD, as it always does.  No text of this module that goes to a
// log or a client holds it: redactedConninfo() shows the connection string
// with any password masked, and libpq's own messages never carry it.
//
// Threading: a PgSession belongs to the thread that serves its client;
// nothing is shared, no lock is taken.  The functions without a session
// are pure.
//
// Errors: by result.  A failed statement leaves its reason (reasonFor) in
// *reason.  When the connection was lost on the way, the session notes it
// (lost(), outcome()), closes its end and connects again at the next
// statement; the reason then says what became of the statement (see
// PgOutcome): not done, rolled back with its transaction, or unknown
// because the connection went while PostgreSQL was committing it.
#ifndef SERVER_PGSESSION_H
#define SERVER_PGSESSION_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "values.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

// A PGresult that is cleared on every path out of its scope.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult *r) : r_(r) {}
  ~PgResult();
  PgResult(PgResult &&o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult &operator=(PgResult &&o) noexcept;
  PgResult(const PgResult &) = delete;
  PgResult &operator=(const PgResult &) = delete;

  PGresult *get() const { return r_; }
  explicit operator bool() const { return r_ != nullptr; }
  // A command or a query that succeeded (PGRES_COMMAND_OK, PGRES_TUPLES_OK
  // or a row of single-row mode).
  bool ok() const;
  int rows() const;
  int columns() const;
  bool isNull(int row, int col) const;
  std::string text(int row, int col) const;
  // The rows a command changed (PQcmdTuples), 0 when it says none.
  long long changed() const;
  // The five-character SQLSTATE, "" when there is none.
  std::string sqlState() const;

 private:
  PGresult *r_ = nullptr;
};

// The reason of a failure that has no reason of the protocol's own (the
// engine's words are logged instead).
extern const char kPgEngineFailure[];
// The reason of a statement whose rows meet one key twice (SQLSTATE 21000).
extern const char kPgUpsertKeyTwice[];

// The protocol's reason for a failed statement whose result is res (null
// when libpq gave none) on conn.  queryTimeout names the limit in the
// reason of a cancelled statement.  The texts are those the SQLite engine
// gives for the same fault; the ones that need the server's catalog (the
// columns of a unique index) come through uniqueColumns, which gets the
// constraint's name and returns "table.col, ..." ("" when unknown).
std::string pgReasonFor(
    const PGresult *res, PGconn *conn, int queryTimeout,
    const std::function<std::string(const std::string &)> &uniqueColumns =
        nullptr);

// What became of a statement whose connection was lost on the way.
enum class PgOutcome {
  NotDone,    // PostgreSQL kept nothing of it
  RolledBack, // an explicit transaction was open: it is gone, all of it
  Unknown,    // lost while PostgreSQL committed it: kept or not, nobody knows
  Done        // its commit was acknowledged before the connection went
};

// What a session knows of a statement when its connection is lost.
struct PgAttempt {
  bool inTransaction = false; // an explicit transaction was open
  bool commits = false;       // it ends in a commit (its own or COMMIT)
  bool reachedCommit = false; // everything before the commit succeeded
  bool commitAcknowledged = false; // the commit's success arrived
};

// The outcome of a lost attempt: acknowledged commits are done; a lost
// commit that may have begun is unknown; otherwise an open transaction is
// rolled back and a statement outside one was not done.
PgOutcome pgLostOutcome(const PgAttempt &a);
// The protocol's reason for a statement lost with outcome o (not Done);
// message is libpq's or the server's word on the loss.
std::string pgLostReason(PgOutcome o, const std::string &message);

// libpq's target_session_attrs for pg_target_session's value, "" when the
// value is none of read-write, prefer-standby, standby.
std::string pgTargetSessionAttrs(const std::string &target);
// Checks pg_target_session and, for a read-only front end, makes the
// server read-only (main, before any client is served).  False with the
// reason.
bool pgConfigureSessions(std::string *why);
// True when pg_target_session makes this a read-only front end.
bool pgReadOnlyFrontEnd();
// A read-only front end's start: connects once and checks that a front
// end that writes has made the server's schema.  False with the reason.
bool pgCheckReadOnlyHost(std::string *why);
// The lines of the statistics on replication, from a session of their
// own: whether the host is a primary or a standby, each standby of a
// primary with its lag, a standby's replay lag.  False with the reason.
bool pgReplicationStatus(std::vector<std::string> *lines, std::string *why);

// conninfo (libpq's key=value form or a postgresql:// URI) as it may be
// shown in a log: every option that is set, the password as "********".
// A text that libpq can't read shows as "(unreadable connection string)".
std::string redactedConninfo(const std::string &conninfo);

// The type of a parameter as PostgreSQL is told it: int8, float8, text,
// or 0 (left to PostgreSQL) for NULL.
unsigned int pgParamType(const sqlx::Value &v);
// The parameter's text as PostgreSQL reads it back as the same value:
// digits, the double in round-trip digits, or the text itself.
std::string pgParamText(const sqlx::Value &v);

// A PostgreSQL array of count values, values[first], values[first +
// stride], ..., as text (each element quoted, NULL for a null), and its
// type: an array of the type pgParamType gives the values' one kind
// (0 when the values are not all of one kind, nulls aside, or all null).
std::string pgArrayText(const std::vector<sqlx::Value> &values, size_t first,
                        size_t stride, size_t count);
unsigned int pgArrayType(const std::vector<sqlx::Value> &values, size_t first,
                         size_t stride, size_t count);

// One statement of a pipeline.  types, when not empty, are the
// parameters' types (an array's, which no value's kind gives), one per
// parameter; otherwise each is pgParamType of its value.
struct PgStep {
  PgStep(std::string s = {}, std::vector<sqlx::Value> p = {},
         std::vector<unsigned int> t = {})
      : sql(std::move(s)), params(std::move(p)), types(std::move(t)) {}
  std::string sql;
  std::vector<sqlx::Value> params;
  std::vector<unsigned int> types;
};

class PgSession {
 public:
  PgSession() = default;
  ~PgSession();
  PgSession(const PgSession &) = delete;
  PgSession &operator=(const PgSession &) = delete;

  // The connection string, the statement time limit in seconds (0: none)
  // and how long a connection is tried again (0: once); without it each
  // connection takes pg_conninfo, query_timeout and pg_reconnect_wait as
  // they are then.
  void configure(const std::string &conninfo, int queryTimeout, int reconnectWait = 0);
  // Statements run after every (re)connection, before anything else: the
  // caller's session state (its advisory locks, among them).  False from
  // it fails the connection with *why.
  void onConnect(std::function<bool(PgSession *, std::string *why)> f) {
    onConnect_ = std::move(f);
  }

  // Connects unless connected, or connects again when PostgreSQL closed
  // the connection while idle (checked once per request of the thread,
  // spinwait.h, until something is sent).  False with the protocol's
  // reason ("Can't reach PostgreSQL: ...") in *why.
  bool ensure(std::string *why);
  bool connected() const { return conn_ != nullptr; }
  // Counts the connections made: what a caller keeps of the connection
  // (a catalog read through it) holds while this number stays.
  unsigned long connectionNumber() const { return connections_; }
  // True when PostgreSQL has told of a NOTIFY on a channel this session
  // LISTENs on since the last call (read without waiting, as it arrived).
  bool takeNotifications();
  // The statements prepared on this connection are given up (a schema
  // changed, so a statement's result may no longer be the one prepared):
  // they are deallocated before the next statement.
  void forgetPrepared();
  // The connection was lost during the last statement (it is closed now),
  // and what became of that statement.
  bool lost() const { return lost_; }
  PgOutcome outcome() const { return outcome_; }
  // A statement since the last ensure() ran out of statement_timeout.
  bool cancelled() const { return cancelled_; }
  // Closes the connection; the next statement connects again.
  void close();
  PGconn *raw() const { return conn_; }
  int queryTimeout() const { return queryTimeout_; }

  // Runs sql with params bound ($1, $2, ...) and waits for its whole
  // result.  On failure the result (when there is one) is returned all
  // the same and *reason holds the protocol's reason; check with ok().
  PgResult exec(const std::string &sql, const std::vector<sqlx::Value> &params,
                std::string *reason,
                const std::function<std::string(const std::string &)>
                    &uniqueColumns = nullptr);
  // A statement of the server's own without parameters; true when it
  // succeeded, otherwise *reason.
  bool command(const std::string &sql, std::string *reason);

  // Sends steps in one round trip (libpq's pipeline), ended by one sync:
  // outside a transaction block they are one transaction, all of them or
  // none.  True when every step succeeded, with the rows each changed in
  // *changed (when not null); otherwise *reason is the failed step's.
  // The failed step's result goes to *failure when that is not null (to
  // name a constraint's columns once the transaction is back in order).
  bool pipeline(const std::vector<PgStep> &steps,
                std::vector<long long> *changed, std::string *reason,
                PgResult *failure = nullptr);

  // Starts sql in single-row mode: next() then gives one row per result
  // until the final one (PGRES_TUPLES_OK with no rows) or a failure, and
  // null after that.  Without rowByRow (a statement of one row at most)
  // the final result holds the rows, the one result before the null.
  // False with *reason when it can't be sent.
  bool startRows(const std::string &sql, const std::vector<sqlx::Value> &params,
                 std::string *reason, bool rowByRow = true);
  PgResult next();
  // Reads and drops what is left of a started statement (a reply that
  // could not be sent), so that the connection serves the next one.
  void drain();
  // After next() gave a failure: its reason, and the connection's state.
  std::string reasonOf(const PgResult &res,
                       const std::function<std::string(const std::string &)>
                           &uniqueColumns = nullptr);

 private:
  bool prepareParams(const std::vector<sqlx::Value> &params, std::string *reason,
                     const std::vector<unsigned int> &types = {});
  // The name of sql's prepared statement for the parameters' types of the
  // last prepareParams, "" for one that is not kept prepared; *fresh when
  // it must be prepared before it runs.
  const std::string &preparedName(const std::string &sql, bool *fresh);
  // Deallocates what forgetPrepared gave up, unless a failed transaction
  // is open (then before a later statement).
  void deallocatePending();
  void dropPrepared(const std::string &name); // its preparation failed
  bool connectOnce(std::string *why);
  // False when PostgreSQL closed the idle connection (it is closed now).
  bool idleConnectionAlive();
  // A failure that may have lost the connection: when it did, *reason
  // (when not null) says what became of the attempt.
  void noteFailure(const PgAttempt &a = PgAttempt(), std::string *reason = nullptr);
  bool inTransaction() const;
  void noteResult(const PGresult *r); // a failure's SQLSTATE
  // Spins a moment for the answer to what was sent (spinwait.h): for a
  // statement that does not commit, which PostgreSQL answers in µs.
  void awaitSoon();

  PGconn *conn_ = nullptr;
  std::string conninfo_;
  bool configured_ = false;
  int queryTimeout_ = 0;
  int reconnectWait_ = 0;
  bool lost_ = false;
  PgOutcome outcome_ = PgOutcome::NotDone;
  bool cancelled_ = false;
  // The request of this thread (spinwait.h) in which ensure() found the
  // connection alive, nothing having been sent on it since; kNotChecked
  // once something was.
  static constexpr unsigned long kNotChecked = ~0UL;
  unsigned long idleCheckedIn_ = kNotChecked;
  bool fatalNotice_ = false; // PostgreSQL said it ends the connection
  std::string fatalMessage_; // and why
  PgAttempt rowsAttempt_;    // the statement that startRows sent
  std::function<bool(PgSession *, std::string *)> onConnect_;
  // The parameters of the statement being sent, as libpq takes them.
  std::vector<std::string> texts_;
  std::vector<const char *> values_;
  std::vector<unsigned int> types_;
  unsigned long connections_ = 0;
  // The named prepared statements of this connection: by the statement's
  // text and its parameters' types.
  std::map<std::string, std::string> prepared_;
  unsigned long preparedCount_ = 0;
  bool deallocate_ = false; // prepared_ was given up, the names remain
};

#endif // SERVER_PGSESSION_H
