/*
 * header_c89.c - dbclient.h as a C89 program sees it.  Client.HeaderIsC89
 * compiles this file with -std=c89 -pedantic-errors; it is never run.
 */
#include "dbclient.h"

#if DBCLIENT_VERSION_NUMBER != \
    DBCLIENT_VERSION_MAJOR * 10000 + DBCLIENT_VERSION_MINOR * 100 + DBCLIENT_VERSION_PATCH
#error "DBCLIENT_VERSION_NUMBER does not match its parts"
#endif

/* Walks a query's result as a program would: its rows, then its columns. */
static int countColumnsOfType(int sock, int type) {
  ResultHandle *handle;
  FieldInfo *field;
  Row row;
  int n = 0;
  if (msqlQuery(sock, "select url from url") < 0) return -1;
  handle = msqlStoreResult();
  if (!handle) return -1;
  while ((row = msqlFetchRow(handle)) != 0) (void)row[0];
  while ((field = msqlFetchField(handle)) != 0)
    if (field->type == type && (field->flags & fieldFlagFirst)) n++;
  msqlFreeResult(handle);
  return n;
}

int main(void) {
  int sock = msqlConnect(0);
  int n;
  if (sock < 0) return 1;
  n = countColumnsOfType(sock, CHAR_TYPE);
  msqlClose(sock);
  return n < 0 || msqlErrMsg[MSQL_ERRMSG_SIZE - 1] != '\0';
}
