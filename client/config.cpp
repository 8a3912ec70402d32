// The client's configuration: the table of settings with its built-in
// defaults, the reader of the configuration file, and the lookups.
#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
    {"system", "msync_timer", nullptr, CONF_INT, 120, 0},
    {"system", "host_lookup", nullptr, CONF_INT, 1, 0},
    {"system", "read_only", nullptr, CONF_INT, 0, 0},
    {"system", "remote_access", nullptr, CONF_INT, 0, 0},
    {"system", "local_access", nullptr, CONF_INT, 1, 0},
    {"system", "query_log", nullptr, CONF_INT, 0, 0},
    {"system", "query_log_file", DEFAULT_TEXT("%I/query.log"), CONF_TEXT, 0, 0},
    {"w3-msql", "auth_host", nullptr, CONF_TEXT, 0, 1},
    {"w3-msql", "footer", nullptr, CONF_INT, 1, 0},
    {"w3-msql", "force_private", nullptr, CONF_INT, 0, 0},
    {"w3-msql", "force_suffix", nullptr, CONF_TEXT, 0, 1},
    {nullptr, nullptr, nullptr, 0, 0, 0},
};

static int confOwned[sizeof conf_table / sizeof conf_table[0]];

int curLine = 0;
int msqlConfigLoaded = 0;

static char expandBuf[200];
static char nullText[] = "NULL";
// The section of the load in progress; empty until its first header, so a
// directive before any header matches no entry.
static char curSection[80];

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
      copy = strdup(value);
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

static void processDirective(const char *section, char *name, char *value) {
  for (char *p = name; *p; p++) *p = (char)tolower((unsigned char)*p);
  setConfigEntry(name, section, value);
}

// Handles one line (or one piece of an overlong line) of the file.
static void processLine(char *line) {
  char *p = line;
  while (*p == ' ' || *p == '\t') p++;
  if (*p == '#' || *p == '\n' || *p == '\r') return;
  char *save = nullptr;
  if (*p == '[') {
    char *token = strtok_r(p + 1, " \t]", &save);
    // A header without a name leaves no section in force.
    snprintf(curSection, sizeof curSection, "%s", token ? token : "");
    return;
  }
  char *name = strtok_r(p, " \t=", &save);
  if (!name) return;  // nothing but delimiters: no directive
  char *value = strtok_r(nullptr, " =\t\n\r", &save);
  processDirective(curSection, name, value);
}

static void readConfigFile(FILE *f) {
  char line[160];
  curSection[0] = '\0';
  // A read error ends the reading as the end of the file does.
  char *got = fgets(line, sizeof line, f);
  curLine++;
  while (got && !feof(f)) {
    processLine(line);
    got = fgets(line, sizeof line, f);
    curLine++;
  }
  fclose(f);
}

int msqlLoadConfigFile(const char *name) {
  msqlConfigLoaded = 1;
  char path[160];
  FILE *f = nullptr;
  if (name) {
    snprintf(path, sizeof path, "%s/%s", DBCLIENT_INST_DIR, name);
    f = fopen(path, "r");
    if (!f) {
      snprintf(path, sizeof path, "%s/%s.conf", DBCLIENT_INST_DIR, name);
      f = fopen(path, "r");
    }
    if (!f) f = fopen(name, "r");
    if (!f) {
      printf("Load of %s failed\n", name);
      return -1;
    }
  } else {
    snprintf(path, sizeof path, "%s/msql.conf", DBCLIENT_INST_DIR);
    f = fopen(path, "r");
    if (!f) {
      const char *env = getenv("MSQL_CONF_FILE");
      if (env) f = fopen(env, "r");
    }
    if (!f) return -1;
  }
  readConfigFile(f);
  return 0;
}

int msqlGetIntConf(const char *section, const char *name) {
  ConfigEntry *e = findEntry(section, name);
  return e ? e->intValue : -1;
}

// Appends text to the expansion at *pos, cut at the buffer's last byte.
static void appendExpansion(size_t *pos, const char *text, size_t n) {
  size_t room = sizeof expandBuf - 1 - *pos;
  if (n > room) n = room;
  memcpy(expandBuf + *pos, text, n);
  *pos += n;
}

static char *expandConf(const char *text) {
  if (!text) return nullptr;
  memset(expandBuf, 0, sizeof expandBuf);
  size_t pos = 0;
  for (const char *p = text; *p && pos < sizeof expandBuf - 1; p++) {
    if (*p != '%') {
      appendExpansion(&pos, p, 1);
      continue;
    }
    if (p[1] == 'I') {
      // The installation directory as set; a %I inside it stays as it is
      // (it would refer to itself).
      ConfigEntry *inst = findEntry("general", "inst_dir");
      const char *dir = inst && inst->textValue ? inst->textValue : nullText;
      appendExpansion(&pos, dir, strlen(dir));
      p++;
    } else if (p[1]) {
      appendExpansion(&pos, p, 2);
      p++;
    } else {
      appendExpansion(&pos, p, 1);
    }
  }
  return expandBuf;
}

char *msqlGetCharConf(const char *section, const char *name) {
  ConfigEntry *e = findEntry(section, name);
  if (!e) return nullptr;
  if (e->textValue) return expandConf(e->textValue);
  return e->nullable ? nullptr : nullText;
}

}  // extern "C"
