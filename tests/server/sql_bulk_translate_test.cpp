// The translation of the bulk and transaction forms: several rows, the
// upsert clause, arithmetic, greatest(), collate nocase, begin/commit/
// rollback, and what of them is refused.
#include "sqlite_render.h"
#include "sqlparse.h"

#include <gtest/gtest.h>

namespace {

// Checks the forms that write many rows or compute on a column, and the statements that control a
// transaction. A table of statements is translated and compared as SQLite text with counts of rows
// and bound values, or as the start of a refusal. Two further tests look into the Translation:
// which column each bound value is meant for, where the bounds of an arithmetic begin, how begin,
// commit and rollback are classed, and whether the texts of a 600-row insert come out decoded and
// in order.
struct Case {
  const char *in;
  const char *sql;     // the SQLite text, or the start of the reason when
                       // ok is false
  bool ok;
  // The text of an insert holds the placeholders of one row only, so the number of rows and the
  // values per row are recorded apart from it. Statements that are not inserts count as one row.
  size_t rows, perRow, params;
};

TEST(TranslateBulk, FormsAndRefusals) {
  // The upsert of two rows binds 6 values: 2 rows of 2, and 2 more for msql_add. An update with n
  // + 5 and m - 2 binds 3 for each sum and 1 for its where clause, 7 in all. greatest(w, 'q')
  // binds 'q' twice, as the CASE names it twice.
  const Case cases[] = {
      {"insert into t (a, b) values (1, 'x'), (2, 'y'), (3, NULL)",
       "INSERT INTO \"t\" (\"a\", \"b\") VALUES (?, ?)", true, 3, 2, 6},
      {"insert into t (a) values (1) on conflict (a) do nothing",
       "INSERT INTO \"t\" (\"a\") VALUES (?) ON CONFLICT (\"a\") DO NOTHING", true, 1, 1, 1},
      {"insert into t (a, n) values ('k', 2), ('l', 3) on conflict (a) do update set "
       "n = n + excluded.n",
       "INSERT INTO \"t\" (\"a\", \"n\") VALUES (?, ?) ON CONFLICT (\"a\") DO UPDATE SET "
       "\"n\" = msql_add(\"n\", excluded.\"n\", ?, ?)",
       true, 2, 2, 6},
      {"insert into t (a, w) values ('k', 'x') on conflict (a) do update set "
       "w = greatest(w, excluded.w)",
       "INSERT INTO \"t\" (\"a\", \"w\") VALUES (?, ?) ON CONFLICT (\"a\") DO UPDATE SET "
       "\"w\" = CASE WHEN excluded.\"w\" > \"w\" OR \"w\" IS NULL THEN excluded.\"w\" "
       "ELSE \"w\" END",
       true, 1, 2, 2},
      {"update t set n = n + 5, m = m - 2 where a = 'x'",
       "UPDATE \"t\" SET \"n\" = msql_add(\"n\", ?, ?, ?), \"m\" = msql_add(\"m\", ?, ?, ?) "
       "WHERE \"a\" = ?",
       true, 1, 0, 7},
      {"update t set w = greatest(w, 'q')",
       "UPDATE \"t\" SET \"w\" = CASE WHEN ? > \"w\" OR \"w\" IS NULL THEN ? ELSE \"w\" END",
       true, 1, 0, 2},
      {"create unique index i on t (a collate nocase, b)",
       "CREATE UNIQUE INDEX \"i\" ON \"t\" (\"a\" COLLATE NOCASE, \"b\")", true, 1, 0, 0},
      // Refused.
      {"insert into t (a, b) values (1, 2), (3)", "Wrong number of values", false, 0, 0, 0},
      {"insert into t values (1, 2), (3)", "Wrong number of values in row 2", false, 0, 0, 0},
      {"insert into t (a) values (1) on conflict do nothing", "Syntax error", false, 0, 0, 0},
      {"insert into t (a) values (1) on conflict (a) do update set a = excluded",
       "Syntax error", false, 0, 0, 0},
      {"update t set n = n * 2", "Syntax error", false, 0, 0, 0},
      {"update t set n = n + 1.5", "Only a whole number", false, 0, 0, 0},
      {"update t set n = m + 1", "Syntax error near 'm'", false, 0, 0, 0},
      {"update t set n = n - excluded.n", "Syntax error", false, 0, 0, 0},
      {"update t set n = n + 1, n = n + 2", "", false, 0, 0, 0},
      {"create index i on t (a collate binary)", "Unknown collation", false, 0, 0, 0},
      {"begin; commit", "Only one statement", false, 0, 0, 0},
      {"begin deferred", "Syntax error", false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    sqlx::Translation tr;
    std::string err;
    bool ok = sqlx::translateStatement(c.in, &tr, &err);
    ASSERT_EQ(ok, c.ok) << c.in << ": " << err;
    if (!ok) {
      // An empty expected reason fits any error, so the case that assigns n twice only asks to be
      // refused.
      EXPECT_EQ(err.rfind(c.sql, 0), 0u) << c.in << ": " << err;
      continue;
    }
    EXPECT_EQ(renderSqlite(tr), c.sql) << c.in;
    EXPECT_EQ(tr.rowCount, c.rows) << c.in;
    // The values per row mean something for an insert only; the updates in the table put 0 there.
    if (tr.kind == sqlx::StmtKind::Insert) {
      EXPECT_EQ(tr.rowParams, c.perRow) << c.in;
    }
    EXPECT_EQ(tr.params.size(), c.params) << c.in;
    EXPECT_EQ(tr.assignedColumn.size(), tr.params.size()) << c.in;
  }
}

TEST(TranslateBulk, RowsAssignTheirColumnsAndArithmeticItsBounds) {
  sqlx::Translation tr;
  std::string err;
  ASSERT_TRUE(sqlx::translateStatement(
      "insert into t (a, n) values ('k', 2), ('l', 3) on conflict (a) do update set "
      "n = n + excluded.n, a = 'z'",
      &tr, &err))
      << err;
  // Four entries for the two rows, two empty ones for the bounds of the arithmetic, which go into
  // no column, and one for a = 'z'.
  EXPECT_EQ(tr.assignedColumn,
            (std::vector<std::string>{"a", "n", "a", "n", "", "", "a"}));
  ASSERT_EQ(tr.arithmetic.size(), 1u);
  EXPECT_EQ(tr.arithmetic[0].column, "n");
  // The row values take the places 0 to 3, so the bounds of the arithmetic begin at 4.
  EXPECT_EQ(tr.arithmetic[0].loParam, 4u);
  EXPECT_TRUE(tr.upsert);
  EXPECT_TRUE(tr.writes());

  // The same tr is used again, so the exact counts below also show that nothing of the insert
  // before it is left.
  ASSERT_TRUE(sqlx::translateStatement("update t set n = n - 7", &tr, &err)) << err;
  ASSERT_EQ(tr.params.size(), 3u);
  // A subtraction is bound as the addition of the negated number, so one function serves both; the
  // other two values are the bounds.
  EXPECT_EQ(tr.params[0].i, -7);

  // The word work or transaction may follow, case does not matter, and one closing semicolon is
  // allowed.
  struct { const char *in; sqlx::StmtKind kind; } control[] = {
      {"begin", sqlx::StmtKind::Begin},
      {"BEGIN WORK", sqlx::StmtKind::Begin},
      {"commit transaction;", sqlx::StmtKind::Commit},
      {"rollback", sqlx::StmtKind::Rollback},
  };
  for (const auto &c : control) {
    ASSERT_TRUE(sqlx::translateStatement(c.in, &tr, &err)) << c.in << ": " << err;
    EXPECT_EQ(tr.kind, c.kind) << c.in;
    EXPECT_TRUE(tr.transactionControl());
    // Control statements are a class of their own and do not count as writes.
    EXPECT_FALSE(tr.writes());
  }
  // The words of these forms stay free as names elsewhere.
  EXPECT_TRUE(sqlx::translateStatement(
      "create table conflict (excluded int, greatest int, nothing int, work int)", &tr, &err))
      << err;
}

// A large insert's texts, with and without backslashes, short and past a
// string's inline size, each as written: the decoded ones are kept apart
// from the statement while its many tokens are read.
TEST(TranslateBulk, TheTextsOfManyRowsComeOutAsWritten) {
  // Each pair is a text as written in the statement and as it must be bound. A backslash only
  // makes the next character stand for itself, so \n gives the letter n and no line break.
  const char *const forms[][2] = {
      {"plain", "plain"},
      {"it\\'s", "it's"},
      {"a path past sixteen bytes /x/y/z", "a path past sixteen bytes /x/y/z"},
      {"\\\\ and \\' past sixteen bytes", "\\ and ' past sixteen bytes"},
      {"", ""},
      {"\\n", "n"},
  };
  const size_t kForms = sizeof forms / sizeof forms[0], kRows = 600;
  std::string sql = "insert into t (a, n) values ";
  // The forms take turns and the row number goes in beside them, so a text that lands in the wrong
  // row is noticed. Row 8 uses form 1 and reads ('it\'s', 8).
  for (size_t r = 0; r < kRows; r++)
    sql += std::string(r ? ", " : "") + "('" + forms[r % kForms][0] + "', " +
           std::to_string(r) + ")";
  sql += " on conflict (a) do update set n = n + excluded.n";
  sqlx::Translation tr;
  std::string err;
  ASSERT_TRUE(sqlx::translateStatement(sql, &tr, &err)) << err;
  ASSERT_EQ(tr.rowCount, kRows);
  // Two values for each of the 600 rows and two bounds for the one arithmetic: 1202.
  ASSERT_EQ(tr.params.size(), kRows * 2 + 2);
  // Row r has its text at 2r and its number at 2r + 1: for row 8, params[16] is "it's" and
  // params[17] is 8.
  for (size_t r = 0; r < kRows; r++) {
    EXPECT_EQ(tr.params[r * 2].s, forms[r % kForms][1]) << "row " << r;
    EXPECT_EQ(tr.params[r * 2 + 1].i, (long long)r) << "row " << r;
  }
}

} // namespace
