// Catalog and administration requests: listing databases, tables, fields
// and index columns, reading a sequence, printing the server's statistics,
// and the database and server administration requests.
//
// None of these requests touches the pending result of a query (queryData,
// fieldData): they read through tmpDataStore and hand the rows out at once,
// so an unstored query result survives them.  None of them clears
// msqlErrMsg or records its socket as the current one.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbclient.h"
#include "internal.h"
#include "wire.h"

namespace {

// Table name and column length of the one column of a catalog listing.
const char kCatalogTable[] = "mSQL Catalog";
const int kCatalogColumnLength = 35;

// The one sequence record of the process; see msqlGetSequenceInfo.
SequenceInfo sequenceInfo;

// Names are inserted into request lines and trace lines as they stand; a
// null name goes out as the empty text rather than being handed to a
// formatter.
const char *nameText(const char *name) { return name ? name : ""; }

void startUp() {
  if (!initialised) initialiseApi();
}

// A new, cleared result handle, traced at the malloc level; null when no
// memory is left.
ResultHandle *newHandle() {
  ResultHandle *handle = newResultHandle();
  if (!handle) return nullptr;
  msqlDebug(MSQL_DEBUG_MALLOC, "Result Handle - malloc @ %lX of %d\n",
            TRACE_ADDR(handle), (int)sizeof(ResultHandle));
  return handle;
}

// Releases the handle of a list request that failed; returns null, the
// request's result.
ResultHandle *dropHandle(ResultHandle *handle) {
  msqlFreeResult(handle);
  return nullptr;
}

// Reads the reply to a list request just sent: one-value rows up to the end
// marker, put into handle (allocated before the request went out) with the
// one catalog column description, named columnName.  On failure the handle
// is released and the result is null.
ResultHandle *readCatalogList(int sock, ResultHandle *handle, const char *columnName) {
  numFields = 1;
  int count = readQueryData(sock);
  if (count < 0) {
    msqlFreeResult(handle);
    return nullptr;
  }
  giveRowsToHandle(handle, tmpDataStore, count);
  tmpDataStore = nullptr;
  // Rows of one value and one description: the handle describes no more
  // columns than its rows hold.
  handle->fieldCount = 1;

  FieldListEntry *entry = static_cast<FieldListEntry *>(malloc(sizeof(FieldListEntry)));
  if (!entry) {
    // The reply has been read whole, so the connection stays in step; the
    // rows go with the handle.
    msqlFreeResult(handle);
    return nullptr;
  }
  msqlDebug(MSQL_DEBUG_MALLOC, "Field List Entry - malloc @ %lX of %d\n",
            TRACE_ADDR(entry), (int)sizeof(FieldListEntry));
  memset(entry, 0, sizeof *entry);
  // A text whose copy cannot be made stays null.
  entry->field.table = copyText(kCatalogTable);
  entry->field.name = copyText(columnName);
  entry->field.type = CHAR_TYPE;
  entry->field.length = kCatalogColumnLength;
  entry->field.flags = 0;
  handle->fieldList = entry;
  handle->fieldCursor = entry;
  return handle;
}

// The common tail of the status requests: reads the status reply to the
// request just sent and maps it onto 0 or -1.
int statusResult(int sock) { return readStatusReply(sock) > 0 ? 0 : -1; }

}  // namespace

extern "C" {

ResultHandle *msqlListDBs(int sock) {
  msqlDebug(MSQL_DEBUG_API, "msqlListDBs(%d)\n", sock);
  startUp();
  if (notConnected(sock)) return nullptr;
  ResultHandle *handle = newHandle();
  if (!handle) return nullptr;
  sendRequest(sock, "%d:\n", (int)reqListDbs);
  return readCatalogList(sock, handle, "Database");
}

ResultHandle *msqlListTables(int sock) {
  msqlDebug(MSQL_DEBUG_API, "msqlListTables(%d)\n", sock);
  startUp();
  if (notConnected(sock)) return nullptr;
  ResultHandle *handle = newHandle();
  if (!handle) return nullptr;
  sendRequest(sock, "%d:\n", (int)reqListTables);
  return readCatalogList(sock, handle, "Table");
}

ResultHandle *msqlListIndex(int sock, const char *table, const char *index) {
  // Start-up and the terminal test come before the trace line here.
  startUp();
  if (notConnected(sock)) return nullptr;
  msqlDebug(MSQL_DEBUG_API, "msqlListIndex(%d,%s,%s)\n", sock, nameText(table),
            nameText(index));
  ResultHandle *handle = newHandle();
  if (!handle) return nullptr;
  if (sendRequest(sock, "%d:%s:%s\n", (int)reqListIndex, nameText(table), nameText(index)) < 0)
    return dropHandle(handle);
  return readCatalogList(sock, handle, "Index");
}

ResultHandle *msqlListFields(int sock, const char *table) {
  msqlDebug(MSQL_DEBUG_API, "msqlListFields(%d,%s)\n", sock, nameText(table));
  startUp();
  if (notConnected(sock)) return nullptr;
  ResultHandle *handle = newHandle();
  if (!handle) return nullptr;
  if (sendRequest(sock, "%d:%s\n", (int)reqListFields, nameText(table)) < 0)
    return dropHandle(handle);
  numFields = 6;
  int count = readQueryData(sock);
  if (count < 0) {
    msqlFreeResult(handle);
    return nullptr;
  }
  // As for a query, a description with a NULL in it fails the listing.
  if (rejectIncompleteFieldRows()) {
    msqlFreeResult(handle);
    return nullptr;
  }
  // No rows, so no row holds fewer values than the descriptions describe.
  handle->fieldCount = count;
  int built = tableToFieldList(tmpDataStore, &handle->fieldList);
  handle->fieldCursor = handle->fieldList;
  dropReadRows();
  // No memory for a description: the reply has been read whole, so the
  // connection is fine; msqlErrMsg stays as it was.
  if (built < 0) return dropHandle(handle);
  return handle;
}

SequenceInfo *msqlGetSequenceInfo(int sock, const char *table) {
  startUp();
  if (notConnected(sock)) return nullptr;
  msqlDebug(MSQL_DEBUG_API, "msqlGetSequenceInfo(%d,%s)\n", sock, nameText(table));
  if (sendRequest(sock, "%d:%s\n", (int)reqSequenceInfo, nameText(table)) < 0) return nullptr;
  int len = readStatusReply(sock);
  if (len <= 0) return nullptr;

  // The reply is "status:step:value"; both numbers are read inside the reply
  // only, and the record changes only when both colons are there.
  const char *end = packet + len;
  const char *first = wireFindColon(packet, end);
  const char *second = first ? wireFindColon(first + 1, end) : nullptr;
  if (!second) {
    setError("%s", "Bad sequence reply from server");
    return nullptr;
  }
  sequenceInfo.step = wireReadDecimal(first + 1, end, nullptr);
  sequenceInfo.value = wireReadDecimal(second + 1, end, nullptr);
  return &sequenceInfo;
}

int msqlCreateDB(int sock, const char *db) {
  startUp();
  msqlDebug(MSQL_DEBUG_API, "msqlCreateDB(%d,%s)\n", sock, nameText(db));
  if (notConnected(sock)) return -1;
  if (sendRequest(sock, "%d:%s\n", (int)reqCreateDb, nameText(db)) < 0) return -1;
  return statusResult(sock);
}

int msqlDropDB(int sock, const char *db) {
  startUp();
  msqlDebug(MSQL_DEBUG_API, "msqlDropDB(%d,%s)\n", sock, nameText(db));
  if (notConnected(sock)) return -1;
  if (sendRequest(sock, "%d:%s\n", (int)reqDropDb, nameText(db)) < 0) return -1;
  return statusResult(sock);
}

int msqlCopyDB(int sock, const char *fromDb, const char *toDb) {
  startUp();
  msqlDebug(MSQL_DEBUG_API, "msqlCopyDB(%d,%s,%s)\n", sock, nameText(fromDb),
            nameText(toDb));
  if (notConnected(sock)) return -1;
  if (sendRequest(sock, "%d:%s:%s\n", (int)reqCopyDb, nameText(fromDb), nameText(toDb)) < 0)
    return -1;
  return statusResult(sock);
}

int msqlMoveDB(int sock, const char *fromDb, const char *toDb) {
  startUp();
  msqlDebug(MSQL_DEBUG_API, "msqlMoveDB(%d,%s,%s)\n", sock, nameText(fromDb),
            nameText(toDb));
  if (notConnected(sock)) return -1;
  if (sendRequest(sock, "%d:%s:%s\n", (int)reqMoveDb, nameText(fromDb), nameText(toDb)) < 0)
    return -1;
  return statusResult(sock);
}

int msqlShutdown(int sock) {
  startUp();
  msqlDebug(MSQL_DEBUG_API, "msqlShutdown(%d)\n", sock);
  if (notConnected(sock)) return -1;
  sendRequest(sock, "%d:\n", (int)reqShutdown);
  return statusResult(sock);
}

int msqlReloadAcls(int sock) {
  startUp();
  // The trace text is "msqlReloadAcl", without the final letter, on purpose.
  msqlDebug(MSQL_DEBUG_API, "msqlReloadAcl(%d)\n", sock);
  if (notConnected(sock)) return -1;
  sendRequest(sock, "%d:\n", (int)reqReloadAcls);
  return statusResult(sock);
}

int msqlGetServerStats(int sock) {
  msqlDebug(MSQL_DEBUG_API, "msqlGetServerStats(%d)\n", sock);
  startUp();
  sendRequest(sock, "%d:\n", (int)reqServerStats);

  int len = readPkt(sock);
  bool first = true;
  for (;;) {
    if (len <= 0) {
      fflush(stdout);  // lines printed so far stay printed
      return serverGone(sock);
    }
    int status = wireStatus(packet, (size_t)len);
    if (first && status == -1) {
      // The reason is what follows "-1:", taken unchanged (a final newline
      // stays), at most 199 characters and never beyond the reply.
      int from = len < 3 ? len : 3;
      setError("%.*s", len - from, packet + from);
      return -1;
    }
    first = false;
    if (status == MSQL_END_MARKER) {
      fflush(stdout);
      return 0;
    }
    // Printed as plain bytes: a '%' in a line is no directive.
    fwrite(packet, 1, (size_t)len, stdout);
    len = readPkt(sock);
  }
}

}  // extern "C"
