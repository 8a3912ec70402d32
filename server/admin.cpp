// admin.cpp - see admin.h.
#include "admin.h"

#include "access.h"
#include "conn.h"
#include "database.h"
#include "framing.h"
#include "log.h"
#include "registry.h"
#include "settings.h"

#include <errno.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isFile(const std::string &path) {
  struct stat sb;
  return lstat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

bool present(const std::string &path) {
  struct stat sb;
  return lstat(path.c_str(), &sb) == 0;
}

// Why name can't be dropped or moved now, or "" (registry locked).  The
// requesting client's own selection does not count: it is closed first.
std::string whyBusy(const ClientConn *c, const std::string &name) {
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
  DatabaseRegistryLock lock = lockDatabases();
  if (present(databasePath(name)) || isCopyTarget(name))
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
  DatabaseRegistryLock lock = lockDatabases();
  std::string path = databasePath(name);
  if (!isFile(path)) return sendError(c->out, "Unknown database '" + name + "'");
  why = whyBusy(c, name);
  if (!why.empty()) {
    logLine(c, "refused to drop %s: %s", name.c_str(), why.c_str());
    return sendError(c->out, why);
  }
  if (c->database == name) closeDatabaseLocked(c);
  if (unlink(path.c_str()) != 0)
    return sendError(c->out, "Can't drop database '" + name + "': " +
                            strerror(errno));
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
  unlink((path + "-journal").c_str());
  logLine(c, "dropped database %s", name.c_str());
  return c->out.packet("0:\n");
}

bool moveDatabase(ClientConn *c, const std::string &from, const std::string &to) {
  std::string why;
  if (!validDatabaseName(from) || !validDatabaseName(to))
    return sendError(c->out, kBadDatabaseName);
  DatabaseRegistryLock lock = lockDatabases();
  std::string src = databasePath(from), dst = databasePath(to);
  if (!isFile(src)) return sendError(c->out, "Unknown database '" + from + "'");
  if (from == to || present(dst) || isCopyTarget(to))
    return sendError(c->out, "Database '" + to + "' exists");
  why = whyBusy(c, from);
  if (!why.empty()) {
    logLine(c, "refused to move %s: %s", from.c_str(), why.c_str());
    return sendError(c->out, why);
  }
  if (c->database == from) closeDatabaseLocked(c);
  // Nobody has the database open now, so its log was folded in when the
  // last client closed it; one left by a crash travels with it, and goes
  // first so that the new name never shows without it.
  if (present(src + "-wal") && rename((src + "-wal").c_str(),
                                      (dst + "-wal").c_str()) != 0)
    return sendError(c->out, "Can't move database '" + from + "': " +
                            strerror(errno));
  unlink((src + "-shm").c_str());
  if (rename(src.c_str(), dst.c_str()) != 0) {
    int e = errno;
    rename((dst + "-wal").c_str(), (src + "-wal").c_str());
    return sendError(c->out, "Can't move database '" + from + "': " + strerror(e));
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
    DatabaseRegistryLock lock = lockDatabases();
    if (!isFile(databasePath(from)) || isCopyTarget(from))
      return sendError(c->out, "Unknown database '" + from + "'");
    if (from == to || present(dst) || isCopyTarget(to))
      return sendError(c->out, "Database '" + to + "' exists");
    markCopy(from, to);
  }
  // Built under a name no listing shows, and renamed when whole.
  std::string tmp = settings.dbDir + "/." + to + ".copying";
  unlink(tmp.c_str());
  unlink((tmp + "-journal").c_str());
  bool ok = snapshot(from, tmp, &why);
  DatabaseRegistryLock lock = lockDatabases();
  unmarkCopy(from, to);
  if (ok && rename(tmp.c_str(), dst.c_str()) != 0) {
    why = strerror(errno);
    ok = false;
  }
  if (!ok) {
    unlink(tmp.c_str());
    unlink((tmp + "-journal").c_str());
    logLine(c, "copy of %s to %s failed: %s", from.c_str(), to.c_str(),
            why.c_str());
    return sendError(c->out, "Can't copy database '" + from + "': " + why);
  }
  unlink((tmp + "-journal").c_str());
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

