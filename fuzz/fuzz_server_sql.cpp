// urlstatd's SQL parser and binder: the input is one statement of the
// dialect (translateStatement, then bindStatement against a fixed
// catalog), and, cut in two at its middle, a text and a pattern for
// patternMatch, case-sensitive and case-blind.
//
// What the SQLite text promises, checked on every statement parsed:
//   - no literal: outside the double quotes of a name there is neither a
//     single quote nor a digit, every value being a placeholder;
//   - every placeholder has its value: the text holds one row's
//     placeholders, which the engine runs once per row of an insert, and
//     then those every row shares (an upsert's assignments), so the
//     values are (rows - 1) * values per row more than the placeholders;
//   - a refusal always has its reason, from the parser and the binder;
//   - a bound select describes one field per result column.
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sql_catalog.h"
#include "sqlparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  std::string statement(text, size);
  sqlx::Translation out;
  std::string error;
  if (sqlx::translateStatement(statement, &out, &error)) {
    size_t marks = 0;
    bool quoted = false;
    for (char c : out.sql) {
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == '\'' || isdigit((unsigned char)c))) {
        __builtin_trap(); // a literal in the text
      } else if (!quoted && c == '?') {
        marks++;
      }
    }
    size_t rowValues = out.kind == sqlx::StmtKind::Insert
                           ? (out.rowCount - 1) * out.rowParams
                           : 0;
    if (marks + rowValues != out.params.size()) __builtin_trap();
    size_t values = out.params.size();
    FuzzCatalog cat;
    sqlx::Bound bound;
    sqlx::Translation tr = out;
    std::string reason = sqlx::bindStatement(cat, tr, &bound);
    if (reason.empty()) {
      if (bound.values.size() != values) __builtin_trap();
      if (out.kind == sqlx::StmtKind::Select && !out.selectColumns.empty() &&
          bound.fields.size() != out.selectColumns.size())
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
