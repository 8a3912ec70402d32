// writer.cpp - see writer.h.
#include "writer.h"

#include "client_conn.h"
#include "database.h"
#include "log.h"
#include "registry.h"
#include "sqlite_stmt.h"
#include "transaction.h"
#include "walsync.h"

#include <errno.h>
#include <semaphore.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {


// A job and, once answered is posted, its answer.  Its client waits on
// the semaphore alone, so that the post wakes it without a lock to take
// after it (a condition variable's waiter would wait next for the lock
// that the syncer holds while it answers the rest of the group).  The
// syncer touches nothing of a Pending after the post; the client may
// return at once, as a semaphore may be destroyed once its wait returned.
struct Pending {
  WriteJob job;
  WriteResult result;
  sem_t answered;
  Pending() { sem_init(&answered, 0, 0); }
  ~Pending() { sem_destroy(&answered); }
  Pending(const Pending &) = delete;
  Pending &operator=(const Pending &) = delete;
};

// A group committed, with the sync that makes it durable still to do.
struct Committed {
  std::vector<Pending *> group;
  DeferredSync sync;
};

// Statements the writer keeps prepared, by text.
const size_t kKeptStatements = 64;

struct Writer {
  std::string database;
  std::mutex m;
  std::condition_variable work;     // the writer waits for jobs
  std::condition_variable closed;   // closeWriter waits for the close
  std::deque<Pending *> queue;      // guarded by m
  bool stop = false;                // guarded by m
  bool closeRequested = false;      // guarded by m
  // Groups committed whose sync the syncer has still to do or is doing,
  // and its signals: syncWork for the syncer, synced when it is idle.
  std::deque<Committed> committed;  // guarded by m
  bool syncing = false;             // guarded by m: the syncer has a batch
  bool syncStop = false;            // guarded by m
  std::condition_variable syncWork, synced;
  std::thread syncer;

  // The writer thread's own.
  ClientConn self;
  dev_t device = 0;
  ino_t inode = 0;
  std::map<std::string, std::unique_ptr<Statement>> statements;
  // The schema generation (database.h) that statements were prepared in.
  unsigned long long generation = 0;
  // The writer's own statements, kept prepared, by their text.
  std::map<std::string, std::unique_ptr<Statement>> own;

  void run();
  void syncLoop();
  void answer(std::deque<Committed> &batch, int syncResult);
  void waitForSyncs(std::unique_lock<std::mutex> &lock) {
    synced.wait(lock, [this] { return committed.empty() && !syncing; });
  }
  bool ensureOpen(std::string *error);
  void closeConnection();
  void runGroup(const std::vector<Pending *> &group, DeferredSync *sync);
  int runJob(Pending *p);
  int exec(const char *sql) {
    std::unique_ptr<Statement> &st = own[sql];
    if (!st) st.reset(new Statement(internalStatement(&self, sql)));
    if (!st->ok()) {
      int rc = st->prepareResult();
      st.reset();
      return rc;
    }
    int rc = st->step();
    st->reset();
    return rc == SQLITE_ROW ? SQLITE_DONE : rc;
  }
  // Once the schema changed (a table or an index made or dropped by a
  // client, committed now that the write lock is the writer's), the
  // statements kept go, and the connection reads the schema again before
  // the next is prepared: SQLite prepares against the schema it read
  // last, and would refuse an upsert whose unique index is new.
  void readSchemaAgainIfChanged() {
    unsigned long long now = schemaGeneration(database);
    if (now == generation) return;
    generation = now;
    statements.clear();
    // A statement that reads the schema's cookie: a changed one makes
    // SQLite read the schema again.
    exec("SELECT count(*) FROM sqlite_master");
  }
  void fail(Pending *p, int rc, const std::string &message, bool timedOut) {
    p->result = WriteResult();
    p->result.rc = rc;
    p->result.message = message;
    p->result.timedOut = timedOut;
  }
};

// The writers at work, by database.  A writer's thread ends after a
// second without work (so that threads return to what they were when the
// clients leave) and takes itself out of the map, under this lock and its
// own, when its queue is still empty; a job is queued under both as well,
// so that it never goes to a writer that has ended.
std::mutex writersMutex;
std::map<std::string, std::shared_ptr<Writer>> writers; // guarded by writersMutex
bool writersStopped = false;                            // guarded by writersMutex
int liveWriters = 0;                                    // guarded by writersMutex
std::condition_variable writersGone;

// The writer of database, started when there is none (writersMutex
// held); null once the writers are stopped.
std::shared_ptr<Writer> writerOf(const std::string &database) {
  if (writersStopped) return nullptr;
  std::shared_ptr<Writer> &w = writers[database];
  if (!w) {
    w = std::make_shared<Writer>();
    w->database = database;
    w->self.database = database;
    std::shared_ptr<Writer> mine = w;
    try {
      std::thread([mine] { mine->run(); }).detach();
    } catch (const std::system_error &) {
      writers.erase(database);
      return nullptr;
    }
    liveWriters++;
  }
  return w;
}

// The writer's thread is about to end: out of the map, unless a job came.
// True when it may end.
bool retire(Writer *w) {
  std::lock_guard<std::mutex> lock(writersMutex);
  std::lock_guard<std::mutex> own(w->m);
  if (!w->queue.empty()) return false;
  auto it = writers.find(w->database);
  if (it != writers.end() && it->second.get() == w) writers.erase(it);
  // A close asked for meanwhile is done: the connection is closed.
  if (w->closeRequested) {
    w->closeRequested = false;
    w->closed.notify_all();
  }
  liveWriters--;
  writersGone.notify_all();
  return true;
}

void Writer::closeConnection() {
  statements.clear();
  own.clear();
  if (self.db) sqlite3_close_v2(self.db);
  self.db = nullptr;
}

// Opens the database, or opens it again when its file is another than
// the one open (dropped and made anew).
bool Writer::ensureOpen(std::string *error) {
  struct stat st;
  std::string path = databasePath(database);
  bool same = stat(path.c_str(), &st) == 0 && st.st_dev == device &&
              st.st_ino == inode;
  if (self.db && same) return true;
  if (self.db) {
    // The syncs left out are of this connection's log.
    std::unique_lock<std::mutex> lock(m);
    waitForSyncs(lock);
  }
  closeConnection();
  // The commits' syncs are done on the syncer's thread (walsync.h).
  static const bool shim = registerWalSyncVfs();
  self.db = openDatabase(database, false, &self, error, shim ? kWalSyncVfs : nullptr);
  if (!self.db) return false;
  if (stat(path.c_str(), &st) == 0) {
    device = st.st_dev;
    inode = st.st_ino;
  }
  return true;
}

int Writer::runJob(Pending *p) {
  const WriteJob &job = p->job;
  p->result = WriteResult();
  p->result.rc = SQLITE_DONE;
  auto it = statements.find(job.sql);
  if (it == statements.end()) {
    if (statements.size() >= kKeptStatements) statements.clear();
    std::unique_ptr<Statement> st(new Statement(self.db, job.sql));
    if (!st->ok()) {
      p->result.rc = st->prepareResult();
      p->result.message = sqlite3_errmsg(self.db);
      return p->result.rc;
    }
    it = statements.emplace(job.sql, std::move(st)).first;
  }
  Statement &st = *it->second;
  int rc;
  if (job.rowCount > 1) {
    long long changes = 0;
    rc = runRows(&self, st, job.values, job.rowCount, job.rowParams, &changes);
    p->result.changes = changes;
  } else if (!bindValues(st, job.values)) {
    rc = SQLITE_RANGE;
  } else {
    rc = st.step();
    p->result.changes = sqlite3_changes64(self.db);
  }
  if (rc != SQLITE_DONE) {
    p->result.rc = rc;
    p->result.message = sqlite3_errmsg(self.db);
    p->result.timedOut = statementTimedOut();
    if (job.rowCount > 1) undoRows(&self);
  }
  st.reset();
  sqlite3_clear_bindings(st.handle());
  return rc;
}

// Runs group and commits it; the sync of its commit is left in *sync.
void Writer::runGroup(const std::vector<Pending *> &group, DeferredSync *sync) {
  std::vector<Pending *> todo = group;
  while (!todo.empty()) {
    stopStatementClock();
    int rc = exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_DONE) {
      std::string message = sqlite3_errmsg(self.db);
      for (Pending *p : todo) fail(p, rc, message, false);
      return;
    }
    readSchemaAgainIfChanged();
    std::vector<Pending *> ran;
    bool undone = false;
    for (size_t k = 0; k < todo.size() && !undone; k++) {
      Pending *p = todo[k];
      rc = exec("SAVEPOINT msql_job");
      if (rc == SQLITE_DONE) {
        startStatementClockUntil(p->job.deadline);
        rc = runJob(p);
        stopStatementClock();
      } else {
        fail(p, rc, sqlite3_errmsg(self.db), false);
      }
      if (rc == SQLITE_DONE) {
        exec("RELEASE msql_job");
        ran.push_back(p);
      } else if (sqlite3_get_autocommit(self.db)) {
        // SQLite undid the whole transaction: the jobs that ran go again
        // in a new one, with those not reached yet; this one has its
        // failure.
        std::vector<Pending *> again = ran;
        again.insert(again.end(), todo.begin() + (long)k + 1, todo.end());
        todo = again;
        undone = true;
      } else {
        exec("ROLLBACK TO msql_job");
        exec("RELEASE msql_job");
      }
    }
    if (undone) continue;
    sync->arm();
    rc = exec("COMMIT");
    DeferredSync::disarm();
    if (rc != SQLITE_DONE) {
      std::string message = sqlite3_errmsg(self.db);
      for (Pending *p : ran) fail(p, rc, message, false);
      if (!sqlite3_get_autocommit(self.db)) exec("ROLLBACK");
    }
    return;
  }
}

// Answers the groups of batch, once the sync that covers them is done;
// the batch is the caller's own, so m need not be held.  Once a sync has
// failed (this one or any other, walsync.h), no job is answered with
// success or with a failure of its own: what a failed sync left on disk
// decides after the restart.
void Writer::answer(std::deque<Committed> &batch, int syncResult) {
  bool unknown = syncResult != SQLITE_OK || storageFailed();
  for (Committed &c : batch) {
    for (Pending *p : c.group) {
      if (unknown) fail(p, SQLITE_IOERR_FSYNC, kOutcomeUnknown, false);
      sem_post(&p->answered);
    }
  }
}

// The syncer: takes every group committed meanwhile, makes them durable
// with one sync of the log (the last sync left out covers the commits
// before it) and answers them.
void Writer::syncLoop() {
  std::unique_lock<std::mutex> lock(m);
  for (;;) {
    syncWork.wait(lock, [this] { return !committed.empty() || syncStop; });
    if (committed.empty()) return;
    std::deque<Committed> batch;
    batch.swap(committed);
    syncing = true;
    lock.unlock();
    DeferredSync *last = nullptr;
    for (Committed &c : batch)
      if (c.sync.fd >= 0) last = &c.sync;
    int rc = last ? last->finish() : SQLITE_OK;
    answer(batch, rc);
    lock.lock();
    syncing = false;
    synced.notify_all();
  }
}

void Writer::run() {
  std::unique_lock<std::mutex> lock(m);
  try {
    syncer = std::thread([this] { syncLoop(); });
  } catch (const std::system_error &) {
    // Without a syncer the writer syncs each commit itself.
  }
  for (;;) {
    work.wait_for(lock, std::chrono::seconds(1),
                  [this] { return !queue.empty() || stop || closeRequested; });
    if (queue.empty()) {
      // Nothing is closed before the commits are durable and answered.
      waitForSyncs(lock);
      // Idle for a second, asked to close, or stopping: the file is let
      // go, so that its log is folded in and nothing holds it.
      if (self.db) {
        lock.unlock();
        closeConnection();
        lock.lock();
      }
      bool asked = closeRequested;
      closeRequested = false;
      closed.notify_all();
      if (asked && !stop) continue;
      lock.unlock();
      if (retire(this)) {
        if (syncer.joinable()) {
          lock.lock();
          syncStop = true;
          syncWork.notify_one();
          lock.unlock();
          syncer.join();
        }
        return;
      }
      lock.lock();
      continue;
    }
    std::vector<Pending *> group;
    while (!queue.empty() && group.size() < kGroupLimit) {
      group.push_back(queue.front());
      queue.pop_front();
    }
    lock.unlock();
    std::string error;
    Committed done;
    done.group = std::move(group);
    if (storageFailed()) {
      // Nothing more is committed; answer() says why.
    } else if (ensureOpen(&error)) {
      runGroup(done.group, &done.sync);
    } else {
      logLine(nullptr, "group commit: can't open database %s: %s",
              database.c_str(), error.c_str());
      for (Pending *p : done.group) fail(p, SQLITE_CANTOPEN, error, false);
    }
    if (!syncer.joinable()) {
      int rc = done.sync.finish();
      std::deque<Committed> batch;
      batch.push_back(std::move(done));
      answer(batch, rc);
      lock.lock();
      continue;
    }
    // The next group runs while the syncer makes this one durable.
    lock.lock();
    committed.push_back(std::move(done));
    syncWork.notify_one();
  }
}

} // namespace

WriteResult submitWrite(const std::string &database, WriteJob job) {
  Pending pending;
  pending.job = std::move(job);
  std::shared_ptr<Writer> w;
  {
    std::lock_guard<std::mutex> lock(writersMutex);
    w = writerOf(database);
    if (w) {
      std::lock_guard<std::mutex> own(w->m);
      w->queue.push_back(&pending);
    }
  }
  if (!w) {
    pending.result.rc = SQLITE_ABORT;
    pending.result.message = "no writer for the database (the server is stopping, "
                             "or no thread could be started)";
    return pending.result;
  }
  {
    std::lock_guard<std::mutex> lock(w->m);
    w->work.notify_one();
  }
  while (sem_wait(&pending.answered) != 0 && errno == EINTR) {
  }
  return pending.result;
}

void closeWriter(const std::string &database) {
  std::shared_ptr<Writer> w;
  {
    std::lock_guard<std::mutex> lock(writersMutex);
    auto it = writers.find(database);
    if (it == writers.end()) return;
    w = it->second;
  }
  std::unique_lock<std::mutex> lock(w->m);
  w->closeRequested = true;
  w->work.notify_one();
  w->closed.wait(lock, [&] { return !w->closeRequested; });
}

void stopWriters() {
  std::unique_lock<std::mutex> lock(writersMutex);
  writersStopped = true;
  for (auto &entry : writers) {
    std::lock_guard<std::mutex> own(entry.second->m);
    entry.second->stop = true;
    entry.second->work.notify_one();
  }
  writersGone.wait_for(lock, std::chrono::seconds(30), [] { return liveWriters == 0; });
}
