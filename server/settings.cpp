// settings.cpp - see settings.h.
#include "settings.h"

#include "config_reader.h"

#include <limits.h>
#include <errno.h>
#include <string.h>
#include <strings.h>

#include <vector>

// Holds the server's one set of settings and the table-driven loader that fills it. Each row names
// a member of ServerSettings; apply() checks a value against its row and stores it, for the
// built-in defaults and the file's lines alike. Numbers and booleans go straight into the target,
// while texts wait in a Load until expandTexts() runs, which has to come last since it needs the
// final inst_dir. loadSettings() therefore runs defaults, file and expansion in that order, and
// setDefaultSettings() the first and last of these.
ServerSettings settings;

namespace {

// Fills a row by position, so the order here must follow the fields of SettingRow; the two null
// pointers are the boolean and text members.
SettingRow integerSetting(const char *section, const char *name,
                          int ServerSettings::*to, const char *byDefault,
                          long long min, long long max, const char *help) {
  return {section, name, SettingKind::Integer, to, nullptr, nullptr,
          byDefault, min,  max,                  help};
}

SettingRow booleanSetting(const char *section, const char *name,
                          bool ServerSettings::*to, const char *byDefault,
                          const char *help) {
  // The bounds 0 and 1 are not read for a Boolean row: apply() makes its own check, and the help
  // prints "0|1".
  return {section, name, SettingKind::Boolean, nullptr, to, nullptr,
          byDefault, 0,  1,                      help};
}

// kind is Text or Path. apply() treats the two alike; valueWord() is what tells them apart in the
// help.
SettingRow textSetting(const char *section, const char *name, SettingKind kind,
                       std::string ServerSettings::*to, const char *byDefault,
                       const char *help) {
  return {section, name, kind, nullptr, nullptr, to, byDefault, 0, 0, help};
}

// The defaults are the client's (config.cpp), so that both read one file
// alike.
const SettingRow kSettings[] = {
    textSetting("general", "inst_dir", SettingKind::Path, &ServerSettings::instDir,
                confBuildInstDir(), "the installation directory that %I stands for"),
    textSetting("general", "unix_port", SettingKind::Path,
                &ServerSettings::unixPort, "%I/msql2.sock",
                "the UNIX socket to serve"),
    integerSetting("general", "tcp_port", &ServerSettings::tcpPort, "1114", 0,
                   65535, "the TCP port, served when remote_access is 1"),
    textSetting("general", "db_dir", SettingKind::Path, &ServerSettings::dbDir,
                "%I/msqldb",
                "the databases, one SQLite file <name>.db each"),
    textSetting("general", "pid_file", SettingKind::Path,
                &ServerSettings::pidFile, "%I/msql2.pid",
                "where the process id is written (NULL: nowhere)"),
    textSetting("general", "admin_user", SettingKind::Text,
                &ServerSettings::adminUser, "root",
                "the local user who may administer the server"),
    textSetting("general", "backend", SettingKind::Text, &ServerSettings::backend,
                "sqlite",
                "where the databases are kept: sqlite (db_dir) or postgresql (pg_conninfo)"),
    textSetting("general", "pg_conninfo", SettingKind::Text,
                &ServerSettings::pgConninfo, "NULL",
                "backend postgresql: libpq's connection string, in double quotes; "
                "several hosts (host=a,b port=1,2) for a primary and its standbys"),
    textSetting("general", "pg_target_session", SettingKind::Text,
                &ServerSettings::pgTargetSession, "read-write",
                "backend postgresql: read-write (the host that takes writes, after "
                "a failover the new one), or prefer-standby or standby (a read-only "
                "front end that reads from a standby and refuses writes)"),
    integerSetting("general", "pg_reconnect_wait", &ServerSettings::pgReconnectWait,
                   "10", 0, 3600,
                   "backend postgresql: seconds a request waits for a host to take its "
                   "statements when none does, trying again after 0.1 s, doubled up to 2 s"),
    booleanSetting("system", "local_access", &ServerSettings::localAccess, "1",
                   "serve the UNIX socket"),
    booleanSetting("system", "remote_access", &ServerSettings::remoteAccess,
                   "0", "serve TCP as well, on the --bind address"),
    booleanSetting("system", "read_only", &ServerSettings::readOnly, "0",
                   "refuse every writing statement"),
    booleanSetting("system", "query_log", &ServerSettings::queryLog, "0",
                   "write one line per statement to query_log_file"),
    textSetting("system", "query_log_file", SettingKind::Path,
                &ServerSettings::queryLogFile, "%I/query.log", "the query log"),
    integerSetting("system", "query_timeout", &ServerSettings::queryTimeout,
                   "30", 0, 86400,
                   "seconds a statement may run before it is cancelled (0: no limit)"),
    integerSetting("system", "max_connections", &ServerSettings::maxConnections,
                   "256", 1, 100000,
                   "clients served at once; one more is refused with a reason"),
    integerSetting("system", "handshake_timeout",
                   &ServerSettings::handshakeTimeout, "10", 1, 3600,
                   "seconds a new client has to send its user name"),
    integerSetting("system", "write_timeout", &ServerSettings::writeTimeout,
                   "30", 1, 86400,
                   "seconds a client may take no bytes of a reply"),
    integerSetting("system", "read_timeout", &ServerSettings::readTimeout,
                   "30", 1, 86400,
                   "seconds a request that has begun may take to arrive whole "
                   "(waiting between requests has no limit)"),
    integerSetting("system", "admin_connections",
                   &ServerSettings::adminConnections, "3", 0, 1000,
                   "places beyond max_connections kept for admin_user on the "
                   "UNIX socket"),
    integerSetting("system", "sqlite_cache_size",
                   &ServerSettings::sqliteCacheSize, "256", 16, 1048576,
                   "KiB of SQLite page cache per connection"),
    integerSetting("system", "sqlite_heap_limit",
                   &ServerSettings::sqliteHeapLimit, "64", 8, 1048576,
                   "MiB that SQLite may allocate in the whole server"),
    integerSetting("system", "thread_stack_size",
                   &ServerSettings::threadStackSize, "256", 64, 65536,
                   "KiB of stack for each client's thread"),
};
// Also the size of Load::texts, so that a row's index in the table is its index there.
const size_t kSettingCount = sizeof kSettings / sizeof kSettings[0];

// Names are compared with their case. The result points into kSettings itself, which the index
// arithmetic in apply() and expandTexts() relies on.
const SettingRow *findSetting(const char *section, const char *name) {
  for (const SettingRow &r : kSettings)
    if (strcmp(r.section, section) == 0 && strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

// A text setting's value as the file left it; unset for NULL.
struct RawText {
  bool set = false;
  std::string value;
};

// One load in progress: the texts wait for %I until the whole file is
// read, because inst_dir may come after the settings that use it.
struct Load {
  // Not owned; it must outlive the load.
  ServerSettings *into;
  // One slot for every row, the number and boolean ones included. Their slots stay unused, but the
  // row's index can then be taken as it is.
  std::vector<RawText> texts = std::vector<RawText>(kSettingCount);
  std::string file;  // as opened, for the reason
  std::string error; // set when a value stopped the reading
};

// The whole number written as value: digits only, as the client reads
// them (a larger number than an int holds reads as the largest).  False
// for anything else.
bool wholeNumber(const char *value, long long *out) {
  // An empty value is not zero; it is refused.
  if (!*value) return false;
  long long v = 0;
  for (const char *p = value; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    // Digits stop being added once v has reached INT_MAX, so v cannot overflow however long the
    // value is: it is at most ten times INT_MAX. "99999999999" stops growing at 9999999999 and
    // then reads as INT_MAX. The loop still runs on, to refuse a later byte that is no digit.
    if (v < INT_MAX) v = v * 10 + (*p - '0');
  }
  *out = v > INT_MAX ? INT_MAX : v;
  return true;
}

// Builds the reason from the row, so a changed bound changes the message too: "tcp_port must be a
// whole number from 0 to 65535".
std::string wrongValue(const SettingRow &row) {
  std::string name = row.name;
  switch (row.kind) {
  case SettingKind::Integer:
    return name + " must be a whole number from " + std::to_string(row.min) +
           " to " + std::to_string(row.max);
  case SettingKind::Boolean:
    return name + " must be 0, 1, true or false";
  // Text and Path come here, and fail in apply() just when the line had no value.
  default:
    return name + " needs a value";
  }
}

// A name from the file as a reason shows it: at most 40 bytes, each
// byte outside printable ASCII as '?'.
std::string printableName(const char *name) {
  std::string out;
  for (size_t i = 0; name[i] && i < 40; i++) {
    unsigned char c = (unsigned char)name[i];
    out += (c >= 32 && c < 127) ? (char)c : '?';
  }
  return out;
}

// Looks at the whole file f before it is read: a NUL byte or a line longer
// than the reader takes would be cut or skipped by it, so each stops the
// start with "<file> line N: reason" in *error.  f is left at its start.
bool wholeLines(FILE *f, const std::string &file, std::string *error) {
  int line = 1;
  long long length = 0;
  int c;
  while ((c = getc(f)) != EOF) {
    if (c == '\0') {
      *error = file + " line " + std::to_string(line) + ": a NUL byte";
      return false;
    }
    if (c == '\n') {
      line++;
      length = 0;
    } else if (++length > CONF_LINE_MAX) {
      *error = file + " line " + std::to_string(line) + ": longer than " +
               std::to_string(CONF_LINE_MAX) + " characters";
      return false;
    }
  }
  rewind(f);
  return true;
}

// Puts value (null when the line had none) into row's setting.  False,
// with the reason, when it does not fit.
bool apply(Load *load, const SettingRow &row, const char *value,
           std::string *why) {
  if (!value) {
    *why = wrongValue(row);
    return false;
  }
  long long n = 0;
  switch (row.kind) {
  case SettingKind::Integer:
    // The range test works on the long long. For tcp_port, "65535" is stored, while "70000" leaves
    // the switch and ends in the reason below. wholeNumber() caps at INT_MAX, so the cast on the
    // next line loses nothing.
    if (!wholeNumber(value, &n) || n < row.min || n > row.max) break;
    load->into->*row.integer = (int)n;
    return true;
  case SettingKind::Boolean:
    // The words are matched without regard to case. Otherwise the value must be a number of 0 or
    // 1: "01" passes as 1, "2" is refused.
    if (strcasecmp(value, "true") == 0)
      n = 1;
    else if (strcasecmp(value, "false") == 0)
      n = 0;
    else if (!wholeNumber(value, &n) || n > 1)
      break;
    load->into->*row.boolean = n == 1;
    return true;
  case SettingKind::Text:
  case SettingKind::Path: {
    // The row's place in kSettings is the index, so row must be a reference into that table and
    // not a copy.
    RawText &t = load->texts[(size_t)(&row - kSettings)];
    // NULL is compared with its case, so "null" is an ordinary text. A later line for the same
    // setting replaces the earlier or default value.
    t.set = strcmp(value, "NULL") != 0;
    t.value = t.set ? value : "";
    return true;
  }
  }
  *why = wrongValue(row);
  return false;
}

int onDirective(void *context, const char *section, char *name, char *value,
                int line) {
  Load *load = static_cast<Load *>(context);
  // A line without a value keeps its line end in the name.
  if (!value) name[strcspn(name, "\r\n")] = '\0';
  const SettingRow *row = findSetting(section, name);
  std::string why;
  if (!row) {
    // The client's reader takes these too; the server has no use for them.
    if (confKnownSetting(section, name)) return 0;
    // Anything else would be ignored, which a mistyped name or section
    // would make a server that runs on other settings than its file says.
    const SettingRow *elsewhere = nullptr;
    for (const SettingRow &r : kSettings)
      if (strcmp(r.name, name) == 0) elsewhere = &r;
    if (elsewhere)
      why = std::string(name) + " belongs in [" + elsewhere->section + "], not " +
            (*section ? "in [" + printableName(section) + "]" : "before any section");
    else
      why = "unknown setting '" + printableName(name) + "' " +
            (*section ? "in [" + printableName(section) + "]" : "before any section");
  } else if (apply(load, *row, value, &why)) {
    return 0;
  }
  load->error = load->file + " line " + std::to_string(line) + ": " + why;
  return 1;
}

// Gives the text settings their values, with %I expanded as the client's
// lookups expand it: inst_dir as set (NULL when unset), the result cut as
// the client's buffer cuts it; an unset text, or one that reads NULL, is
// empty.
void expandTexts(const Load &load) {
  // Not null, since the table has this row; the index taken from it depends on that. Renaming the
  // row would break this lookup.
  const SettingRow *inst = findSetting("general", "inst_dir");
  const RawText &instText = load.texts[(size_t)(inst - kSettings)];
  // Points into load.texts, which stays unchanged for the whole loop. With inst_dir "/opt/m",
  // "%I/msql2.sock" becomes "/opt/m/msql2.sock".
  const char *instDir = instText.set ? instText.value.c_str() : "NULL";
  for (size_t i = 0; i < kSettingCount; i++) {
    const SettingRow &row = kSettings[i];
    if (!row.text) continue;
    std::string value;
    if (load.texts[i].set) {
      char expanded[CONF_EXPAND_SIZE];
      confExpandText(load.texts[i].value.c_str(), instDir, expanded,
                     sizeof expanded);
      // Tested again after the expansion: a setting that is just "%I" turns into NULL when
      // inst_dir is unset, and is then stored as empty.
      if (strcmp(expanded, "NULL") != 0) value = expanded;
    }
    // Assigned for an unset text as well, so a value left in the target from before is cleared.
    load.into->*row.text = value;
  }
}

// Sends each default through apply(), the same check a line of the file gets. On a failure the
// rows before it have already been applied.
bool applyDefaults(Load *load, std::string *error) {
  for (const SettingRow &row : kSettings) {
    std::string why;
    if (!apply(load, row, row.defaultValue, &why)) {
      *error = "default of " + std::string(row.section) + "/" + row.name +
               ": " + why;
      return false;
    }
  }
  return true;
}

// The null for Integer is a signal to printSettingsHelp() to print the row's bounds instead of a
// word.
const char *valueWord(const SettingRow &row) {
  switch (row.kind) {
  case SettingKind::Integer: return nullptr; // its bounds
  case SettingKind::Boolean: return "0|1";
  case SettingKind::Text: return "TEXT";
  case SettingKind::Path: return "PATH";
  }
  return "";
}

} // namespace

const SettingRow *settingsTable(size_t *count) {
  *count = kSettingCount;
  return kSettings;
}

bool setDefaultSettings(ServerSettings *into, std::string *error) {
  Load load;
  load.into = into;
  // Numbers and booleans are already in *into after this; the texts get there through
  // expandTexts(), so on failure they keep what they had.
  if (!applyDefaults(&load, error)) return false;
  expandTexts(load);
  return true;
}

SettingsLoad loadSettings(const char *configFile, ServerSettings *into,
                          std::string *error) {
  Load load;
  load.into = into;
  if (!applyDefaults(&load, error)) return SettingsLoad::Invalid;
  char path[4096];
  FILE *f = confOpenFile(configFile, path, sizeof path);
  if (f) {
    load.file = path;
    if (!wholeLines(f, load.file, error)) {
      fclose(f);
      return SettingsLoad::Invalid;
    }
    int line = 0;
    if (confReadFile(f, &line, onDirective, &load) != 0) {
      *error = load.error;
      return SettingsLoad::Invalid;
    }
  } else if (configFile) {
    *error = strerror(errno);
    return SettingsLoad::NoFile;
  }
  expandTexts(load);
  return SettingsLoad::Loaded;
}

void printSettingsHelp(FILE *to) {
  fprintf(to, "Settings of the configuration file (%%I stands for inst_dir):\n");
  const char *section = "";
  for (const SettingRow &row : kSettings) {
    // A heading is printed when the section changes, so rows of one section must stand together in
    // the table or its heading would appear twice.
    if (strcmp(row.section, section) != 0) {
      section = row.section;
      fprintf(to, "  [%s]\n", section);
    }
    std::string value = valueWord(row) ? valueWord(row)
                                       : std::to_string(row.min) + ".." +
                                             std::to_string(row.max);
    std::string left = std::string(row.name) + " = " + value;
    // A name and bounds wider than the column get a line of their own.
    if (left.size() > 24) {
      // "query_timeout = 0..86400" is exactly 24 characters and stays beside its help;
      // "sqlite_cache_size = 16..1048576" has 31 and goes on a line of its own, leaving the column
      // blank.
      fprintf(to, "  %s\n", left.c_str());
      left.clear();
    }
    fprintf(to, "  %-24s %s\n  %-24s (default %s)\n", left.c_str(), row.help, "",
            row.defaultValue);
  }
}
