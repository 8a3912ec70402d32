// The client's configuration: the table of settings with its built-in
// defaults, the reader of the configuration file (config_reader.h, shared
// with the server), and the lookups.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config_reader.h"
#include "dbclient.h"
#include "internal.h"

#ifndef DBCLIENT_INST_DIR
#define DBCLIENT_INST_DIR "/home/vemlo/msql"
#endif

extern "C" {

enum { CONF_INT = 1, CONF_TEXT = 2 };

typedef struct ConfigEntry {
  const char *section;
  const char *name;
  char *textValue; /* null when unset */
  int kind;        /* CONF_TEXT, anything else is an integer entry */
  int intValue;
  int nullable; /* 1: an unset text looks up as null, 0: as "NULL" */
} ConfigEntry;

// The defaults are literals; a value the reader sets is a private copy,
// marked in confOwned so that replacing it releases it.
#define DEFAULT_TEXT(s) const_cast<char *>(s)

ConfigEntry conf_table[] = {
    {"general", "msql_user", DEFAULT_TEXT("msql"), CONF_TEXT, 0, 0},
    {"general", "admin_user", DEFAULT_TEXT("root"), CONF_TEXT, 0, 0},
    {"general", "pid_file", DEFAULT_TEXT("%I/msql2.pid"), CONF_TEXT, 0, 0},
    {"general", "inst_dir", DEFAULT_TEXT(DBCLIENT_INST_DIR), CONF_TEXT, 0, 0},
    {"general", "db_dir", DEFAULT_TEXT("%I/msqldb"), CONF_TEXT, 0, 0},
    {"general", "tcp_port", nullptr, CONF_INT, 1114, 0},
    {"general", "unix_port", DEFAULT_TEXT("%I/msql2.sock"), CONF_TEXT, 0, 0},
    {"general", "backend", DEFAULT_TEXT("sqlite"), CONF_TEXT, 0, 0},
    {"general", "pg_conninfo", nullptr, CONF_TEXT, 0, 1},
    {"general", "pg_target_session", DEFAULT_TEXT("read-write"), CONF_TEXT, 0, 0},
    {"general", "pg_reconnect_wait", nullptr, CONF_INT, 10, 0},
    {"system", "msync_timer", nullptr, CONF_INT, 120, 0},
    {"system", "host_lookup", nullptr, CONF_INT, 1, 0},
    {"system", "read_only", nullptr, CONF_INT, 0, 0},
    {"system", "remote_access", nullptr, CONF_INT, 0, 0},
    {"system", "local_access", nullptr, CONF_INT, 1, 0},
    {"system", "query_log", nullptr, CONF_INT, 0, 0},
    {"system", "query_log_file", DEFAULT_TEXT("%I/query.log"), CONF_TEXT, 0, 0},
    {"system", "query_timeout", nullptr, CONF_INT, 30, 0},
    {"system", "max_connections", nullptr, CONF_INT, 256, 0},
    {"system", "handshake_timeout", nullptr, CONF_INT, 10, 0},
    {"system", "write_timeout", nullptr, CONF_INT, 30, 0},
    {"system", "read_timeout", nullptr, CONF_INT, 30, 0},
    {"system", "admin_connections", nullptr, CONF_INT, 3, 0},
    {"system", "sqlite_cache_size", nullptr, CONF_INT, 256, 0},
    {"system", "sqlite_heap_limit", nullptr, CONF_INT, 64, 0},
    {"system", "thread_stack_size", nullptr, CONF_INT, 256, 0},
    {"w3-msql", "auth_host", nullptr, CONF_TEXT, 0, 1},
    {"w3-msql", "footer", nullptr, CONF_INT, 1, 0},
    {"w3-msql", "force_private", nullptr, CONF_INT, 0, 0},
    {"w3-msql", "force_suffix", nullptr, CONF_TEXT, 0, 1},
    {nullptr, nullptr, nullptr, 0, 0, 0},
};

static int confOwned[sizeof conf_table / sizeof conf_table[0]];

int curLine = 0;
int msqlConfigLoaded = 0;

static char expandBuf[CONF_EXPAND_SIZE];
static char nullText[] = "NULL";

static ConfigEntry *findEntry(const char *section, const char *name) {
  if (!section || !name) return nullptr;
  for (ConfigEntry *e = conf_table; e->name; e++)
    if (strcmp(e->section, section) == 0 && strcmp(e->name, name) == 0) return e;
  return nullptr;
}

static void confErr(const char *message) {
  fprintf(stderr, "\nConfig Error : %s at line %d\n", message, curLine);
}

static int checkIntVal(const char *value) {
  for (const char *p = value; *p; p++)
    if (*p < '0' || *p > '9') return -1;
  return 0;
}

// A malloc'd copy of a text value, or null when no memory is left.  The
// reader is linked without the rest of the library (the server uses it), so
// it has this copy of its own rather than copyText.
static char *copyValue(const char *value) {
  size_t n = strlen(value) + 1;
  char *copy = static_cast<char *>(malloc(n));
  if (copy) memcpy(copy, value, n);
  return copy;
}

static int setConfigEntry(const char *name, const char *section, char *value) {
  if (!value) {
    confErr("Invalid Value");
    return -1;
  }
  ConfigEntry *e = findEntry(section, name);
  if (!e) {
    char msg[200];
    snprintf(msg, sizeof msg, "Unknown section '%s' or element '%s'", section, name);
    confErr(msg);
    return -1;
  }
  size_t idx = (size_t)(e - conf_table);
  if (e->kind == CONF_TEXT) {
    char *copy = nullptr;
    if (strcmp(value, "NULL") != 0) {
      copy = copyValue(value);
      if (!copy) return 0;  // keep the old value rather than lose it
    }
    if (confOwned[idx]) free(e->textValue);
    e->textValue = copy;
    confOwned[idx] = copy != nullptr;
    return 0;
  }
  if (checkIntVal(value) == 0) {
    long long v = 0;
    for (const char *p = value; *p; p++) {
      v = v * 10 + (*p - '0');
      if (v > INT_MAX) {
        v = INT_MAX;
        break;
      }
    }
    e->intValue = (int)v;
    return 0;
  }
  for (char *p = value; *p; p++) *p = (char)tolower((unsigned char)*p);
  if (strcmp(value, "true") == 0)
    e->intValue = 1;
  else if (strcmp(value, "false") == 0)
    e->intValue = 0;
  else
    confErr("Invalid value");
  return 0;
}

// A fault of one directive is reported and the reading goes on.
static int applyDirective(void *, const char *section, char *name, char *value, int) {
  setConfigEntry(name, section, value);
  return 0;
}

const char *confBuildInstDir(void) { return DBCLIENT_INST_DIR; }

int confKnownSetting(const char *section, const char *name) {
  return findEntry(section, name) != nullptr;
}

// Room for a section's name, terminator included; a longer one is cut.
enum { SECTION_SIZE = 80 };

// Handles one line of the file; section holds the name of the last header
// (SECTION_SIZE bytes).
static int readLine(char *line, char *section, int lineNo, ConfDirectiveFn onDirective,
                    void *context) {
  char *p = line;
  while (*p == ' ' || *p == '\t') p++;
  if (*p == '#' || *p == '\n' || *p == '\r' || *p == '\0') return 0;
  char *save = nullptr;
  if (*p == '[') {
    char *token = strtok_r(p + 1, " \t]", &save);
    // A header without a name leaves no section in force.
    snprintf(section, SECTION_SIZE, "%s", token ? token : "");
    return 0;
  }
  char *end = p + strlen(p);
  char *name = strtok_r(p, " \t=", &save);
  if (!name) return 0;  // nothing but delimiters: no directive
  // The value starts after the name's delimiters.  In double quotes it is
  // everything up to the closing quote, blanks and '=' included (a libpq
  // connection string); a quote that is not closed takes the rest of the
  // line.  Otherwise it is one word.
  char *value = nullptr;
  char *rest = name + strlen(name);
  if (rest < end) {
    rest++;
    rest += strspn(rest, " =\t");
    if (*rest == '"') {
      value = rest + 1;
      char *close = strchr(value, '"');
      if (close)
        *close = '\0';
      else
        value[strcspn(value, "\n\r")] = '\0';
    } else {
      value = strtok_r(rest, " =\t\n\r", &save);
    }
  }
  for (char *q = name; *q; q++) *q = (char)tolower((unsigned char)*q);
  return onDirective(context, section, name, value, lineNo);
}

// How reading one line of the file ended.
typedef enum LineEnd {
  LINE_READ,      // a line, with its line end unless it was the last
  LINE_TOO_LONG,  // a line longer than CONF_LINE_MAX, read off and dropped
  LINE_NONE       // the end of the file, or a read error, before a line
} LineEnd;

// Reads the next line of f whole into line (CONF_LINE_MAX + 2 bytes): its
// characters, its line end when it has one, and a terminator.
static LineEnd nextLine(FILE *f, char *line) {
  size_t len = 0;
  int tooLong = 0;
  int c;
  while ((c = getc(f)) != EOF && c != '\n') {
    if (len < CONF_LINE_MAX)
      line[len++] = (char)c;
    else
      tooLong = 1;
  }
  // A read error ends the reading as the end of the file does, and the
  // line it cut short is not taken.
  if (c == EOF && (ferror(f) || (len == 0 && !tooLong))) return LINE_NONE;
  if (tooLong) return LINE_TOO_LONG;
  if (c == '\n') line[len++] = '\n';
  line[len] = '\0';
  return LINE_READ;
}

int confReadFile(FILE *f, int *lineCounter, ConfDirectiveFn onDirective, void *context) {
  char line[CONF_LINE_MAX + 2];
  // Empty until the first header, so a directive before any header
  // matches no entry.
  char section[SECTION_SIZE] = "";
  int stop = 0;
  *lineCounter = 0;
  for (;;) {
    LineEnd got = nextLine(f, line);
    if (got == LINE_NONE) break;
    ++*lineCounter;
    if (got == LINE_TOO_LONG) {
      fprintf(stderr, "\nConfig Error : Line longer than %d characters skipped at line %d\n",
              CONF_LINE_MAX, *lineCounter);
      continue;
    }
    stop = readLine(line, section, *lineCounter, onDirective, context);
    if (stop != 0) break;
  }
  fclose(f);
  return stop;
}

// Copies what was opened into the caller's buffer, when it has one.
static FILE *opened(FILE *f, const char *name, char *path, size_t pathSize) {
  if (f && path && pathSize > 0) snprintf(path, pathSize, "%s", name);
  return f;
}

FILE *confOpenFile(const char *name, char *path, size_t pathSize) {
  char tried[160];
  FILE *f = nullptr;
  if (name) {
    snprintf(tried, sizeof tried, "%s/%s", DBCLIENT_INST_DIR, name);
    f = fopen(tried, "r");
    if (f) return opened(f, tried, path, pathSize);
    snprintf(tried, sizeof tried, "%s/%s.conf", DBCLIENT_INST_DIR, name);
    f = fopen(tried, "r");
    if (f) return opened(f, tried, path, pathSize);
    f = fopen(name, "r");
    if (f) return opened(f, name, path, pathSize);
    int why = errno;  // the reason the name itself could not be opened
    printf("Load of %s failed\n", name);
    errno = why;
    return nullptr;
  }
  snprintf(tried, sizeof tried, "%s/msql.conf", DBCLIENT_INST_DIR);
  f = fopen(tried, "r");
  if (f) return opened(f, tried, path, pathSize);
  const char *env = getenv("MSQL_CONF_FILE");
  if (env) f = fopen(env, "r");
  return opened(f, env, path, pathSize);
}

int msqlLoadConfigFile(const char *name) {
  msqlConfigLoaded = 1;
  FILE *f = confOpenFile(name, nullptr, 0);
  if (!f) return -1;
  confReadFile(f, &curLine, applyDirective, nullptr);
  return 0;
}

int msqlGetIntConf(const char *section, const char *name) {
  ConfigEntry *e = findEntry(section, name);
  return e ? e->intValue : -1;
}

// Appends text to the expansion at *pos, cut at the buffer's last byte.
static void appendExpansion(char *out, size_t outSize, size_t *pos, const char *text, size_t n) {
  size_t room = outSize - 1 - *pos;
  if (n > room) n = room;
  memcpy(out + *pos, text, n);
  *pos += n;
}

void confExpandText(const char *text, const char *instDir, char *out, size_t outSize) {
  memset(out, 0, outSize);
  size_t pos = 0;
  for (const char *p = text; *p && pos < outSize - 1; p++) {
    if (*p != '%') {
      appendExpansion(out, outSize, &pos, p, 1);
      continue;
    }
    if (p[1] == 'I') {
      appendExpansion(out, outSize, &pos, instDir, strlen(instDir));
      p++;
    } else if (p[1]) {
      appendExpansion(out, outSize, &pos, p, 2);
      p++;
    } else {
      appendExpansion(out, outSize, &pos, p, 1);
    }
  }
}

static char *expandConf(const char *text) {
  if (!text) return nullptr;
  // The installation directory as set; a %I inside it stays as it is (it
  // would refer to itself).
  ConfigEntry *inst = findEntry("general", "inst_dir");
  const char *dir = inst && inst->textValue ? inst->textValue : nullText;
  confExpandText(text, dir, expandBuf, sizeof expandBuf);
  return expandBuf;
}

char *msqlGetCharConf(const char *section, const char *name) {
  ConfigEntry *e = findEntry(section, name);
  if (!e) return nullptr;
  if (e->textValue) return expandConf(e->textValue);
  return e->nullable ? nullptr : nullText;
}

}  // extern "C"
