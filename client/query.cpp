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

// How skipping the rest of a row list ended.
typedef enum SkipEnd {
  SKIP_AT_END,         // the end marker was read
  SKIP_FAILURE_REPLY,  // a failure reply was read; the server sends no more
  SKIP_SERVER_GONE     // the server went away; the socket is closed
} SkipEnd;

// Reads packets off sock up to the list's end marker, so that a reply the
// client gave up on does not meet the next request.  A lost server closes
// the socket and sets "MSQL server has gone away"; a failure reply ends the
// list too (the server sends nothing after it).
static SkipEnd skipRestOfList(int sock) {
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

// How reading a row list ended; see readRowList.
typedef enum RowListOutcome {
  ROWS_READ,           // every row up to the end marker is in tmpDataStore
  ROWS_FAILURE_REPLY,  // a failure reply ended the list: no more of the
                       // reply follows
  ROWS_GAVE_UP,        // a row could not be taken and the list was read off
                       // to its end marker: the rest of the reply follows
  ROWS_SERVER_GONE     // the server went away; the socket is closed
} RowListOutcome;

void dropReadRows(void) {
  freeQueryData(tmpDataStore);
  tmpDataStore = nullptr;
}

// Appends the row packet of len bytes at payload to the list b builds, as
// a row of numFields values.  Returns null when the row was taken, or the
// reason it could not be.  A row whose values could not all be taken may
// stay on the list; the caller releases it with the list.
static const char *takeRow(const char *payload, int len, RowListBuilder *b) {
  // Every item takes at least two bytes ("0:"), so a row announcing more
  // values than that is malformed before anything is allocated for it.
  if (numFields < 0 || (size_t)numFields > (size_t)len / 2 + 1) return malformedRow;
  int rc = appendRowPacket(b, payload, (size_t)len, numFields);
  if (rc == WIRE_ROW_MALFORMED) return malformedRow;
  if (rc == WIRE_ROW_NOMEM) return noMemory;
  return nullptr;
}

// Gives up on the list being read after a row that could not be taken:
// releases the rows read so far and reads the rest of the list off sock, so
// that the connection stays usable.  reason becomes the failure text unless
// the server went away meanwhile.
static RowListOutcome giveUp(int sock, const char *reason) {
  dropReadRows();
  SkipEnd skipped = skipRestOfList(sock);
  if (skipped == SKIP_SERVER_GONE) return ROWS_SERVER_GONE;
  setError("%s", reason);
  // Only a list that reached its end marker is followed by more of the
  // reply; after a failure reply the server sends nothing further.
  return skipped == SKIP_AT_END ? ROWS_GAVE_UP : ROWS_FAILURE_REPLY;
}

// Reads one list of row packets of numFields values each into tmpDataStore,
// with *count set to the number of rows, and tells how the list ended.  On
// any outcome but ROWS_READ the reason is in msqlErrMsg and nothing is left
// in tmpDataStore.
static RowListOutcome readRowList(int sock, int *count) {
  *count = 0;
  // A list left by an earlier read is never appended to.
  dropReadRows();
  RowListBuilder builder = {&tmpDataStore, nullptr, nullptr};
  for (;;) {
    // Rows are decoded where they arrived, in the read-ahead when they are
    // whole there; any other packet is put in packet, as readPkt does.
    int len;
    const char *payload = readPktInPlace(sock, &len);
    if (len <= 0) {
      dropReadRows();
      serverGone(sock);
      return ROWS_SERVER_GONE;
    }
    // A row starts with the length of its first value: a packet that
    // starts with a digit can be neither the end marker nor a failure.
    if (payload[0] < '0' || payload[0] > '9') {
      if (payload != packet) {
        memcpy(packet, payload, (size_t)len);
        packet[len] = '\0';
        payload = packet;
      }
      int n = wireStatus(packet, (size_t)len);
      if (n == MSQL_END_MARKER) {
        finishRowList(&builder);
        return ROWS_READ;
      }
      if (n == -1) {
        setReplyError(len);
        dropReadRows();
        return ROWS_FAILURE_REPLY;
      }
    }
    const char *failure = takeRow(payload, len, &builder);
    if (failure) return giveUp(sock, failure);
    (*count)++;
  }
}

int readQueryData(int sock) {
  int count;
  return readRowList(sock, &count) == ROWS_READ ? count : -1;
}

// Reads the result a query reply announced, data rows then column
// descriptions, into the pending state, dropping a result that was never
// stored.  Returns the number of data rows, or -1 with the reason in
// msqlErrMsg.
static int readResult(int sock) {
  freeQueryData(queryData);
  freeQueryData(fieldData);
  queryData = nullptr;
  fieldData = nullptr;

  // Every data row has a value slot for each announced column.
  int columns = numFields;
  int rows;
  RowListOutcome data = readRowList(sock, &rows);
  queryTableSize = data == ROWS_READ ? rows : -1;
  if (data != ROWS_READ) {
    // After a row it could not take the reader has read the data rows off to
    // their end marker; the column descriptions follow and are read off too.
    if (data == ROWS_GAVE_UP) skipRestOfList(sock);
    return -1;
  }
  queryData = tmpDataStore;
  tmpDataStore = nullptr;

  numFields = 6;
  fieldTableSize = readQueryData(sock);
  if (fieldTableSize == -1) return -1;
  if (rejectIncompleteFieldRows()) {
    fieldTableSize = -1;
    return -1;
  }
  if (fieldTableSize > columns) {
    // More descriptions than the rows have values: a handle built from them
    // would promise columns that no row holds.  The reply has been read to
    // its end, so the connection is in step; nothing of it is kept.
    setError("Malformed result received from server: %d column descriptions for %d columns",
             fieldTableSize, columns);
    dropReadRows();
    freeQueryData(queryData);
    queryData = nullptr;
    queryTableSize = fieldTableSize = -1;
    return -1;
  }
  fieldData = tmpDataStore;
  tmpDataStore = nullptr;
  return queryTableSize;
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
  if (sendRequest(sock, "%d:%s\n", reqQuery, statement) < 0) return -1;

  int len = readPkt(sock);
  if (len <= 0) return serverGone(sock);
  const char *end = packet + len;
  int n = wireStatus(packet, (size_t)len);
  if (n == -1) return setReplyError(len);
  // "n:fields": a result follows when fields is above 0; otherwise n is
  // the result.
  const char *colon = wireFindColon(packet, end);
  if (!colon) return n;
  int fields = wireReadDecimal(colon + 1, end, nullptr);
  numFields = fields;
  if (fields <= 0) return n;
  return readResult(sock);
}

}  // extern "C"
