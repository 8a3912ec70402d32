// registry.cpp - see registry.h.
#include "registry.h"

#include "files.h"
#include "settings.h"

#include <ctype.h>

#include <algorithm>
#include <map>

namespace {

// name -> clients with it selected
std::map<std::string, int> databaseUseCount GUARDED_BY(databaseRegistry);
// Both lists may hold a name more than once: two copies from one source list it twice in
// copySources.
std::vector<std::string> copyTargets GUARDED_BY(databaseRegistry);
std::vector<std::string> copySources GUARDED_BY(databaseRegistry);

bool listed(const std::vector<std::string> &v, const std::string &name) {
  return std::find(v.begin(), v.end(), name) != v.end();
}

void unlist(std::vector<std::string> *v, const std::string &name) {
  auto it = std::find(v->begin(), v->end(), name);
  if (it != v->end()) v->erase(it);
}

} // namespace

Mutex databaseRegistry;

const char kBadDatabaseName[] =
    "Bad database name: use 1 to 64 letters, digits or underscores";

// Neither '/' nor '.' passes, so databasePath of a valid name is a file directly in dbDir. The
// unsigned char matters: isalnum is undefined for most negative values.
bool validDatabaseName(const std::string &name) {
  if (name.empty() || name.size() > 64) return false;
  for (unsigned char ch : name)
    if (!isalnum(ch) && ch != '_') return false;
  return true;
}

std::string databasePath(const std::string &name) {
  return settings.dbDir + "/" + name + ".db";
}

std::vector<std::string> databaseNames() {
  std::vector<std::string> names;
  for (const std::string &f : directoryEntries(settings.dbDir)) {
    // At least one character must precede the suffix: "a.db" gives "a", while ".db" is skipped.
    // The size check also keeps size() - 3 from wrapping.
    if (f.size() < 4 || f.compare(f.size() - 3, 3, ".db") != 0) continue;
    std::string name = f.substr(0, f.size() - 3);
    if (validDatabaseName(name) && isRegularFile(databasePath(name)))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int databaseUsers(const std::string &name) {
  // Uses find rather than [], so that asking about an unused name adds no entry.
  auto it = databaseUseCount.find(name);
  return it == databaseUseCount.end() ? 0 : it->second;
}

void addDatabaseUse(const std::string &name) { databaseUseCount[name]++; }

void releaseDatabaseUseLocked(const std::string &name) {
  auto it = databaseUseCount.find(name);
  // A count of 1 drops to 0 and its entry goes, so released databases don't pile up in the map; an
  // unknown name is ignored.
  if (it != databaseUseCount.end() && --it->second <= 0)
    databaseUseCount.erase(it);
}

void releaseDatabaseUse(const std::string &name) {
  DatabaseRegistryLock lock;
  releaseDatabaseUseLocked(name);
}

void markCopy(const std::string &from, const std::string &to) {
  copyTargets.push_back(to);
  copySources.push_back(from);
}

// Takes out one entry from each list, so a source that another copy still reads stays listed.
void unmarkCopy(const std::string &from, const std::string &to) {
  unlist(&copyTargets, to);
  unlist(&copySources, from);
}

bool isCopyTarget(const std::string &name) { return listed(copyTargets, name); }

bool isCopySource(const std::string &name) { return listed(copySources, name); }
