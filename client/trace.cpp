// Tracing: reading MSQL_DEBUG into the trace levels in force, and writing
// trace lines to standard error.
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "dbclient.h"
#include "internal.h"

extern "C" {

int debugLevel = 0;
int debugInit = 0;

// Writes len bytes to standard error without ever raising SIGPIPE: a trace
// line that cannot be written (standard error a pipe nobody reads any more)
// is lost, and neither the process nor its connection notices.  SIGPIPE is
// blocked for the write, and one that the write raised is taken off again
// before it is unblocked.  Safe inside a signal handler.
static void writeTrace(const char *text, size_t len) {
  sigset_t pipeSignal, saved, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE already waiting belongs to someone else: it stays.
  int wasPending = sigismember(&pending, SIGPIPE);
  // Text a program left in a buffered standard error goes first; never
  // inside the handler, which may have interrupted a write to it.
  if (!inSignalHandler) fflush(stderr);
  int broken = 0;
  while (len > 0) {
    ssize_t w = write(STDERR_FILENO, text, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      broken = w < 0 && errno == EPIPE;
      break;
    }
    text += w;
    len -= (size_t)w;
  }
  if (broken && !wasPending) {
    struct timespec now = {0, 0};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void msqlDebug(int level, const char *format, ...) {
  if (!(level & debugLevel) || !format) return;
  int savedErrno = errno;
  static const char prefix[] = "[libmsql] ";
  char line[sizeof prefix - 1 + 1024];
  memcpy(line, prefix, sizeof prefix - 1);
  // The text after the prefix is cut at 1023 characters.
  char *text = line + sizeof prefix - 1;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, 1024, format, ap);
  va_end(ap);
  if (n > 1023) n = 1023;
  if (n > 0) writeTrace(line, sizeof prefix - 1 + (size_t)n);
  errno = savedErrno;
}

// 1 when the word of len bytes at word is text.
static int isWord(const char *word, size_t len, const char *text) {
  return strlen(text) == len && memcmp(word, text, len) == 0;
}

void msqlInitDebug(void) {
  const char *env = getenv("MSQL_DEBUG");
  if (!env) return;
  printf("\n-------------------------------------------------------\n");
  printf("MSQL_DEBUG found. libmsql started with the following:-\n\n");
  // The words are read where they stand, so nothing is allocated.
  for (const char *word = env; *word;) {
    size_t len = strcspn(word, ":");
    if (isWord(word, len, "msql_query")) {
      debugLevel |= MSQL_DEBUG_QUERY;
      printf("Debug level : query\n");
    } else if (isWord(word, len, "msql_api")) {
      debugLevel |= MSQL_DEBUG_API;
      printf("Debug level : api\n");
    } else if (isWord(word, len, "msql_malloc")) {
      debugLevel |= MSQL_DEBUG_MALLOC;
      printf("Debug level : malloc\n");
    }
    word += len;
    if (*word == ':') word++;
  }
  printf("\n-------------------------------------------------------\n\n");
}

}  // extern "C"
