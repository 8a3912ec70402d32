// The translation of the aggregate and set forms: sum, count, min and max,
// group by (with collate nocase), an aggregate in order by, in lists,
// between, collate nocase in a condition, and what of them is refused.
#include "sqlite_render.h"
#include "sqlparse.h"

#include <gtest/gtest.h>

namespace {

// Runs statements with aggregates, group by, in lists, between and collate nocase through
// translateStatement. The first test goes through a table: an accepted statement is rendered by
// renderSqlite and compared with the exact SQLite text, and a refused one must give a reason that
// starts as expected. The second test translates one statement that joins most of these forms and
// looks at what the Translation records beside the text: result names, aggregates, grouping and
// the comparisons tied to their bound values.
struct Case {
  const char *in;
  const char *sql; // the SQLite text, or the start of the reason when ok is
                   // false
  bool ok;
  // How many values are bound. Literals leave the text as ?, and so does the number after limit:
  // "limit 10" alone counts 1. Refused cases put 0, which is not looked at.
  size_t params;
};

TEST(TranslateAggregates, FormsAndRefusals) {
  // Grouping by a collate nocase puts 'X' and 'x' in one group, so the plain column is selected as
  // min("a"), which settles which spelling comes out. Beside an aggregate or a group by, a plain
  // column must itself be grouped. t.a and a are the same column when t is the only table, but x.a
  // is not t.a.
  const Case cases[] = {
      {"select count(*) from t", "SELECT count(*) FROM \"t\"", true, 0},
      {"select sum(n), min(d), max(d), count(d) from t where d >= '2024-01-01'",
       "SELECT sum(\"n\"), min(\"d\"), max(\"d\"), count(\"d\") FROM \"t\" WHERE "
       "\"d\" >= ?",
       true, 1},
      {"select SUM(t.n) from t", "SELECT sum(\"t\".\"n\") FROM \"t\"", true, 0},
      {"select a, sum(n) from t group by a order by sum(n) desc, a limit 10",
       "SELECT \"a\", sum(\"n\") FROM \"t\" GROUP BY \"a\" ORDER BY sum(\"n\") "
       "DESC, \"a\" LIMIT ?",
       true, 1},
      {"select a, count(*) from t where d between '2024-01-01' and '2024-01-31' "
       "group by a collate nocase",
       "SELECT min(\"a\"), count(*) FROM \"t\" WHERE \"d\" BETWEEN ? AND ? GROUP BY "
       "\"a\" COLLATE NOCASE",
       true, 2},
      {"select a from t group by a, b", "SELECT \"a\" FROM \"t\" GROUP BY \"a\", \"b\"",
       true, 0},
      {"select a from t order by count(*)",
       "Field 'a' must be in the group by", false, 0},
      {"select t.a, sum(n) from t group by a",
       "SELECT \"t\".\"a\", sum(\"n\") FROM \"t\" GROUP BY \"a\"", true, 0},
      {"select a from t where n in (1, -2, 3.5)",
       "SELECT \"a\" FROM \"t\" WHERE \"n\" IN (?, ?, ?)", true, 3},
      {"select a from t where a not in ('x') and n not between 1 and 2",
       "SELECT \"a\" FROM \"t\" WHERE \"a\" NOT IN (?) AND \"n\" NOT BETWEEN ? AND ?",
       true, 3},
      {"select a from t where a collate nocase in ('X', 'y') or a collate nocase = 'z'",
       "SELECT \"a\" FROM \"t\" WHERE \"a\" COLLATE NOCASE IN (?, ?) OR \"a\" "
       "COLLATE NOCASE = ?",
       true, 3},
      {"select a from t where a collate nocase between 'a' and 'b' and b < c",
       "SELECT \"a\" FROM \"t\" WHERE \"a\" COLLATE NOCASE BETWEEN ? AND ? AND "
       "\"b\" < \"c\"",
       true, 2},
      // The words of these forms are names elsewhere.
      {"select sum, count, min, max, group, between, collate from in",
       "SELECT \"sum\", \"count\", \"min\", \"max\", \"group\", \"between\", "
       "\"collate\" FROM \"in\"",
       true, 0},
      {"select count from t where count in (1) group by count",
       "SELECT \"count\" FROM \"t\" WHERE \"count\" IN (?) GROUP BY \"count\"", true, 1},
      // Refused.
      {"select a, sum(n) from t", "Field 'a' must be in the group by", false, 0},
      {"select a, b from t group by a", "Field 'b' must be in the group by", false, 0},
      {"select a from t group by a order by b", "Field 'b' must be in the group by",
       false, 0},
      {"select x.a, sum(n) from t, x group by t.a", "Field 'a' must be in the group by",
       false, 0},
      {"select * from t group by a", "'*' does not go with", false, 0},
      {"select * from t order by max(a)", "'*' does not go with", false, 0},
      {"select sum(*) from t", "Syntax error near '*)'", false, 0},
      {"select sum(n + 1) from t", "Syntax error near '+'", false, 0},
      {"select sum(n from t", "Syntax error near 'from'", false, 0},
      {"select avg(n) from t", "Syntax error near '(n)'", false, 0},
      {"select count(*) from t group by", "Syntax error at end", false, 0},
      {"select a from t where a in ()", "Syntax error near ')'", false, 0},
      {"select a from t where a in (b)", "Syntax error near 'b)'", false, 0},
      {"select a from t where a in (NULL)", "NULL in 'in' or 'between'", false, 0},
      {"select a from t where a between 1", "Syntax error at end", false, 0},
      {"select a from t where a between 1 or 2", "Syntax error near 'or'", false, 0},
      {"select a from t where a collate binary = 'x'", "Unknown collation", false, 0},
      {"select a from t where a collate nocase clike 'x'", "collate nocase goes with",
       false, 0},
      {"select a from t where a collate nocase is null", "collate nocase goes with",
       false, 0},
      {"select a from t group by a collate", "Unknown collation", false, 0},
  };
  for (const Case &c : cases) {
    sqlx::Translation tr;
    std::string err;
    bool ok = sqlx::translateStatement(c.in, &tr, &err);
    // A wrong outcome ends the test here, because the checks below read either the reason or the
    // translation, depending on ok.
    ASSERT_EQ(ok, c.ok) << c.in << ": " << err;
    if (!ok) {
      // rfind with position 0 can only match at the very start, so this tests for a prefix and
      // returns 0 when it fits.
      EXPECT_EQ(err.rfind(c.sql, 0), 0u) << c.in << ": " << err;
      continue;
    }
    EXPECT_EQ(renderSqlite(tr), c.sql) << c.in;
    EXPECT_EQ(tr.params.size(), c.params) << c.in;
    // assignedColumn runs parallel to params, with one entry for each bound value even in a
    // select, which assigns nothing.
    EXPECT_EQ(tr.assignedColumn.size(), tr.params.size()) << c.in;
  }
}

TEST(TranslateAggregates, RecordsWhatTheEngineChecks) {
  sqlx::Translation tr;
  std::string err;
  ASSERT_TRUE(sqlx::translateStatement(
      "select url_name, sum(visits), max(day) from url_day where url_name "
      "collate nocase in ('a', 'B') and day between '2024-01-01' and '2024-01-31' "
      "group by url_name collate nocase order by count(*) desc",
      &tr, &err))
      << err;
  // An aggregate without a name of its own is called by its text, as in sum(visits).
  EXPECT_EQ(tr.selectNames,
            (std::vector<std::string>{"url_name", "sum(visits)", "max(day)"}));
  // Three, although only two are selected: the count(*) in order by is recorded as well.
  ASSERT_EQ(tr.aggregates.size(), 3u);
  EXPECT_EQ(tr.aggregates[0].function, "sum");
  EXPECT_EQ(tr.aggregates[0].column.name, "visits");
  // Result columns count from 0 and include plain ones: url_name is 0, sum(visits) 1 and max(day)
  // 2.
  EXPECT_EQ(tr.aggregates[0].resultColumn, 1);
  EXPECT_EQ(tr.aggregates[1].function, "max");
  EXPECT_EQ(tr.aggregates[1].resultColumn, 2);
  EXPECT_EQ(tr.aggregates[2].function, "count");
  // The * of count(*) is recorded as an empty column name.
  EXPECT_EQ(tr.aggregates[2].column.name, "");
  // -1 marks an aggregate that is used for sorting but is not among the selected columns.
  EXPECT_EQ(tr.aggregates[2].resultColumn, -1);
  ASSERT_EQ(tr.groupBy.size(), 1u);
  EXPECT_EQ(tr.groupBy[0].column.name, "url_name");
  EXPECT_TRUE(tr.groupBy[0].nocase);
  // Each literal of the in list and the between is compared with its
  // column, so that the engine checks it against the column's type.
  ASSERT_EQ(tr.comparisons.size(), 4u);
  // Values are numbered in the order they are written: 0 and 1 are 'a' and 'B' from the in list, 2
  // and 3 the two dates of the between. Only the in list carries collate nocase.
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(tr.comparisons[i].column.name, i < 2 ? "url_name" : "day");
    EXPECT_EQ(tr.comparisons[i].param, (int)i);
    EXPECT_EQ(tr.comparisons[i].nocase, i < 2);
  }
  ASSERT_EQ(tr.params.size(), 4u);
  // The value stays 'B' as written; ignoring case is left to the comparison and does not change
  // what is bound.
  EXPECT_EQ(tr.params[1].s, "B");
  EXPECT_EQ(tr.params[3].s, "2024-01-31");
}

} // namespace
