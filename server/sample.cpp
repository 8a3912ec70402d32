// sample.cpp - see sample.h.
#include "sample.h"

#include "client_conn.h"
#include "columns.h"
#include "files.h"
#include "log.h"
#include "schema.h"
#include "sqltext.h"
#include "registry.h"
#include "settings.h"
#include "sqlite_render.h"
#include "sqlite_stmt.h"
#include "sqlparse.h"

#include <sqlite3.h>
#include <stdio.h>

#include <string>

namespace {

// Holds the sample rows once and offers them in two forms: sampleStatements renders them as
// dialect text, and initSampleDatabase binds them into a new SQLite file. Both start from the same
// table and index definitions, so the two results match in columns and content. The file is built
// under a temporary name inside one transaction, and takes its real name only after the commit and
// close have been done. A single ok flag carries any failure past the remaining steps to one place
// that logs it and one that cleans up.
struct SampleRow {
  const char *url;
  int amount, cache, fId;
  const char *time, *expires; // null for NULL
  const char *html;           // null for NULL
};

// URLs must differ even when case is ignored: the unique index is made before the rows go in, so a
// repeat would fail its insert and with it the whole build. The 25 rows include one with NULL
// times, many with a NULL page and one URL with a quote in it. control_number has no field here,
// as both writers set it to 0.
const SampleRow kRows[] = {
    {"http://www.dr.dk/", 9, 12, 1, "2026-12-01 08:15:00", "2027-01-01 08:15:00",
     "<html><body>DR forside</body></html>"},
    {"http://www.google.com/", 9, 30, 1, "2026-12-02 09:00:00", "2027-01-02 09:00:00",
     "<html><body>Google</body></html>"},
    {"http://www.politiken.dk/", 8, 5, 1, "2026-12-03 10:30:00", "2027-01-03 10:30:00",
     "<html><body>Politiken</body></html>"},
    {"http://www.tv2.dk/nyheder/", 8, 7, 0, "2026-12-03 11:00:00", "2027-01-03 11:00:00", nullptr},
    {"http://www.ku.dk/", 7, 2, 1, "2026-12-04 12:00:00", "2027-01-04 12:00:00",
     "<html><body>Koebenhavns Universitet</body></html>"},
    {"http://www.dsb.dk/rejseplan", 7, 3, 0, "2026-12-05 07:45:10", "2027-01-05 07:45:10", nullptr},
    {"http://www.borger.dk/", 6, 1, 0, "2026-12-05 14:20:00", "2027-01-05 14:20:00", nullptr},
    {"http://www.wikipedia.org/wiki/Denmark", 6, 9, 0, "2026-12-06 15:00:00", "2027-01-06 15:00:00", nullptr},
    {"http://www.example.com/index.html", 5, 0, 0, "2026-12-07 16:00:00", "2026-12-14 16:00:00", nullptr},
    {"http://www.jp.dk/indland/", 5, 4, 0, "2026-12-08 06:30:00", "2027-01-08 06:30:00", nullptr},
    {"http://www.berlingske.dk/", 5, 4, 0, "2026-12-08 06:35:00", "2027-01-08 06:35:00", nullptr},
    {"http://www.dmi.dk/vejr/", 4, 8, 0, "2026-12-09 05:00:00", "2027-01-09 05:00:00", nullptr},
    {"http://www.sdu.dk/", 4, 2, 0, "2026-12-10 13:13:13", "2027-01-10 13:13:13", nullptr},
    {"http://www.aau.dk/uddannelser", 4, 2, 0, "2026-12-10 13:30:00", "2027-01-10 13:30:00", nullptr},
    {"http://www.bt.dk/sport", 3, 6, 0, "2026-12-11 19:00:00", "2027-01-11 19:00:00", nullptr},
    {"http://www.ekstrabladet.dk/", 3, 6, 0, "2026-12-11 19:05:00", "2027-01-11 19:05:00", nullptr},
    {"http://www.kb.dk/da/", 3, 1, 0, nullptr, nullptr, nullptr},
    {"http://www.skat.dk/", 2, 0, 0, "2026-12-12 09:09:09", "2027-01-12 09:09:09", nullptr},
    {"http://www.sundhed.dk/", 2, 1, 0, "2026-12-13 10:10:10", "2027-01-13 10:10:10", nullptr},
    {"http://www.example.org/o'brien.html", 2, 0, 0, "2026-12-14 11:11:11", "2027-01-14 11:11:11", nullptr},
    {"http://www.debian.org/", 2, 3, 0, "2026-12-15 12:12:12", "2027-01-15 12:12:12", nullptr},
    {"http://www.sqlite.org/lang.html", 1, 0, 0, "2026-12-16 08:00:00", "2027-01-16 08:00:00", nullptr},
    {"http://www.kernel.org/", 1, 2, 0, "2026-12-17 08:30:00", "2027-01-17 08:30:00", nullptr},
    {"http://www.gnu.org/software/", 1, 0, 0, "2026-12-18 17:45:00", "2027-01-18 17:45:00", nullptr},
    {"http://www.aarhus.dk/", 1, 1, 0, "2026-12-19 18:00:00", "2026-12-20 18:00:00", nullptr},
};

// A null pointer becomes SQL NULL, not an empty text. The texts passed in are string literals,
// which outlive the statement.
void bindOptional(Statement &st, int idx, const char *text) {
  if (text)
    st.bindStaticText(idx, text);
  else
    st.bindNull(idx);
}

// The url schema's table url, and its case-blind unique index: the
// console names one URL at a time with clike, which it finds without
// reading the table, and two spellings of one URL are kept out, as they
// are from the importer's tables.
const urlstat::schema::Table &kSample = urlstat::schema::urlTable();

// Runs create table and create index statements of the dialect on the
// new file that builder has open, each table's columns recorded as create
// table records them.  False, with the reason in *why when the
// translation gave one.
bool runDefinitions(ClientConn *builder, const std::vector<std::string> &statements,
                    std::string *why) {
  for (const std::string &text : statements) {
    sqlx::Translation t;
    if (!sqlx::translateStatement(text, &t, why)) return false;
    if (sqlite3_exec(builder->db, renderSqlite(t).c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK)
      return false;
    if (t.kind == sqlx::StmtKind::CreateTable &&
        !recordColumns(builder, t.table, t.columns, why))
      return false;
  }
  return true;
}

// A table's create statement, then those of its indexes.
std::vector<std::string> tableStatements(const urlstat::schema::Table &table) {
  std::vector<std::string> out = {table.create};
  out.insert(out.end(), table.indexes.begin(), table.indexes.end());
  return out;
}

} // namespace

std::vector<std::string> schemaStatements() {
  std::vector<std::string> out = tableStatements(kSample);
  for (const urlstat::schema::Table &t : urlstat::schema::importTables()) {
    std::vector<std::string> more = tableStatements(t);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

std::vector<std::string> sampleStatements() {
  std::vector<std::string> out = tableStatements(kSample);
  for (const SampleRow &r : kRows)
    out.push_back("insert into url values (" + urlstat::literalOrNull(r.url) + ", " +
                  std::to_string(r.amount) + ", " + std::to_string(r.cache) + ", " +
                  std::to_string(r.fId) + ", " + urlstat::literalOrNull(r.time) + ", " +
                  urlstat::literalOrNull(r.expires) + ", " + urlstat::literalOrNull(r.html) + ", 0)");
  return out;
}

namespace {

// urlDB, unless it exists: the url schema, or with rows the sample's url
// table and its rows.
bool buildUrlDatabase(bool sample) {
  const char *what = sample ? "sample database" : "database";
  if (!makeDirectory(settings.dbDir, true)) {
    logLine(nullptr, "can't create db_dir %s", settings.dbDir.c_str());
    return false;
  }
  std::string path = databasePath("urlDB");
  if (targetExists(path)) {
    logLine(nullptr, "%s urlDB exists; left as it is", what);
    return true;
  }
  // Built under another name and renamed when complete, so that an
  // interrupted start never leaves half a database behind.
  std::string tmp = settings.dbDir + "/.urlDB.building";
  removeFile(tmp);
  sqlite3 *db = nullptr;
  bool ok = sqlite3_open_v2(tmp.c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) == SQLITE_OK;
  ClientConn builder; // the server's own statements, on the new file
  builder.db = db;
  std::string why;
  ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  // A URL of the length that browsers and servers take (8192 bytes), and
  // a page as long as a request may carry; and the case-blind unique index.
  ok = ok && runDefinitions(&builder,
                            sample ? tableStatements(kSample) : schemaStatements(),
                            &why);
  if (ok && sample) {
    Statement st(db, "INSERT INTO url VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    ok = st.ok();
    for (const SampleRow &r : kRows) {
      if (!ok) break;
      st.bindStaticText(1, r.url);
      st.bindInt64(2, r.amount);
      st.bindInt64(3, r.cache);
      st.bindInt64(4, r.fId);
      bindOptional(st, 5, r.time);
      bindOptional(st, 6, r.expires);
      bindOptional(st, 7, r.html);
      st.bindInt64(8, 0);
      ok = st.step() == SQLITE_DONE;
      st.reset();
    }
  }
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok)
    logLine(nullptr, "can't create %s: %s", what,
            !why.empty() ? why.c_str() : db ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_close(db);
  if (ok && !renameFile(tmp, path)) {
    logLine(nullptr, "can't create %s %s", what, path.c_str());
    ok = false;
  }
  if (!ok) {
    removeFile(tmp);
    return false;
  }
  if (sample)
    logLine(nullptr, "created sample database urlDB (%zu rows)",
            sizeof kRows / sizeof kRows[0]);
  else
    logLine(nullptr, "created database urlDB with the url schema");
  return true;
}

} // namespace

bool initSampleDatabase() { return buildUrlDatabase(true); }

bool initSchemaDatabase() { return buildUrlDatabase(false); }
