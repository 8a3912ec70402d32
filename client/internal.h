/*
 * internal.h - state and helpers shared by the files of the client library.
 * Not installed; callers of the library use dbclient.h only.
 */
#ifndef DBCLIENT_INTERNAL_H
#define DBCLIENT_INTERNAL_H

#include <signal.h>

#include "dbclient.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Trace levels (bits of debugLevel). */
#define MSQL_DEBUG_QUERY 1
#define MSQL_DEBUG_API 2
#define MSQL_DEBUG_MALLOC 4

/* ---- Connection state (libmsql.cpp) ---------------------------------- */

extern int curServerSock;
extern int initialised;
extern int debugLevel;
extern int debugInit;

/* Calls initNet and sets initialised. */
void initialiseApi(void);
/* Records sock as the socket of the request in progress. */
void setServerSock(int sock);
/* Traces, shuts down and closes sock; the current socket becomes -1.  Also
 * drops the socket's read-ahead buffer. */
void closeServer(int sock);
/* Reads MSQL_DEBUG once and prints the banner. */
void msqlInitDebug(void);
/* Writes one trace line when level is in force. */
void msqlDebug(int level, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Reads a status reply on sock after a request was sent.  A failed read or
 * an empty packet closes the socket (closeServer) and sets "MSQL server has
 * gone away"; status -1 fills msqlErrMsg from the reply and leaves the
 * socket open.  Returns the payload length (> 0) on success, -1 on either
 * failure.  On success the reply is at packet. */
int readStatusReply(int sock);

/* Formats a request line at packet, bounded by MSQL_PKT_LEN bytes (a longer
 * line is cut), and sends it on sock with writePkt.  Returns writePkt's
 * result, which the request operations do not look at. */
int sendRequest(int sock, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* ---- Configuration (config.cpp) -------------------------------------- */

/* 1 once msqlLoadConfigFile has been called, whatever its outcome. */
extern int msqlConfigLoaded;

/* ---- Packet transport (net.cpp) -------------------------------------- */

/* Drops the read-ahead buffer kept for sock (on close or reconnect).  While
 * inSignalHandler is set it only empties the buffer, since the memory cannot
 * be released there. */
void dropSocketBuffer(int sock);
/* Set while pipeHandler runs. */
extern volatile sig_atomic_t inSignalHandler;

/* ---- Pending state and row reader (query.cpp) ------------------------ */

extern QueryDataRow *tmpDataStore;
extern QueryDataRow *queryData;
extern QueryDataRow *fieldData;
extern int numFields;
extern int queryTableSize;
extern int fieldTableSize;

/* Reads one list of row packets of numFields values each into tmpDataStore.
 * Returns the row count, or -1 (reason in msqlErrMsg; a lost server closes
 * the socket).  After a malformed row the rest of the list up to its end
 * marker is read off the socket before -1 is returned.  On -1 nothing is
 * left in tmpDataStore. */
int readQueryData(int sock);
/* Converts field-description rows into a new field list (null for none). */
FieldListEntry *tableToFieldList(QueryDataRow *rows);
/* 1 when every row has six values and none of them is NULL, so that
 * tableToFieldList can describe each column fully; 0 otherwise. */
int fieldRowsComplete(const QueryDataRow *rows);
void freeQueryData(QueryDataRow *list);
void freeFieldList(FieldListEntry *list);

#ifdef __cplusplus
}
#endif

#endif /* DBCLIENT_INTERNAL_H */
