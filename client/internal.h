/*
 * internal.h - state and helpers shared by the files of the client library,
 * one section per file, each saying what that file promises the others.
 * Not installed; callers of the library use dbclient.h only, and the shared
 * library exports nothing declared here.
 */
#ifndef DBCLIENT_INTERNAL_H
#define DBCLIENT_INTERNAL_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "dbclient.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Tracing (trace.cpp) --------------------------------------------- */

/* Trace levels (bits of debugLevel), named by the words of MSQL_DEBUG. */
#define MSQL_DEBUG_QUERY 1
#define MSQL_DEBUG_API 2
#define MSQL_DEBUG_MALLOC 4

/* The trace levels in force, and 1 once MSQL_DEBUG has been read. */
extern int debugLevel;
extern int debugInit;

/* Reads MSQL_DEBUG into debugLevel and prints the banner on standard
 * output; does nothing when the variable is unset. */
void msqlInitDebug(void);

/* Writes one trace line, "[libmsql] " and the formatted text (cut at 1023
 * characters), to standard error when level is in force.  The write never
 * raises SIGPIPE: a line that cannot be written is lost, without costing the
 * process its connection or its progress.  errno is kept. */
void msqlDebug(int level, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* An address as trace lines print it, with %lX: upper-case hexadecimal, in
 * full. */
#define TRACE_ADDR(p) ((unsigned long)(uintptr_t)(p))

/* ---- Connections (connect.cpp) --------------------------------------- */

/* The socket of the request in progress, which pipeHandler closes when
 * the signal came from a write to it; -1 when there is none. */
extern int curServerSock;
/* 1 once initialiseApi has run. */
extern int initialised;

/* Calls initNet and sets initialised. */
void initialiseApi(void);
/* Records sock as the socket of the request in progress. */
void setServerSock(int sock);
/* Traces, shuts down and closes sock; the current socket becomes -1.  Also
 * drops the socket's read-ahead buffer. */
void closeServer(int sock);
/* Puts the state of requests back as a fresh process has it, for harnesses
 * that run many sessions in one process (the fuzz targets): drops a
 * pending result and the rows being read, releases every read-ahead buffer
 * and its table, forgets the current socket and empties msqlErrMsg.  Closes
 * no socket; the trace levels and the configuration stay. */
void resetClientState(void);

/* ---- Requests, status replies and failure texts (request.cpp) -------- */

/* Empties msqlErrMsg, every byte of it (the requests that start afresh). */
void clearError(void);

/* Sets msqlErrMsg to the formatted text, cut at 199 characters.  Every
 * failure text the library sets goes through it, or through setReplyError
 * for the reason of a failure reply. */
void setError(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* Sets msqlErrMsg to the reason of the failure reply of len bytes at packet
 * (see wireErrorText).  Returns -1, the result of the failed request. */
int setReplyError(int len);

/* The server is gone: closes sock through closeServer and sets "MSQL
 * server has gone away".  Returns -1, the result of the failed request. */
int serverGone(int sock);

/* 1, with "Socket not connected to mSQL" set, when sock is a terminal
 * rather than a server connection; 0 otherwise.  A connection of
 * msqlConnect's (isOwnConnection) is not tested: it is a socket. */
int notConnected(int sock);

/* Formats a request line at packet and sends it on sock with writePkt.
 * Returns 0 once the line was handed to writePkt (a write that fails shows
 * in the reply read that follows: nothing comes back).  Returns -1, with
 * "Request too long: N characters, at most 131071 fit in a request line"
 * in msqlErrMsg and nothing sent, when the line is longer than
 * MSQL_PKT_LEN - 1 characters: it is never cut.  The connection stays
 * usable then. */
int sendRequest(int sock, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* A malloc'd copy of text, or null when no memory is left.  Every copy of a
 * text the library keeps is made here, so that it allocates through malloc,
 * calloc and realloc only. */
char *copyText(const char *text);

/* Reads a status reply on sock after a request was sent.  A failed read or
 * an empty packet closes the socket (closeServer) and sets "MSQL server has
 * gone away"; status -1 fills msqlErrMsg from the reply and leaves the
 * socket open.  Returns the payload length (> 0) on success, -1 on either
 * failure.  On success the reply is at packet. */
int readStatusReply(int sock);

/* ---- Packet transport (transport.cpp) -------------------------------- */

/* Drops the read-ahead buffer kept for sock (on close or reconnect).  While
 * inSignalHandler is set it only empties the buffer, since the memory cannot
 * be released there. */
void dropSocketBuffer(int sock);
/* Releases every read-ahead buffer and the table of them (resetClientState). */
void dropAllSocketBuffers(void);
/* Marks sock, a socket msqlConnect has just connected, as the library's
 * own connection until the library drops its read-ahead (it closes the
 * socket, or a read of it failed): then a request on it needs neither the
 * terminal test nor the test that its read-ahead came from it (see
 * dbclient.h).  Without memory for the read-ahead nothing is marked and the
 * tests are made as for any descriptor. */
void adoptConnection(int sock);
/* 1 while sock is marked so. */
int isOwnConnection(int sock);
/* Reads the next packet on sock as readPkt does, and returns where its
 * payload is, with its length (or readPkt's -1) in *len: in the socket's
 * read-ahead when the whole packet had arrived there, without a NUL after
 * it and valid until the next read on sock; otherwise in packet, read there
 * by readPkt.  The contents of packet are left alone in the first case. */
const char *readPktInPlace(int sock, int *len);
/* Set while pipeHandler runs. */
extern volatile sig_atomic_t inSignalHandler;
/* The socket writePkt is writing to while it writes, -1 otherwise: tells
 * pipeHandler that a SIGPIPE came from a write to the server. */
extern volatile sig_atomic_t serverWriteSock;

/* ---- Queries: pending state and row reader (query.cpp) --------------- */

/* The list the row reader fills; whoever called the reader takes it (and
 * sets this back to null) or releases it. */
extern QueryDataRow *tmpDataStore;
/* The pending result of the last query, until msqlStoreResult takes it:
 * its data rows and its column-description rows. */
extern QueryDataRow *queryData;
extern QueryDataRow *fieldData;
/* Number of values in each row of the list the reader reads next. */
extern int numFields;
/* Row counts of the pending result (-1 after a failed read). */
extern int queryTableSize;
extern int fieldTableSize;

/* Reads one list of row packets of numFields values each into tmpDataStore.
 * Returns the row count, or -1 (reason in msqlErrMsg; a lost server closes
 * the socket).  After a row it cannot take (malformed, or no memory for it)
 * the rest of the list up to its end marker is read off the socket before
 * -1 is returned.  On -1 nothing is left in tmpDataStore. */
int readQueryData(int sock);
/* Releases the list in tmpDataStore and sets tmpDataStore to null. */
void dropReadRows(void);

/* ---- Row lists and their memory (rows.cpp) --------------------------- */

/* Every row list the reader builds lives in chunks that belong to the
 * list: each row node, its value slots and its texts are carved out of
 * them in arrival order.  The first chunk begins with the list's first
 * row, which is how the list's memory is found from its head; a list is
 * released whole, from its head, never row by row.  The malloc-level trace
 * still shows a line for each row node made and released, with its
 * address and the size of the record. */
typedef struct RowChunk RowChunk;

/* The state of a list being built; start it as {&head, null, null} with
 * the head null. */
typedef struct RowListBuilder {
  QueryDataRow **head; /* where the first row goes */
  QueryDataRow *tail;  /* the last row, null before the first */
  RowChunk *chunk;     /* the chunk rows are carved from now */
} RowListBuilder;

/* Appends the row packet of len bytes at payload (see wireDecodeRowInto)
 * to the list as a row of columns values.  Returns WIRE_ROW_OK;
 * WIRE_ROW_MALFORMED, with the row left on the list and every value of it
 * null; or WIRE_ROW_NOMEM when no memory is left for it, with the list as
 * it was. */
int appendRowPacket(RowListBuilder *b, const char *payload, size_t len, int columns);
/* Ends the list b built: gives back what its last chunk will not use. */
void finishRowList(RowListBuilder *b);
/* Releases a row list that the reader built, with every value in it; list
 * must be the list's head.  Null is ignored. */
void freeQueryData(QueryDataRow *list);

/* ---- Result sets and field lists (result.cpp) ------------------------ */

/* A new handle with every member null or 0, owning nothing; null when no
 * memory is left.  Every handle the library hands out is made here: it is
 * the public record inside a private one that keeps the row list the
 * handle owns, so that msqlFreeResult releases that list whatever a caller
 * did to the public members.  Not traced: each caller traces the
 * allocation as it always has. */
ResultHandle *newResultHandle(void);
/* Gives handle the row list rows of count rows, with the row cursor on its
 * first row; msqlFreeResult releases the list. */
void giveRowsToHandle(ResultHandle *handle, QueryDataRow *rows, int count);

/* Converts field-description rows into a new field list at *list (null for
 * none).  Returns 0, or -1 when memory ran out for an entry or one of its
 * texts: then nothing of the list is left and *list is null. */
int tableToFieldList(QueryDataRow *rows, FieldListEntry **list);
/* Checks the column-description rows the reader left in tmpDataStore: when
 * one of them lacks a value or has a NULL among its six, so that
 * tableToFieldList could not describe that column fully, releases the list,
 * sets "Malformed field description received from server" and returns 1.
 * Returns 0, leaving the list in place, when every row is complete. */
int rejectIncompleteFieldRows(void);
/* Releases a field list with the texts in it; null is ignored. */
void freeFieldList(FieldListEntry *list);

/* ---- Configuration (config.cpp) -------------------------------------- */

/* 1 once msqlLoadConfigFile has been called, whatever its outcome. */
extern int msqlConfigLoaded;

#ifdef __cplusplus
}
#endif

#endif /* DBCLIENT_INTERNAL_H */
