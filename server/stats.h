// stats.h - the counters that the statistics request reports: when the
// server started, the statements it has answered, and its connections.
//
// Threading: the counters are atomics; every function may be called from
// any thread at once and none takes a lock.  Nothing here fails.
#ifndef SERVER_STATS_H
#define SERVER_STATS_H

#include <time.h>

// Records now as the server's start (main, once it serves).  Until then
// the start is when the program was loaded.
void statsMarkStart();
time_t statsStartTime();

// One more statement (request 3) answered.
void statsStatementServed();
long long statsStatementsServed();

// A connection is being served from now on; returns its running number
// (1 for the first since the start), which names it in the log.
int statsConnectionOpened();
// That connection has ended.
void statsConnectionClosed();
// Connections being served now, and opened since the start.
int statsCurrentConnections();
long long statsTotalConnections();

#endif // SERVER_STATS_H
