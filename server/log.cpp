// log.cpp - see log.h.
#include "log.h"

#include "client_conn.h"
#include "files.h"
#include "settings.h"
#include "thread_safety.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>
#include <time.h>

namespace {

// Formats the server's log lines and query log entries, and limits how often repeated conditions
// are logged. logLine takes no lock, so logQuery can call it while holding this mutex. The mutex
// covers the query log's lazy opening as well as each write, and the file then stays open for
// later statements.
Mutex queryLogMutex;
FILE *queryLogFile GUARDED_BY(queryLogMutex) = nullptr;
// Why the query log could not be opened, as logged last: the open is
// tried again at each statement, the line written once per reason.
std::string queryLogRefusal GUARDED_BY(queryLogMutex);

std::string nowText() {
  time_t t = time(nullptr);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

} // namespace

void logLine(const ClientConn *conn, const char *format, ...) {
  // Longer messages are cut at 599 bytes; the larger line buffer leaves room for the prefix, so
  // the final newline survives.
  char text[600];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  char line[700];
  if (conn)
    snprintf(line, sizeof line, "urlstatd: %s [conn %d] %s\n", nowText().c_str(),
             conn->id, text);
  else
    snprintf(line, sizeof line, "urlstatd: %s %s\n", nowText().c_str(), text);
  fputs(line, stderr);
  fflush(stderr);
}

std::string printable(const std::string &s, size_t max) {
  std::string out;
  for (unsigned char c : s.substr(0, max))
    out += (c >= 32 && c < 127) ? (char)c : '?';
  return out;
}

void logQuery(const ClientConn *conn, const std::string &statement) {
  if (!settings.queryLog) return;
  MutexLock lock(queryLogMutex);
  if (!queryLogFile) {
    std::string why;
    bool refused = false;
    int fd = openOwnFile(settings.queryLogFile, O_WRONLY | O_APPEND | O_CREAT,
                         &why, &refused);
    if (refused) why = "it " + why;
    // On success the stream owns fd; on failure fd is still ours and must be closed.
    if (fd >= 0 && !(queryLogFile = fdopen(fd, "a"))) {
      why = "out of memory";
      close(fd);
    }
    if (!queryLogFile) {
      if (why != queryLogRefusal)
        logLine(nullptr, "query log %s not written: %s",
                settings.queryLogFile.c_str(), why.c_str());
      queryLogRefusal = why;
      return;
    }
    queryLogRefusal.clear();
  }
  std::string text;
  // Unsigned, so bytes from 128 up (UTF-8 text) pass through instead of comparing as negative and
  // becoming '?'.
  for (unsigned char c : statement) {
    if (c == '\n')
      text += "\\n";
    else if (c == '\\')
      text += "\\\\";
    else if (c < 32 || c == 127)
      text += '?';
    else
      text += (char)c;
  }
  fprintf(queryLogFile, "%s [conn %d] %s@%s: %s\n", nowText().c_str(), conn->id,
          conn->user.c_str(), conn->database.empty() ? "-" : conn->database.c_str(),
          text.c_str());
  fflush(queryLogFile);
}


// With calls at 5000, 5300, 5900 and 6000 ms, the first passes, the next two are counted, and the
// last passes with *held = 2. On false, *held is not written.
bool LogThrottle::due(long long *held) {
  struct timespec ts;
  // Monotonic, so setting the system clock back can't silence the log.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  long long now = (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
  MutexLock lock(mutex_);
  if (now - lastMs_ < 1000) {
    held_++;
    return false;
  }
  lastMs_ = now;
  *held = held_;
  held_ = 0;
  return true;
}
