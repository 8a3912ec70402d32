// Tracing: reading MSQL_DEBUG into the trace levels in force, and writing
// trace lines to standard error.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dbclient.h"
#include "internal.h"

extern "C" {

int debugLevel = 0;
int debugInit = 0;

void msqlDebug(int level, const char *format, ...) {
  if (!(level & debugLevel) || !format) return;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  fprintf(stderr, "[libmsql] %s", text);
  fflush(stderr);
}

void msqlInitDebug(void) {
  const char *env = getenv("MSQL_DEBUG");
  if (!env) return;
  char *copy = strdup(env);
  if (!copy) return;
  printf("\n-------------------------------------------------------\n");
  printf("MSQL_DEBUG found. libmsql started with the following:-\n\n");
  char *save = nullptr;
  for (char *word = strtok_r(copy, ":", &save); word;
       word = strtok_r(nullptr, ":", &save)) {
    if (strcmp(word, "msql_query") == 0) {
      debugLevel |= MSQL_DEBUG_QUERY;
      printf("Debug level : query\n");
    } else if (strcmp(word, "msql_api") == 0) {
      debugLevel |= MSQL_DEBUG_API;
      printf("Debug level : api\n");
    } else if (strcmp(word, "msql_malloc") == 0) {
      debugLevel |= MSQL_DEBUG_MALLOC;
      printf("Debug level : malloc\n");
    }
  }
  free(copy);
  printf("\n-------------------------------------------------------\n\n");
}

}  // extern "C"
