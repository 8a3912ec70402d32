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
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "dbclient.h"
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

// Writes the input on peer and shuts its write side.  What the socket does
// not take at once is written by a thread, returned in *writer.
void play(int peer, const uint8_t *data, size_t size, std::thread *writer) {
  fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK);
  size_t done = 0;
  while (done < size) {
    ssize_t w = send(peer, data + done, size - done, MSG_NOSIGNAL);
    if (w <= 0) break;
    done += (size_t)w;
  }
  if (done == size) {
    shutdown(peer, SHUT_WR);
    return;
  }
  fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) & ~O_NONBLOCK);
  *writer = std::thread([peer, data, size, done] {
    size_t at = done;
    while (at < size) {
      ssize_t w = send(peer, data + at, size - at, MSG_NOSIGNAL);
      if (w <= 0) break;  // the client closed its end
      at += (size_t)w;
    }
    shutdown(peer, SHUT_WR);
  });
}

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
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int fd = sv[0];
  int peer = sv[1];
  int big = 1 << 20;
  setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  std::thread writer;
  play(peer, data, size, &writer);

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

  if (connected(fd)) closeServer(fd);
  if (writer.joinable()) writer.join();
  close(peer);
  resetClientState();
  return 0;
}
