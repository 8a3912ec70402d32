// The client's whole reply path: the input is everything a server sends on
// one connection, played as the server's side of a socketpair (written, then
// the server's write side shut).  A fixed session of requests reads it: a
// query with its result stored, walked, seeked and released, every catalog
// and administration request, and a second query.  The session ends where
// the library gives the connection up.
//
// Besides the sanitizers the target checks what a caller relies on: a
// handle's counts match its lists, no row holds fewer values than the
// handle describes columns, and msqlErrMsg stays a bounded text.
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>


#include "dbclient.h"
#include "feed.h"
#include "internal.h"

namespace {

// Where the lengths read go, so that the reads are not optimised away.
volatile size_t sink;

void check(bool ok) {
  if (!ok) abort();
}

bool connected(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Reads every value and description a caller may read, and checks the
// handle's promises; then releases it.
void walk(ResultHandle *h) {
  if (!h) return;
  int rows = 0;
  for (QueryDataRow *r = h->rowList; r; r = r->next) rows++;
  check(rows == h->rowCount || (rows == 0 && h->rowCount < 0));
  int fields = 0;
  for (FieldListEntry *f = h->fieldList; f; f = f->next) fields++;
  check(fields == h->fieldCount || (fields == 0 && h->fieldCount < 0));

  size_t total = 0;
  Row row;
  while ((row = msqlFetchRow(h)) != nullptr)
    for (int i = 0; i < h->fieldCount; i++)
      if (row[i]) total += strlen(row[i]);
  for (QueryDataRow *r = h->rowList; r; r = r->next) check(r->columnCount >= h->fieldCount);
  FieldInfo *f;
  while ((f = msqlFetchField(h)) != nullptr) {
    if (f->name) total += strlen(f->name);
    if (f->table) total += strlen(f->table);
    total += (size_t)strlen(msqlTypeName(f->type));
  }
  const int seeks[] = {0, 1, h->rowCount, h->rowCount - 1, -1, 1000};
  for (int pos : seeks) {
    msqlDataSeek(h, pos);
    row = msqlFetchRow(h);
    if (row && h->fieldCount > 0 && row[0]) total += strlen(row[0]);
    msqlFieldSeek(h, pos);
    f = msqlFetchField(h);
    if (f && f->name) total += strlen(f->name);
  }
  msqlFreeResult(h);
  sink = total;
}

void checkErrorText() { check(memchr(msqlErrMsg, '\0', MSQL_ERRMSG_SIZE) != nullptr); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The statistics request prints to standard output.
  int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull >= 0) dup2(devnull, 1);
  if (devnull > 1) close(devnull);
  signal(SIGPIPE, SIG_IGN);
  initNet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Feed feed(data, size);
  if (!feed.ok()) return 0;
  int fd = feed.near();

  // Each step runs while the library keeps the connection.
  if (msqlQuery(fd, "select a, b from t") >= 0) walk(msqlStoreResult());
  checkErrorText();
  if (connected(fd)) walk(msqlListDBs(fd));
  if (connected(fd)) walk(msqlListTables(fd));
  if (connected(fd)) walk(msqlListFields(fd, "t"));
  if (connected(fd)) walk(msqlListIndex(fd, "t", "i"));
  if (connected(fd)) msqlGetSequenceInfo(fd, "t");
  if (connected(fd)) msqlGetServerStats(fd);
  if (connected(fd)) msqlSelectDB(fd, "db");
  if (connected(fd)) msqlCreateDB(fd, "db");
  if (connected(fd)) msqlCopyDB(fd, "a", "b");
  if (connected(fd) && msqlQuery(fd, "select c from u") >= 0) {
    // A third query's result replaces the second's when that was not taken.
    if (connected(fd) && msqlQuery(fd, "select d from v") >= 0) walk(msqlStoreResult());
  }
  checkErrorText();

  // A connection the library kept is closed as the library closes one.
  if (connected(fd)) closeServer(fd);
  feed.closeNear(true);
  resetClientState();
  return 0;
}
