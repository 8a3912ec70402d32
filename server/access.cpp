// access.cpp - who may read and write which database, and who may
// administer the server.
//
// The protocol carries a user name and no password, so the rules rest on
// what the server can verify: on the UNIX socket the name is the peer's
// account (checked at the handshake); over TCP it is only a claim, so TCP
// clients are judged as one group whatever name they give.
//
// Access file (--access FILE), lines of:
//
//   # comment (from '#' to the end of the line)
//   [NAME]          the rules that follow are for database NAME; [*] is
//                   for every database without a section of its own
//   read = LIST     local users who may read (select, list)
//   write = LIST    local users who may write; writing includes reading
//   tcp = none | read | write     what TCP clients may do
//
// LIST: user names separated by commas or blanks; '*' is every local user.
// read and write lines add up; tcp is given at most once per section and
// is none when absent.  A database that no section covers is closed to
// everyone.  Without an access file every local user may read and write
// every database and TCP clients may read every database.
#include "access.h"

#include "client_conn.h"
#include "log.h"
#include "registry.h"
#include "settings.h"
#include "thread_safety.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

enum class Level { None = 0, Read = 1, Write = 2 };

struct DbRule {
  std::set<std::string> readers, writers;
  bool anyReader = false, anyWriter = false;
  Level tcp = Level::None;
  bool tcpGiven = false;
};

struct Rules {
  bool fromFile = false;
  std::map<std::string, DbRule> databases;
  bool haveDefault = false;
  DbRule fallback; // [*]
};

Mutex rulesMutex;
std::shared_ptr<const Rules> rulesInForce GUARDED_BY(rulesMutex) =
    std::make_shared<Rules>();
// Counts the swaps of rulesInForce (written under rulesMutex), so that a
// thread takes the mutex only when the rules changed since it last looked.
std::atomic<unsigned long> rulesGeneration{0};

// The rules in force, valid until this thread's next call.  Each thread
// holds its own reference: every request asks, and one mutex and one
// reference count shared by every client thread made them wait on each
// other.
const Rules &currentRules() {
  thread_local std::shared_ptr<const Rules> held;
  thread_local unsigned long heldGeneration = 0;
  if (!held || rulesGeneration.load(std::memory_order_acquire) != heldGeneration) {
    MutexLock lock(rulesMutex);
    held = rulesInForce;
    heldGeneration = rulesGeneration.load(std::memory_order_relaxed);
  }
  return *held;
}

std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace((unsigned char)s[b])) b++;
  while (e > b && isspace((unsigned char)s[e - 1])) e--;
  return s.substr(b, e - b);
}

bool validUserName(const std::string &s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char ch : s)
    if (!isalnum(ch) && ch != '_' && ch != '.' && ch != '-') return false;
  return true;
}

// Parses the text of an access file.  False with *error naming the line.
bool parseRules(std::istream &in, Rules *out, std::string *error) {
  out->fromFile = true;
  DbRule *section = nullptr;
  std::string raw;
  int lineNo = 0;
  auto bad = [&](const std::string &why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, raw)) {
    lineNo++;
    std::string line = raw.substr(0, raw.find('#'));
    line = trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (line.back() != ']') return bad("a section is written [NAME]");
      std::string name = trim(line.substr(1, line.size() - 2));
      if (name == "*") {
        if (out->haveDefault) return bad("second section [*]");
        out->haveDefault = true;
        section = &out->fallback;
      } else {
        if (!validDatabaseName(name))
          return bad("'" + name.substr(0, 70) + "' is not a database name");
        if (out->databases.count(name))
          return bad("second section [" + name + "]");
        section = &out->databases[name];
      }
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return bad("expected NAME = VALUE");
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (!section) return bad("'" + key.substr(0, 40) + "' outside a section");
    if (key == "read" || key == "write") {
      bool write = key == "write";
      std::string word;
      std::string list = value + ",";
      for (char ch : list) {
        if (ch == ',' || isspace((unsigned char)ch)) {
          if (word.empty()) continue;
          if (word == "*") {
            (write ? section->anyWriter : section->anyReader) = true;
          } else if (validUserName(word)) {
            (write ? section->writers : section->readers).insert(word);
          } else {
            return bad("'" + word.substr(0, 70) + "' is not a user name");
          }
          word.clear();
        } else {
          word += ch;
        }
      }
    } else if (key == "tcp") {
      if (section->tcpGiven) return bad("second tcp line in this section");
      section->tcpGiven = true;
      if (value == "none")
        section->tcp = Level::None;
      else if (value == "read")
        section->tcp = Level::Read;
      else if (value == "write")
        section->tcp = Level::Write;
      else
        return bad("tcp takes none, read or write");
    } else {
      return bad("unknown setting '" + key.substr(0, 40) + "'");
    }
  }
  return true;
}

Level levelFor(const Rules &rules, const ClientConn *c, const std::string &db) {
  bool tcp = c->transport == Transport::Tcp;
  if (!rules.fromFile) return tcp ? Level::Read : Level::Write;
  const DbRule *r = nullptr;
  auto it = rules.databases.find(db);
  if (it != rules.databases.end())
    r = &it->second;
  else if (rules.haveDefault)
    r = &rules.fallback;
  if (!r) return Level::None;
  if (tcp) return r->tcp;
  if (!c->userVerified) return Level::None;
  if (r->anyWriter || r->writers.count(c->user)) return Level::Write;
  if (r->anyReader || r->readers.count(c->user)) return Level::Read;
  return Level::None;
}

} // namespace

bool loadAccessRules(std::string *error) {
  auto rules = std::make_shared<Rules>();
  if (!settings.accessFile.empty()) {
    errno = 0;
    std::ifstream in(settings.accessFile);
    if (!in) {
      *error = "can't read access file " + settings.accessFile + ": " +
               (errno ? strerror(errno) : "unreadable");
      return false;
    }
    std::string why;
    if (!parseRules(in, rules.get(), &why)) {
      *error = "access file " + settings.accessFile + " " + why;
      return false;
    }
  }
  MutexLock lock(rulesMutex);
  rulesInForce = rules;
  rulesGeneration.fetch_add(1, std::memory_order_release);
  return true;
}

bool checkAccessText(const std::string &text, std::string *error) {
  std::istringstream in(text);
  Rules rules;
  return parseRules(in, &rules, error);
}

bool mayRead(const ClientConn *c, const std::string &db) {
  return levelFor(currentRules(), c, db) >= Level::Read;
}

bool mayUse(const ClientConn *c, const std::string &db, bool write,
            std::string *reason) {
  Level need = write ? Level::Write : Level::Read;
  if (levelFor(currentRules(), c, db) >= need) return true;
  const char *verb = write ? "write" : "read";
  if (c->transport == Transport::Tcp)
    *reason = std::string("Access denied: TCP clients may not ") + verb +
              " '" + db + "'";
  else
    *reason = "Access denied: user '" + c->user + "' may not " + verb + " '" +
              db + "'";
  logLine(c, "refused: %s", reason->c_str());
  return false;
}

bool mayAdminister(const ClientConn *c, const char *what,
                   std::string *reason) {
  if (c->transport == Transport::Tcp) {
    *reason = std::string("Access denied: TCP clients may not ") + what +
              "; administration needs the UNIX socket";
  } else if (settings.adminUser.empty() || !c->userVerified ||
             c->user != settings.adminUser) {
    *reason = std::string("Access denied: user '") + c->user + "' may not " +
              what + "; only the admin user '" + settings.adminUser +
              "' may";
  } else {
    return true;
  }
  logLine(c, "refused: %s", reason->c_str());
  return false;
}
