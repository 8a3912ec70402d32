// urlstatd's SQL parser, binder and SQLite renderer: the input is one
// statement of the dialect (translateStatement, then bindStatement against
// a fixed catalog, then renderSqlite), and, cut in two at its middle, a
// text and a pattern for patternMatch, case-sensitive and case-blind.
//
// What the SQLite text promises, checked on every statement parsed:
//   - no literal outside a parameter: outside the double quotes of a name
//     there is no single quote, and every number is the 100.0 that
//     compares money in units, every value being a placeholder;
//   - every name is quoted: a bare word is one of the SQL words or
//     functions that the rendering uses, never a name of the client's;
//   - every placeholder has its value: the text holds one row's
//     placeholders, which the engine runs once per row of an insert, and
//     then those every row shares (an upsert's assignments), so the
//     values are (rows - 1) * values per row more than the placeholders;
//   - a refusal always has its reason, from the parser and the binder;
//   - a bound select describes one field per result column.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sql_catalog.h"
#include "sql_text.h"
#include "sqlite_render.h"
#include "sqlparse.h"

namespace {

const char *const kWords[] = {
    "SELECT", "DISTINCT", "FROM",    "WHERE",   "AND",     "OR",         "NOT",
    "IS",     "NULL",     "IN",      "BETWEEN", "ORDER",   "BY",         "ASC",
    "DESC",   "LIMIT",    "INSERT",  "INTO",    "VALUES",  "ON",         "CONFLICT",
    "DO",     "NOTHING",  "UPDATE",  "SET",     "DELETE",  "CREATE",     "TABLE",
    "STRICT", "DROP",     "INDEX",   "UNIQUE",  "COLLATE", "NOCASE",     "GROUP",
    "CASE",   "WHEN",     "THEN",    "ELSE",    "END",     "excluded",   "msql_like",
    "msql_clike", "msql_add", "sum", "count",   "min",     "max",        "INTEGER",
    "REAL",   "TEXT"};

// The promises above of sql, with values the statement's.
void checkText(const std::string &sql, const sqlx::Translation &tr, size_t values) {
  size_t marks = 0;
  checkRendered(sql, kWords, [&](const std::string &text, size_t i) -> size_t {
    if (text[i] != '?') return 0;
    marks++;
    return 1;
  });
  size_t rowValues =
      tr.kind == sqlx::StmtKind::Insert ? (tr.rowCount - 1) * tr.rowParams : 0;
  if (marks + rowValues != values) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  std::string statement(text, size);
  sqlx::Translation tr;
  std::string error;
  if (sqlx::translateStatement(statement, &tr, &error)) {
    size_t values = tr.params.size();
    sqlx::Translation parsed = tr;
    FuzzCatalog cat;
    sqlx::Bound bound;
    std::string reason = sqlx::bindStatement(cat, tr, &bound);
    // The tree renders whole whether or not the binder accepts it.
    checkText(renderSqlite(reason.empty() ? tr : parsed), parsed, values);
    if (reason.empty()) {
      if (bound.values.size() != values) __builtin_trap();
      if (tr.kind == sqlx::StmtKind::Select && !tr.selectColumns.empty() &&
          bound.fields.size() != tr.selectColumns.size())
        __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();  // a refusal always has its reason
  }
  size_t half = size / 2;
  sqlx::patternMatch(text, half, text + half, size - half, false);
  sqlx::patternMatch(text, half, text + half, size - half, true);
  return 0;
}
