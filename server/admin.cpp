// admin.cpp - see admin.h.
#include "admin.h"

#include "access.h"
#include "client_conn.h"
#include "database.h"
#include "files.h"
#include "framing.h"
#include "log.h"
#include "registry.h"
#include "settings.h"
#include "writer.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// Why name can't be dropped or moved now, or "" (registry locked).  The
// requesting client's own selection does not count: it is closed first.
std::string whyBusy(const ClientConn *c, const std::string &name)
    REQUIRES(databaseRegistry) {
  if (isCopySource(name) || isCopyTarget(name))
    return "Database '" + name + "' is being copied; try again later";
  int others = databaseUsers(name) - (c->database == name ? 1 : 0);
  if (others > 0)
    return "Database '" + name + "' is in use by another client";
  return "";
}

// Copies database from into a new file at tmp through SQLite's online
// backup: one step over the whole database inside one read transaction,
// so the copy is one consistent state even while clients write.
bool snapshot(const std::string &from, const std::string &tmp,
              std::string *why) {
  sqlite3 *src = nullptr, *dst = nullptr;
  int rc = sqlite3_open_v2(databasePath(from).c_str(), &src,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_open_v2(tmp.c_str(), &dst,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                             SQLITE_OPEN_NOFOLLOW,
                         nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(src, 10000);
    sqlite3_backup *b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b) {
      rc = sqlite3_errcode(dst);
    } else {
      for (int tries = 0; tries < 100; tries++) {
        rc = sqlite3_backup_step(b, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        sqlite3_sleep(100);
      }
      int fin = sqlite3_backup_finish(b);
      if (rc == SQLITE_DONE) rc = fin;
    }
  }
  if (rc != SQLITE_OK && rc != SQLITE_DONE)
    *why = sqlite3_errstr(rc);
  sqlite3_close_v2(src);
  sqlite3_close_v2(dst);
  return rc == SQLITE_OK || rc == SQLITE_DONE;
}

} // namespace

bool createDatabase(ClientConn *c, const std::string &name) {
  std::string why;
  if (!validDatabaseName(name)) return sendError(c->out, kBadDatabaseName);
  DatabaseRegistryLock lock;
  if (pathExists(databasePath(name)) || isCopyTarget(name))
    return sendError(c->out, "Database '" + name + "' exists");
  sqlite3 *db = openDatabase(name, true, nullptr, &why);
  if (!db) return sendError(c->out, why);
  sqlite3_close_v2(db);
  logLine(c, "created database %s", name.c_str());
  return c->out.packet("0:\n");
}

bool dropDatabase(ClientConn *c, const std::string &name) {
  std::string why;
  if (!validDatabaseName(name)) return sendError(c->out, kBadDatabaseName);
  DatabaseRegistryLock lock;
  std::string path = databasePath(name);
  if (!isRegularFile(path)) return sendError(c->out, "Unknown database '" + name + "'");
  why = whyBusy(c, name);
  if (!why.empty()) {
    logLine(c, "refused to drop %s: %s", name.c_str(), why.c_str());
    return sendError(c->out, why);
  }
  if (c->database == name) closeDatabaseLocked(c);
  closeWriter(name);
  if (!removeFile(path, &why))
    return sendError(c->out, "Can't drop database '" + name + "': " + why);
  removeFile(path + "-wal");
  removeFile(path + "-shm");
  removeFile(path + "-journal");
  logLine(c, "dropped database %s", name.c_str());
  return c->out.packet("0:\n");
}

bool moveDatabase(ClientConn *c, const std::string &from, const std::string &to) {
  std::string why;
  if (!validDatabaseName(from) || !validDatabaseName(to))
    return sendError(c->out, kBadDatabaseName);
  DatabaseRegistryLock lock;
  std::string src = databasePath(from), dst = databasePath(to);
  if (!isRegularFile(src)) return sendError(c->out, "Unknown database '" + from + "'");
  if (from == to || pathExists(dst) || isCopyTarget(to))
    return sendError(c->out, "Database '" + to + "' exists");
  why = whyBusy(c, from);
  if (!why.empty()) {
    logLine(c, "refused to move %s: %s", from.c_str(), why.c_str());
    return sendError(c->out, why);
  }
  if (c->database == from) closeDatabaseLocked(c);
  closeWriter(from);
  // Nobody has the database open now, so its log was folded in when the
  // last client closed it; one left by a crash travels with it, and goes
  // first so that the new name never shows without it.
  if (pathExists(src + "-wal") && !renameFile(src + "-wal", dst + "-wal", &why))
    return sendError(c->out, "Can't move database '" + from + "': " + why);
  removeFile(src + "-shm");
  if (!renameFile(src, dst, &why)) {
    renameFile(dst + "-wal", src + "-wal");
    return sendError(c->out, "Can't move database '" + from + "': " + why);
  }
  logLine(c, "moved database %s to %s", from.c_str(), to.c_str());
  return c->out.packet("0:\n");
}

bool copyDatabase(ClientConn *c, const std::string &from, const std::string &to) {
  std::string why;
  if (!validDatabaseName(from) || !validDatabaseName(to))
    return sendError(c->out, kBadDatabaseName);
  std::string dst = databasePath(to);
  {
    DatabaseRegistryLock lock;
    if (!isRegularFile(databasePath(from)) || isCopyTarget(from))
      return sendError(c->out, "Unknown database '" + from + "'");
    if (from == to || pathExists(dst) || isCopyTarget(to))
      return sendError(c->out, "Database '" + to + "' exists");
    markCopy(from, to);
  }
  // Built under a name no listing shows, and renamed when whole.
  std::string tmp = settings.dbDir + "/." + to + ".copying";
  removeFile(tmp);
  removeFile(tmp + "-journal");
  bool ok = snapshot(from, tmp, &why);
  DatabaseRegistryLock lock;
  unmarkCopy(from, to);
  if (ok && !renameFile(tmp, dst, &why)) ok = false;
  if (!ok) {
    removeFile(tmp);
    removeFile(tmp + "-journal");
    logLine(c, "copy of %s to %s failed: %s", from.c_str(), to.c_str(),
            why.c_str());
    return sendError(c->out, "Can't copy database '" + from + "': " + why);
  }
  removeFile(tmp + "-journal");
  logLine(c, "copied database %s to %s", from.c_str(), to.c_str());
  return c->out.packet("0:\n");
}

bool reloadAccessRules(ClientConn *c) {
  std::string why;
  if (!loadAccessRules(&why)) {
    logLine(c, "reload refused, rules in force kept: %s", why.c_str());
    return sendError(c->out, "Reload failed, rules unchanged: " + why);
  }
  logLine(c, "access rules reloaded%s",
          settings.accessFile.empty() ? " (built-in rules, no access file)" : "");
  return c->out.packet("0:\n");
}

bool shutdownServer(ClientConn *c) {
  logLine(c, "shutdown requested by '%s'", c->user.c_str());
  // The reply goes out first; then the server stops as on SIGTERM: the
  // signal reaches the main thread, the only one that takes it.
  c->out.packet("0:\n");
  c->out.flush();
  kill(getpid(), SIGTERM);
  return true;
}

