// Queries: the query request, the row reader that the catalog requests
// share, and the pending state that holds a result until it is stored.
#include <stdlib.h>
#include <string.h>

#include "dbclient.h"
#include "internal.h"
#include "wire.h"

extern "C" {

QueryDataRow *tmpDataStore = nullptr;
QueryDataRow *queryData = nullptr;
QueryDataRow *fieldData = nullptr;
int numFields = 0;
int queryTableSize = 0;
int fieldTableSize = 0;

static const char malformedRow[] = "Malformed row received from server";
static const char noMemory[] = "Out of memory while reading result from server";

// Outcome of skipping the rest of a row list.
enum { SKIP_AT_END = 0, SKIP_FAILURE_REPLY = 1, SKIP_SERVER_GONE = 2 };

// Reads packets off sock up to the list's end marker, so that a reply the
// client gave up on does not meet the next request.  A lost server closes
// the socket and sets "MSQL server has gone away"; a failure reply ends the
// list too (the server sends nothing after it).
static int skipRestOfList(int sock) {
  for (;;) {
    int len = readPkt(sock);
    if (len <= 0) {
      serverGone(sock);
      return SKIP_SERVER_GONE;
    }
    int n = wireStatus(packet, (size_t)len);
    if (n == MSQL_END_MARKER) return SKIP_AT_END;
    if (n == -1) return SKIP_FAILURE_REPLY;
  }
}

// Set by readQueryData when it gave up on a row it could not take (bad
// form or no memory) and skipped the rest of its list up to the end marker:
// the reply is still in step, so msqlQuery skips the field list as well.
static int readGaveUp = 0;

void freeQueryData(QueryDataRow *list) {
  while (list) {
    QueryDataRow *next = list->next;
    if (list->values) {
      for (int i = 0; i < list->columnCount; i++) free(list->values[i]);
      free(list->values);
    }
    msqlDebug(MSQL_DEBUG_MALLOC, "Query data row - free @ %lX\n", TRACE_ADDR(list));
    free(list);
    list = next;
  }
}

int readQueryData(int sock) {
  readGaveUp = 0;
  // A list left by an earlier read is never appended to.
  freeQueryData(tmpDataStore);
  tmpDataStore = nullptr;
  QueryDataRow *tail = nullptr;
  int count = 0;
  for (;;) {
    int len = readPkt(sock);
    if (len <= 0) {
      freeQueryData(tmpDataStore);
      tmpDataStore = nullptr;
      return serverGone(sock);
    }
    int n = wireStatus(packet, (size_t)len);
    if (n == MSQL_END_MARKER) return count;
    if (n == -1) {
      setReplyError(len);
      freeQueryData(tmpDataStore);
      tmpDataStore = nullptr;
      return -1;
    }

    const char *failure = nullptr;
    // Every item takes at least two bytes ("0:"), so a row announcing more
    // values than that is malformed before anything is allocated for it.
    if (numFields < 0 || (size_t)numFields > (size_t)len / 2 + 1) {
      failure = malformedRow;
    } else {
      QueryDataRow *row = static_cast<QueryDataRow *>(malloc(sizeof(QueryDataRow)));
      msqlDebug(MSQL_DEBUG_MALLOC, "Query data row - malloc @ %lX of %d\n",
                TRACE_ADDR(row), (int)sizeof(QueryDataRow));
      if (!row) {
        failure = noMemory;
      } else {
        row->columnCount = numFields;
        row->next = nullptr;
        row->values = static_cast<char **>(
            calloc(numFields > 0 ? (size_t)numFields : 1, sizeof(char *)));
        if (!row->values) row->columnCount = 0;
        if (tail)
          tail->next = row;
        else
          tmpDataStore = row;
        tail = row;
        count++;
        if (!row->values) {
          failure = noMemory;
        } else {
          int rc = wireDecodeRow(packet, (size_t)len, numFields, row->values);
          if (rc == WIRE_ROW_MALFORMED) failure = malformedRow;
          if (rc == WIRE_ROW_NOMEM) failure = noMemory;
        }
      }
    }
    if (failure) {
      // Give up on this reply: release what it gave so far and read the
      // rest of the list, so that the connection stays usable.
      freeQueryData(tmpDataStore);
      tmpDataStore = nullptr;
      int skipped = skipRestOfList(sock);
      if (skipped != SKIP_SERVER_GONE) setError("%s", failure);
      // Only a list that reached its end marker is followed by more of the
      // reply; after a failure reply the server sends nothing further.
      if (skipped == SKIP_AT_END) readGaveUp = 1;
      return -1;
    }
  }
}

int msqlQuery(int sock, const char *statement) {
  // A null statement goes out, and is traced, as the empty text rather
  // than being handed to a formatter.
  if (!statement) statement = "";
  msqlDebug(MSQL_DEBUG_QUERY, "Query = \"%s\"\n", statement);
  clearError();
  setServerSock(sock);
  if (!initialised) initialiseApi();
  if (notConnected(sock)) return -1;
  sendRequest(sock, "%d:%s\n", reqQuery, statement);

  int len = readPkt(sock);
  if (len <= 0) return serverGone(sock);
  const char *end = packet + len;
  int n = wireStatus(packet, (size_t)len);
  if (n == -1) return setReplyError(len);
  const char *colon = wireFindColon(packet, end);
  if (!colon) return n;
  int fields = wireReadDecimal(colon + 1, end, nullptr);
  numFields = fields;
  if (fields <= 0) return n;

  // A result that was never stored is dropped here.
  freeQueryData(queryData);
  freeQueryData(fieldData);
  queryData = nullptr;
  fieldData = nullptr;

  queryTableSize = readQueryData(sock);
  if (queryTableSize == -1) {
    if (readGaveUp) {
      // The data rows were read off to their end marker; the field
      // descriptions follow and are read off too.
      char reason[MSQL_ERRMSG_SIZE];
      memcpy(reason, msqlErrMsg, sizeof reason);
      if (skipRestOfList(sock) != SKIP_SERVER_GONE) memcpy(msqlErrMsg, reason, sizeof reason);
    }
    return -1;
  }
  queryData = tmpDataStore;
  tmpDataStore = nullptr;

  numFields = 6;
  fieldTableSize = readQueryData(sock);
  if (fieldTableSize == -1) return -1;
  if (!fieldRowsComplete(tmpDataStore)) {
    // A column description with a NULL in it cannot be made into a
    // FieldInfo; the whole list has been read, so the connection is fine.
    freeQueryData(tmpDataStore);
    tmpDataStore = nullptr;
    fieldTableSize = -1;
    setError("%s", "Malformed field description received from server");
    return -1;
  }
  fieldData = tmpDataStore;
  tmpDataStore = nullptr;
  return queryTableSize;
}

}  // extern "C"
