// registry.h - database names and the registry of databases in use.
//
// A database is the file <db_dir>/<name>.db for a valid name.  The
// registry counts, for each name, the clients that have it selected, and
// marks the names that a copy is working on (its source, which nothing may
// drop or move, and its target, which nothing may select or create), so
// that administration never removes or replaces a database under a
// client.
//
// Threading: the registry is shared by every connection's thread and
// guarded by one lock, databaseRegistry.  Functions marked "lock held"
// (REQUIRES) must be called with a DatabaseRegistryLock alive on the
// calling thread; the others take the lock themselves (EXCLUDES) or need
// none, and must not be called with it held.  clang checks this.
// Hold the lock briefly: never across a reply to a client or a long file
// operation other than the administration's own renames and removals.
#ifndef SERVER_REGISTRY_H
#define SERVER_REGISTRY_H

#include <string>
#include <vector>

#include "thread_safety.h"

// True for 1 to 64 letters, digits or underscores: a database name, and
// the table and index names that the catalog requests look up.
bool validDatabaseName(const std::string &name);
// The reason given for a name that fails validDatabaseName.
extern const char kBadDatabaseName[];
// The SQLite file of a database (name must be valid).
std::string databasePath(const std::string &name);
// The databases under db_dir (regular files NAME.db with a valid name),
// sorted.  No lock needed; an unreadable db_dir gives none.
std::vector<std::string> databaseNames();

// The registry's lock.
extern Mutex databaseRegistry;
// Holds the registry's lock for as long as it lives.
class SCOPED_CAPABILITY DatabaseRegistryLock {
 public:
  DatabaseRegistryLock() ACQUIRE(databaseRegistry) { databaseRegistry.lock(); }
  ~DatabaseRegistryLock() RELEASE() { databaseRegistry.unlock(); }
  DatabaseRegistryLock(const DatabaseRegistryLock &) = delete;
  DatabaseRegistryLock &operator=(const DatabaseRegistryLock &) = delete;
};

// Clients that have name selected now (lock held).
int databaseUsers(const std::string &name) REQUIRES(databaseRegistry);
// One more client has name selected (lock held).
void addDatabaseUse(const std::string &name) REQUIRES(databaseRegistry);
// One client fewer has name selected (lock held).
void releaseDatabaseUseLocked(const std::string &name)
    REQUIRES(databaseRegistry);
// The same, taking the lock.
void releaseDatabaseUse(const std::string &name) EXCLUDES(databaseRegistry);

// A copy from `from` to `to` begins or has ended (lock held).
void markCopy(const std::string &from, const std::string &to)
    REQUIRES(databaseRegistry);
void unmarkCopy(const std::string &from, const std::string &to)
    REQUIRES(databaseRegistry);
// Whether a copy under way writes name, or reads it (lock held).
bool isCopyTarget(const std::string &name) REQUIRES(databaseRegistry);
bool isCopySource(const std::string &name) REQUIRES(databaseRegistry);

#endif // SERVER_REGISTRY_H
