// urlstatd's PostgreSQL rendering: the input is one statement of the
// dialect, parsed, bound against a fixed catalog (sql_catalog.h) and
// rendered for PostgreSQL (pgx::translate).
//
// What the PostgreSQL text promises, checked on every statement rendered:
//   - no literal outside a parameter: outside the double quotes of a name
//     there is no single quote, and every number is a placeholder's ($1)
//     or the 100.0 that compares money in units;
//   - every name is quoted: a bare word is one of PostgreSQL's keywords
//     or functions that the rendering uses, never a name of the client's;
//   - the placeholders are $1 to $N, N the values of one row and those
//     every row shares.
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "pgsql.h"
#include "sql_catalog.h"
#include "sql_text.h"
#include "sqlparse.h"

namespace {

const char *const kWords[] = {
    "SELECT", "FROM",    "WHERE",  "AND",     "OR",       "NOT",     "IS",     "NULL",
    "IN",     "BETWEEN", "ORDER",  "BY",      "ASC",      "DESC",    "NULLS",  "FIRST",
    "LAST",   "LIMIT",   "INSERT", "INTO",    "VALUES",   "UPDATE",  "SET",    "DELETE",
    "CREATE", "TABLE",   "DROP",   "INDEX",   "UNIQUE",   "ON",      "CONFLICT", "DO",
    "NOTHING", "excluded", "lower", "COLLATE", "LIKE",    "ILIKE",   "sum",    "count",
    "min",    "max",     "GROUP",  "CASE",    "WHEN",     "THEN",    "ELSE",   "END",
    "DISTINCT", "checked_sum", "add", "integer", "bigint", "double", "precision", "text",
    "GENERATED", "ALWAYS", "AS",   "IDENTITY", "PRIMARY", "KEY",     "ESCAPE", "OVER",
    "PARTITION", "row_number", "first_value", "ONLY",  "IF",     "EXISTS", "CASCADE",
    "DEFAULT", "numeric"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string statement(reinterpret_cast<const char *>(data), size);
  sqlx::Translation tr;
  std::string error;
  if (!sqlx::translateStatement(statement, &tr, &error)) return 0;
  if (tr.transactionControl() || tr.kind == sqlx::StmtKind::CreateSequence ||
      tr.kind == sqlx::StmtKind::DropSequence)
    return 0;
  FuzzCatalog cat;
  sqlx::Bound bound;
  if (!sqlx::bindStatement(cat, tr, &bound).empty()) return 0;
  auto columnsOf = [&](const std::string &table) {
    std::vector<std::string> names;
    if (const sqlx::CatalogTable *t = cat.table(table))
      for (const sqlx::CatalogColumn &c : t->columns) names.push_back(c.name);
    return names;
  };
  pgx::Statement st;
  // Every other field of an upsert's conflict taken as case-blind.
  std::vector<bool> blind;
  for (size_t i = 0; i < tr.conflictColumns.size(); i++) blind.push_back(i % 2 == 1);
  // A select rendered as one of one row at most, or not, by the input's
  // length: both forms keep every promise.
  bool oneRow = tr.kind == sqlx::StmtKind::Select && size % 2 == 1;
  if (!pgx::translate(tr, "udb_f", columnsOf, blind,
                      &st, &error, oneRow)) {
    if (error.empty()) __builtin_trap(); // a refusal always has its reason
    return 0;
  }
  const std::string &sql = st.sql;
  size_t rowValues =
      tr.kind == sqlx::StmtKind::Insert ? (tr.rowCount - 1) * tr.rowParams : 0;
  size_t expected = bound.values.size() - rowValues;
  std::vector<bool> seen(expected + 1, false);
  checkRendered(sql, kWords, [&](const std::string &text, size_t i) -> size_t {
    if (text[i] != '$') return 0;
    size_t j = i + 1, k = 0;
    while (j < text.size() && isdigit((unsigned char)text[j]))
      k = k * 10 + (size_t)(text[j++] - '0');
    if (j == i + 1 || k == 0 || k > expected) __builtin_trap();
    seen[k] = true;
    return j - i;
  });
  for (size_t k = 1; k <= expected; k++)
    if (!seen[k]) __builtin_trap(); // a value without its placeholder
  return 0;
}
