// Result sets: storing the pending result of a query in a handle, walking
// and seeking its rows and column descriptions, releasing it, and turning
// column-description rows into a field list.
#include <stdlib.h>
#include <string.h>

#include "dbclient.h"
#include "internal.h"
#include "wire.h"

extern "C" {

// A handle as the library makes it: the public record first, so that the
// handle's address is the record's, then what only the library sees.
typedef struct StoredResult {
  ResultHandle handle;
  QueryDataRow *ownRows;  // the head of the row list the handle releases
} StoredResult;

static StoredResult *recordOf(ResultHandle *handle) {
  return reinterpret_cast<StoredResult *>(handle);
}

ResultHandle *newResultHandle(void) {
  StoredResult *r = static_cast<StoredResult *>(malloc(sizeof(StoredResult)));
  if (!r) return nullptr;
  memset(r, 0, sizeof *r);
  return &r->handle;
}

void giveRowsToHandle(ResultHandle *handle, QueryDataRow *rows, int count) {
  recordOf(handle)->ownRows = rows;
  handle->rowList = rows;
  handle->rowCursor = rows;
  handle->rowCount = count;
}

void freeFieldList(FieldListEntry *list) {
  while (list) {
    FieldListEntry *next = list->next;
    free(list->field.table);
    free(list->field.name);
    msqlDebug(MSQL_DEBUG_MALLOC, "Field List Entry- free @ %lX\n", TRACE_ADDR(list));
    free(list);
    list = next;
  }
}

// 1 when every row has six values and none of them is NULL, so that
// tableToFieldList can describe each column fully; 0 otherwise.
static int fieldRowsComplete(const QueryDataRow *rows) {
  for (; rows; rows = rows->next) {
    if (rows->columnCount < 6 || !rows->values) return 0;
    for (int i = 0; i < 6; i++)
      if (!rows->values[i]) return 0;
  }
  return 1;
}

int rejectIncompleteFieldRows(void) {
  if (fieldRowsComplete(tmpDataStore)) return 0;
  // A column description with a NULL in it cannot be made into a FieldInfo;
  // the whole list has been read, so the connection is fine.
  dropReadRows();
  setError("%s", "Malformed field description received from server");
  return 1;
}

// Reads the decimal number of a value text; a missing value reads as 0.
static int valueNumber(const char *v) {
  return v ? wireReadDecimal(v, v + strlen(v), nullptr) : 0;
}

static char *copyValue(const char *v) { return copyText(v ? v : ""); }

int tableToFieldList(QueryDataRow *rows, FieldListEntry **list) {
  FieldListEntry *head = nullptr;
  FieldListEntry *tail = nullptr;
  *list = nullptr;
  for (; rows; rows = rows->next) {
    FieldListEntry *e = static_cast<FieldListEntry *>(malloc(sizeof(FieldListEntry)));
    msqlDebug(MSQL_DEBUG_MALLOC, "Field List Entry - malloc @ %lX of %d\n",
              TRACE_ADDR(e), (int)sizeof(FieldListEntry));
    if (!e) {
      freeFieldList(head);
      return -1;
    }
    memset(e, 0, sizeof *e);
    if (tail)
      tail->next = e;
    else
      head = e;
    tail = e;
    // Rows that do not carry six values (never sent by a sound server)
    // describe what they can; missing values read as empty.
    char *v[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < 6 && rows->values && i < rows->columnCount; i++)
      v[i] = rows->values[i];
    e->field.table = copyValue(v[0]);
    e->field.name = copyValue(v[1]);
    if (!e->field.table || !e->field.name) {
      freeFieldList(head);
      return -1;
    }
    e->field.type = valueNumber(v[2]);
    e->field.length = valueNumber(v[3]);
    e->field.flags = 0;
    if (v[4] && v[4][0] == 'Y') e->field.flags |= fieldFlagFirst;
    if (v[5] && v[5][0] == 'Y') e->field.flags |= fieldFlagSecond;
  }
  *list = head;
  return 0;
}

ResultHandle *msqlStoreResult(void) {
  if (!queryData && !fieldData) return nullptr;
  ResultHandle *h = newResultHandle();
  msqlDebug(MSQL_DEBUG_MALLOC, "Result Handle - malloc @ %lX of %d\n", TRACE_ADDR(h),
            (int)sizeof(ResultHandle));
  if (!h) return nullptr;
  if (tableToFieldList(fieldData, &h->fieldList) < 0) {
    // No memory for the column descriptions: the result keeps waiting.
    msqlDebug(MSQL_DEBUG_MALLOC, "Result Handle - Free @ %lX\n", TRACE_ADDR(h));
    free(h);
    return nullptr;
  }
  giveRowsToHandle(h, queryData, queryTableSize);
  h->fieldCount = fieldTableSize;
  h->fieldCursor = h->fieldList;
  freeQueryData(fieldData);
  queryData = nullptr;
  fieldData = nullptr;
  return h;
}

Row msqlFetchRow(ResultHandle *handle) {
  if (!handle->rowCursor) return nullptr;
  Row r = handle->rowCursor->values;
  handle->rowCursor = handle->rowCursor->next;
  return r;
}

FieldInfo *msqlFetchField(ResultHandle *handle) {
  if (!handle->fieldCursor) return nullptr;
  FieldInfo *f = &handle->fieldCursor->field;
  handle->fieldCursor = handle->fieldCursor->next;
  return f;
}

void msqlDataSeek(ResultHandle *handle, int pos) {
  msqlDebug(MSQL_DEBUG_API, "msqlDataSeek() pos = %d\n", pos);
  QueryDataRow *r = handle->rowList;
  while (pos != 0 && r) {
    r = r->next;
    pos--;
  }
  handle->rowCursor = r;
}

void msqlFieldSeek(ResultHandle *handle, int pos) {
  msqlDebug(MSQL_DEBUG_API, "msqlFieldSeek() pos = %d\n", pos);
  FieldListEntry *f = handle->fieldList;
  while (pos != 0 && f) {
    f = f->next;
    pos--;
  }
  handle->fieldCursor = f;
}

void msqlFreeResult(ResultHandle *handle) {
  if (!handle) return;
  freeQueryData(recordOf(handle)->ownRows);
  freeFieldList(handle->fieldList);
  msqlDebug(MSQL_DEBUG_MALLOC, "Result Handle - Free @ %lX\n", TRACE_ADDR(handle));
  free(handle);
}

const char *msqlTypeName(int type) {
  static const char *const names[] = {"INT",  "CHAR", "REAL",  "IDENT", "NULL",
                                      "TEXT", "DATE", "UINT",  "MONEY", "TIME"};
  if (type >= 1 && type <= 10) return names[type - 1];
  return "UNKNOWN";
}

}  // extern "C"
