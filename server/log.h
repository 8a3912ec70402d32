// log.h - the server's two logs: log lines on standard error, and the
// query log (system/query_log) with one line per statement.
//
// Threading: every function may be called from any thread at once.  A log
// line goes out in one write, so lines of different threads never mix;
// the query log has a lock of its own, taken and released inside logQuery
// (no caller holds it).  Nothing here reports a failure: a query log that
// can't be opened (or is no file of the server's own, files.h) is left
// out with one log line, and opening it is tried again at the next
// statement.
#ifndef SERVER_LOG_H
#define SERVER_LOG_H

#include <stddef.h>

#include <string>

#include "thread_safety.h"

struct ClientConn;

// One line to standard error: time, "[conn N]" when conn is not null, text.
void logLine(const ClientConn *conn, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// A client's text as a log line or a reason shows it: at most max bytes,
// each byte outside printable ASCII as '?'.
std::string printable(const std::string &s, size_t max);
// One line to the query log when system/query_log is 1: time, connection,
// user@database and the statement (line ends and backslashes escaped).
void logQuery(const ClientConn *conn, const std::string &statement);

// For a condition that may come thousands of times a second (a flood of
// clients refused, a shortage of descriptors): lets one line through per
// second and counts the ones held back.  Any thread.
class LogThrottle {
 public:
  // True when a line may go out now; *held is then the number of times
  // the condition came since the last line, this one not counted.
  bool due(long long *held) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  long long lastMs_ GUARDED_BY(mutex_) = -1000000;
  long long held_ GUARDED_BY(mutex_) = 0;
};

#endif // SERVER_LOG_H
