// The dialect parsed into its tree and rendered as SQLite text with bound
// values.
#include "sqlite_render.h"
#include "sqlparse.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Covers the whole way of a statement: translateStatement parses the dialect into a Translation,
// renderSqlite writes that as SQLite text, and the values go beside it as parameters, which
// paramsText prints in one line so that a table can hold them. Other tests read the Translation's
// own records, which the type checks need, and make sure that a refused statement gives its reason
// and leaves nothing behind. The nesting of conditions is tried on both sides of its limit. The
// last two tests call the pattern matcher directly, with and without a deadline.
std::string paramsText(const sqlx::Translation &tr) {
  std::string out;
  for (const sqlx::Param &p : tr.params) {
    // An empty out means that no value came before, since each kind adds at least one character.
    if (!out.empty()) out += ",";
    switch (p.kind) {
    case sqlx::Param::Int: out += "i" + std::to_string(p.i); break;
    // std::to_string prints a double with six decimals, so 2.5 appears in the tables as r2.500000.
    case sqlx::Param::Real: out += "r" + std::to_string(p.r); break;
    // The brackets keep an empty text, t[], apart from null, and show blanks at either end.
    case sqlx::Param::Text: out += "t[" + p.s + "]"; break;
    case sqlx::Param::Null: out += "null"; break;
    }
  }
  return out;
}

// An accepted statement, the exact SQLite text it must give, and its bound values in the form
// paramsText prints.
struct Good {
  const char *in;
  const char *sql;
  const char *params;
};

TEST(Translate, APatternWithANulByteIsMatchedAsAPattern) {
  sqlx::Translation tr;
  std::string err;
  // The length is given because the literal holds a NUL byte, at which a plain conversion would
  // stop; the 35 bytes end with the closing quote.
  std::string in("select a from t where a clike 'a\0b'", 35);
  ASSERT_TRUE(sqlx::translateStatement(in, &tr, &err)) << err;
  // The pattern has no wildcard and would otherwise become a comparison with = and COLLATE NOCASE.
  // The NUL byte keeps it with msql_clike.
  EXPECT_EQ(renderSqlite(tr), "SELECT \"a\" FROM \"t\" WHERE msql_clike(\"a\", ?)");
  EXPECT_EQ(paramsText(tr), std::string("t[a\0b]", 6));
}

TEST(Translate, StatementsOfTheDialect) {
  // Backslashes in a pattern are taken away twice, first by the text literal and then by the
  // pattern: x\\%y\\_ in the statement is the pattern x\%y\_, which matches only x%y_. Comparing
  // with null by = or != turns into IS NULL or IS NOT NULL, since in SQL a comparison with null is
  // never true. Dates and times become TEXT and money INTEGER, as a STRICT table takes only
  // SQLite's own types.
  const Good cases[] = {
      {"select url_name, amount, cache, f_id, url_time, url_expires from url "
       "order by amount desc",
       "SELECT \"url_name\", \"amount\", \"cache\", \"f_id\", \"url_time\", "
       "\"url_expires\" FROM \"url\" ORDER BY \"amount\" DESC",
       ""},
      {"select * from url where f_id <> 0 order by amount desc",
       "SELECT * FROM \"url\" WHERE \"f_id\" <> ? ORDER BY \"amount\" DESC",
       "i0"},
      {"insert into url(url_name, amount, cache, f_id) Values('a\\'b', 1,10,1)",
       "INSERT INTO \"url\" (\"url_name\", \"amount\", \"cache\", \"f_id\") "
       "VALUES (?, ?, ?, ?)",
       "t[a'b],i1,i10,i1"},
      {"update url set amount= 4 where url_name clike 'x%'",
       "UPDATE \"url\" SET \"amount\" = ? WHERE msql_clike(\"url_name\", ?)",
       "i4,t[x%]"},
      {"update url set f_html = ' ' where control_number <> 1234",
       "UPDATE \"url\" SET \"f_html\" = ? WHERE \"control_number\" <> ?",
       "t[ ],i1234"},
      // A pattern that matches one text only is compared as that text, so
      // that an index finds it (case-blind for clike).
      {"select f_html from url where url_name clike 'u' and f_id = 1",
       "SELECT \"f_html\" FROM \"url\" WHERE (\"url_name\" = ? COLLATE NOCASE) "
       "AND \"f_id\" = ?",
       "t[u],i1"},
      {"update url set f_id = 0 where url_expires < '2026-12-22 10:00:00' and "
       "url_name clike 'u'",
       "UPDATE \"url\" SET \"f_id\" = ? WHERE \"url_expires\" < ? AND "
       "(\"url_name\" = ? COLLATE NOCASE)",
       "i0,t[2026-12-22 10:00:00],t[u]"},
      // Its escapes are taken away; a backslash at the end stands for itself.
      {"select a from t where a clike 'x\\\\%y\\\\_\\\\\\\\z\\\\'",
       "SELECT \"a\" FROM \"t\" WHERE (\"a\" = ? COLLATE NOCASE)",
       "t[x%y_\\z\\]"},
      {"select a from t where a like 'Ab' or not a clike 'cD' or b not like ''",
       "SELECT \"a\" FROM \"t\" WHERE (\"a\" = ?) OR NOT (\"a\" = ? COLLATE "
       "NOCASE) OR NOT (\"b\" = ?)",
       "t[Ab],t[cD],t[]"},
      // With a wildcard, or a NUL byte, the pattern is matched as one.
      {"select a from t where a clike 'a\\\\%%'",
       "SELECT \"a\" FROM \"t\" WHERE msql_clike(\"a\", ?)", "t[a\\%%]"},
      // Grouping, negation and the other comparisons.
      {"SELECT a FROM t WHERE NOT (a >= -5 OR b <= 2.5) AND c IS NOT NULL",
       "SELECT \"a\" FROM \"t\" WHERE NOT (\"a\" >= ? OR \"b\" <= ?) AND \"c\" "
       "IS NOT NULL",
       "i-5,r2.500000"},
      {"select a from t where a not like 'x_' or b not clike '%' or c is null",
       "SELECT \"a\" FROM \"t\" WHERE NOT msql_like(\"a\", ?) OR NOT "
       "msql_clike(\"b\", ?) OR \"c\" IS NULL",
       "t[x_],t[%]"},
      {"select a from t where a = null or b != null",
       "SELECT \"a\" FROM \"t\" WHERE \"a\" IS NULL OR \"b\" IS NOT NULL", ""},
      {"select t.a, b from t, u where t.a = u.a order by a asc, b limit 3;",
       "SELECT \"t\".\"a\", \"b\" FROM \"t\", \"u\" WHERE \"t\".\"a\" = "
       "\"u\".\"a\" ORDER BY \"a\" ASC, \"b\" LIMIT ?",
       "i3"},
      {"delete from t where a > 1", "DELETE FROM \"t\" WHERE \"a\" > ?", "i1"},
      {"delete from t", "DELETE FROM \"t\"", ""},
      {"insert into t values (NULL, -1.5, '')",
       "INSERT INTO \"t\" VALUES (?, ?, ?)", "null,r-1.500000,t[]"},
      {"create table t (a int not null, b uint, c char(10), d text(500), e "
       "real, f date, g time, h money)",
       "CREATE TABLE \"t\" (\"a\" INTEGER NOT NULL, \"b\" INTEGER, \"c\" TEXT, "
       "\"d\" TEXT, \"e\" REAL, \"f\" TEXT, \"g\" TEXT, \"h\" INTEGER) STRICT",
       ""},
      {"create unique index ti on t (a, b)",
       "CREATE UNIQUE INDEX \"ti\" ON \"t\" (\"a\", \"b\")", ""},
      {"create index ti on t (a)", "CREATE INDEX \"ti\" ON \"t\" (\"a\")", ""},
      {"drop index ti from t", "DROP INDEX \"ti\"", ""},
      {"drop table t", "DROP TABLE \"t\"", ""},
      // Quotes and backslashes inside texts become bound values whole.
      {"select a from t where a = 'it\\'s \\\\ \"x\"; drop table t'",
       "SELECT \"a\" FROM \"t\" WHERE \"a\" = ?", "t[it's \\ \"x\"; drop table t]"},
  };
  for (const Good &c : cases) {
    sqlx::Translation tr;
    std::string err;
    // The statement must translate before its text and values can be compared, so a refusal ends
    // the test.
    ASSERT_TRUE(sqlx::translateStatement(c.in, &tr, &err)) << c.in << ": " << err;
    EXPECT_EQ(renderSqlite(tr), c.sql) << c.in;
    EXPECT_EQ(paramsText(tr), c.params) << c.in;
  }
}

// What the engine needs to check values against the columns' types.
TEST(Translate, RecordsWhatTheTypeChecksNeed) {
  sqlx::Translation tr;
  std::string err;
  ASSERT_TRUE(sqlx::translateStatement(
      "select * from a, b where a.x = 5 and y like 'p%' and x < b.z and "
      "w is null and v = null order by x, b.y desc",
      &tr, &err))
      << err;
  EXPECT_EQ(tr.tables, (std::vector<std::string>{"a", "b"}));
  // is null and = null compare with nothing, and name a column all the same.
  ASSERT_EQ(tr.comparisons.size(), 5u);
  EXPECT_EQ(tr.comparisons[3].column.name, "w");
  EXPECT_EQ(tr.comparisons[3].param, -1);
  EXPECT_EQ(tr.comparisons[4].column.name, "v");
  const sqlx::Comparison &eq = tr.comparisons[0];
  EXPECT_EQ(eq.column.table, "a");
  EXPECT_EQ(eq.column.name, "x");
  // param is the index into tr.params of the value compared with, so 5 is value 0 and 'p%' value
  // 1.
  EXPECT_EQ(eq.param, 0);
  EXPECT_FALSE(eq.pattern);
  // An empty other name means that the column is compared with a value and not with a second
  // column.
  EXPECT_TRUE(eq.other.name.empty());
  const sqlx::Comparison &like = tr.comparisons[1];
  EXPECT_EQ(like.column.name, "y");
  EXPECT_EQ(like.param, 1);
  EXPECT_TRUE(like.pattern);
  const sqlx::Comparison &pair = tr.comparisons[2];
  // Two columns are compared here, so there is no value and param is -1; the right-hand column is
  // in other.
  EXPECT_EQ(pair.param, -1);
  EXPECT_EQ(pair.column.name, "x");
  EXPECT_EQ(pair.other.table, "b");
  EXPECT_EQ(pair.other.name, "z");
  // The where clause's tree: each test names its comparisons.
  ASSERT_TRUE(tr.hasWhere);
  // The four ands make one node with five parts, not a chain of nested pairs.
  ASSERT_EQ(tr.where.kind, sqlx::Condition::And);
  ASSERT_EQ(tr.where.parts.size(), 5u);
  const sqlx::Condition &less = tr.where.parts[2];
  EXPECT_EQ(less.kind, sqlx::Condition::Compare);
  EXPECT_EQ(less.op, "<");
  // first and count mark a run in tr.comparisons: x < b.z is the one entry at index 2.
  EXPECT_EQ(less.first, 2u);
  EXPECT_EQ(less.count, 1u);
  EXPECT_EQ(tr.where.parts[1].kind, sqlx::Condition::Like);
  EXPECT_EQ(tr.where.parts[3].kind, sqlx::Condition::IsNull);
  // v = null is stored as the same kind of test as w is null.
  EXPECT_EQ(tr.where.parts[4].kind, sqlx::Condition::IsNull);
  ASSERT_EQ(tr.orderBy.size(), 2u);
  // A column written without its table leaves the table empty; the parser does not fill it in.
  EXPECT_EQ(tr.orderBy[0].column.table, "");
  EXPECT_EQ(tr.orderBy[0].column.name, "x");
  EXPECT_EQ(tr.orderBy[1].column.table, "b");
  EXPECT_EQ(tr.orderBy[1].direction, sqlx::OrderTerm::Desc);
  // Numbers keep their text, which money reads.
  EXPECT_EQ(tr.params[0].written, "5");

  ASSERT_TRUE(sqlx::translateStatement("insert into p values ('abc', -12.345, NULL)",
                                       &tr, &err));
  // No column list was given, so the values belong to the table's columns by position. The insert
  // after it names its column and is not positional.
  EXPECT_TRUE(tr.positional);
  // The sign and the digits are kept just as written, whatever the number looks like once it is a
  // double.
  EXPECT_EQ(tr.params[1].written, "-12.345");
  ASSERT_TRUE(sqlx::translateStatement("insert into p (a) values (1)", &tr, &err));
  EXPECT_FALSE(tr.positional);

  ASSERT_TRUE(sqlx::translateStatement(
      "create table p (id int not null, d date, n char(131072))", &tr, &err));
  ASSERT_EQ(tr.columns.size(), 3u);
  EXPECT_EQ(tr.columns[0].name, "id");
  EXPECT_EQ(tr.columns[0].type.code, INT_TYPE);
  EXPECT_TRUE(tr.columns[0].notNull);
  EXPECT_EQ(tr.columns[1].type.code, DATE_TYPE);
  // A column allows NULL unless it says not null.
  EXPECT_FALSE(tr.columns[1].notNull);
  EXPECT_EQ(tr.columns[2].type.code, CHAR_TYPE);
  // The length is kept as declared, though the SQLite type is plain TEXT and does not hold it.
  EXPECT_EQ(tr.columns[2].type.length, 131072);
}

TEST(Translate, SelectNamesAndStatementClass) {
  sqlx::Translation tr;
  std::string err;
  ASSERT_TRUE(sqlx::translateStatement("select url.amount, url_name from url",
                                       &tr, &err));
  EXPECT_EQ(tr.kind, sqlx::StmtKind::Select);
  EXPECT_FALSE(tr.writes());
  EXPECT_EQ(tr.table, "url");
  ASSERT_EQ(tr.selectNames.size(), 2u);
  // The result is named by the column alone; the table in url.amount is dropped.
  EXPECT_EQ(tr.selectNames[0], "amount");
  EXPECT_EQ(tr.selectNames[1], "url_name");

  ASSERT_TRUE(sqlx::translateStatement(
      "update url set amount = 3, url_name = 'x' where amount = 2", &tr, &err));
  EXPECT_TRUE(tr.writes());
  // Two assignments and one value in the where clause give three entries, one for each bound
  // value.
  ASSERT_EQ(tr.assignedColumn.size(), 3u);
  EXPECT_EQ(tr.assignedColumn[0], "amount");
  EXPECT_EQ(tr.assignedColumn[1], "url_name");
  EXPECT_EQ(tr.assignedColumn[2], ""); // the where clause assigns nothing
}

struct Bad {
  const char *in;
  const char *error; // expected start of the reason
};

TEST(Translate, RefusedStatements) {
  // One closing semicolon is allowed but a second is refused, as is anything after the first. In
  // 'x\' the backslash takes the quote into the text, which then never ends. Column names are
  // compared without regard to case, and the reason quotes the second spelling: x and then X
  // reports 'X'. 1e400 is beyond the range of a double.
  const Bad cases[] = {
      {"select * form url", "Syntax error near 'form'"},
      {"", "Empty query"},
      {"   ", "Empty query"},
      {"select * from url; drop table url", "Only one statement per request"},
      {"select * from url;;", "Only one statement per request"},
      {"select * from url where a = 'open", "Unterminated text"},
      {"select * from url where a = 'x\\'", "Unterminated text"},
      {"attach database 'x' as y", "Syntax error near 'attach'"},
      {"pragma journal_mode=off", "Syntax error near 'pragma'"},
      {"vacuum into '/tmp/x'", "Syntax error near 'vacuum'"},
      {"select load_extension('x') from url", "Syntax error near '('"},
      {"select * from sqlite_master", "Reserved name 'sqlite_master'"},
      {"select \"a\" from t", "Syntax error near '\"a\"'"},
      {"select a from t where a = b'01'", "Syntax error near ''01''"},
      {"select a from t where a like 5", "Syntax error near '5'"},
      {"select a from t where a = 99999999999999999999", "Number"},
      {"select a from t limit 'x'", "Syntax error near ''x''"},
      {"select select from t", "Syntax error near 'select'"},
      {"select a from t where", "Syntax error at end of statement"},
      {"insert into t (a, b) values (1)", "Wrong number of values"},
      {"create table t (a blob)", "Unknown type 'blob'"},
      {"create table t (a char(0))", "Bad length"},
      {"create table t (a text(131073))", "Bad length 131073 for text: from 1 to 131072"},
      {"create table t (a char(9999999))", "Bad length"},
      {"insert into t (x, y, x) values (7, 8, 9)", "Field 'x' is named twice"},
      {"insert into t (x, X) values (7, 8)", "Field 'X' is named twice"},
      {"update t set x = 5, x = 6", "Field 'x' is named twice"},
      {"update t set x = 5, y = 1, X = 6 where x = 1", "Field 'X' is named twice"},
      {"insert into t (r) values (1e400)", "Number '1e400' out of range"},
      {"select a from t where r < -1e400", "Number '-1e400' out of range"},
      {"update t set a = b", "Syntax error near 'b'"},
      {"select a from t -- comment", "Syntax error near '--'"},
      {"select a from t /* x */", "Syntax error near '/*'"},
  };
  for (const Bad &c : cases) {
    sqlx::Translation tr;
    std::string err;
    EXPECT_FALSE(sqlx::translateStatement(c.in, &tr, &err)) << c.in;
    // Only the start of the reason is compared, so the table can leave out what follows.
    EXPECT_EQ(err.compare(0, strlen(c.error), c.error), 0)
        << c.in << " gave: " << err;
    // Nothing of a refused statement is left.
    EXPECT_TRUE(tr.tables.empty() && tr.params.empty() && !tr.hasWhere) << c.in;
  }
}

// Conditions nest through recursion, so the depth is capped: a statement
// of the full packet size made of parentheses must be refused, not crash
// the server's thread.
TEST(Translate, NestingOfConditionsIsCapped) {
  // Makes n open parentheses around a single test, so the depth is exactly n.
  auto parens = [](int n) {
    return "select a from t where " + std::string((size_t)n, '(') + "a = 1" +
           std::string((size_t)n, ')');
  };
  auto nots = [](int n) {
    std::string s = "select a from t where ";
    for (int i = 0; i < n; i++) s += "not ";
    return s + "a = 1";
  };
  // Takes turns between not, at even i, and an open parenthesis, at odd i. mixed(64) has 32 of
  // each, which shows that both count towards one limit. The second loop closes only the
  // parentheses.
  auto mixed = [](int n) {
    std::string s = "select a from t where ";
    for (int i = 0; i < n; i++) s += i % 2 ? "(" : "not ";
    s += "a = 1";
    for (int i = 0; i < n; i++) if (i % 2) s += ")";
    return s;
  };
  // Each group is only two deep, but 500 of them would pass the limit if the depth were not taken
  // back after a group.
  auto siblings = [](int n) {
    std::string s = "select a from t where (a = 0)";
    for (int i = 0; i < n; i++) s += " or (not a = 1)";
    return s;
  };
  // 64 levels are accepted and 65 refused, for each way of nesting. The last two statements are
  // over 100,000 bytes long and must end in the same refusal.
  struct {
    std::string sql;
    bool ok;
  } cases[] = {
      {parens(64), true},      {parens(65), false},
      {nots(64), true},        {nots(65), false},
      {mixed(64), true},       {mixed(65), false},
      {siblings(500), true}, // depth comes back down after each group
      {parens(65000), false},  {nots(30000), false},
  };
  for (const auto &c : cases) {
    sqlx::Translation tr;
    std::string err;
    bool ok = sqlx::translateStatement(c.sql, &tr, &err);
    // The message shows the first 60 characters and the size, as a statement may be very long.
    EXPECT_EQ(ok, c.ok) << c.sql.substr(0, 60) << "... (" << c.sql.size()
                        << " bytes): " << err;
    if (!c.ok) {
      // 30 is the length of the expected text, so only the start of the reason is compared.
      EXPECT_EQ(err.compare(0, 30, "Condition nested too deeply: a"), 0) << err;
    }
  }
}

// A text and a pattern, whether case is ignored, and whether the pattern must fit the whole text.
struct Match {
  const char *text, *pattern;
  bool caseBlind, expected;
};

TEST(PatternMatch, WildcardsAndCase) {
  // The pattern has to cover the whole text: ab does not match abc. % takes any run of bytes, even
  // none, and _ exactly one. a%20b matches a%2520b because the wildcard takes "%25" and leaves
  // "20b"; with \% the percent sign must be followed at once by 20b, and the match fails. The long
  // row of a's with eight wildcards would take a matcher that tries each split a very long time.
  const Match cases[] = {
      {"http://www.dr.dk/", "http://www.dr.dk/", false, true},
      {"http://www.DR.dk/", "http://www.dr.dk/", false, false},
      {"http://www.DR.dk/", "http://www.dr.dk/", true, true},
      {"abc", "a%", false, true},
      {"abc", "%c", false, true},
      {"abc", "%b%", false, true},
      {"abc", "a_c", false, true},
      {"ac", "a_c", false, false},
      {"abc", "ab", false, false},
      {"ab", "abc", false, false},
      {"", "%", false, true},
      {"", "", false, true},
      {"", "_", false, false},
      {"aXbXc", "a%b%c", false, true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "%a%a%a%a%a%a%a%a%c", false, false},
      {"mississippi", "%iss%pi", false, true},
      {"50%", "50%", false, true},
      {"\xc3\x86", "\xc3\xa6", true, false}, // only ASCII letters fold
      // A backslash makes the next byte literal.
      {"50%", "50\\%", false, true},
      {"500", "50\\%", false, false},
      {"50", "50\\%", false, false},
      {"a_b", "a\\_b", false, true},
      {"aXb", "a\\_b", false, false},
      {"a\\b", "a\\\\b", false, true},
      {"ab", "a\\\\b", false, false},
      {"ab", "a\\b", false, true}, // an escaped ordinary byte is itself
      {"A%B", "a\\%b", true, true},
      {"a%20b", "a\\%20b", true, true},
      {"a%2520b", "a\\%20b", true, false},
      {"a%2520b", "a%20b", true, true}, // unescaped, % is a wildcard
      {"x\\", "x\\", false, true},      // a backslash at the end is itself
      {"x", "x\\", false, false},
      {"x%y%", "%\\%", false, true},
      {"x%y", "%\\%", false, false},
      {"%%", "\\%%", false, true},
      {"%abc", "\\%%c", false, true},
      {"abc", "\\%%c", false, false},
  };
  // Lengths are passed along with the pointers, so the matcher does not depend on a closing NUL
  // byte.
  for (const Match &m : cases)
    EXPECT_EQ(sqlx::patternMatch(m.text, strlen(m.text), m.pattern,
                                 strlen(m.pattern), m.caseBlind),
              m.expected)
        << m.text << " vs " << m.pattern;
}

// A long text against a pattern that fails only at its end costs
// len(text) * len(pattern) steps; with a deadline the matcher gives up.
TEST(PatternMatch, GivesUpAtItsDeadline) {
  std::string text(20000, 'a');
  // The text has no b, so from each starting place the pattern fits up to 10,000 a's before it
  // fails: about 20,000 times 10,000 steps.
  std::string pattern = "%" + std::string(10000, 'a') + "b";
  // The deadline has passed before the call, so the long match must give up the first time it
  // looks at the clock, however fast the machine is.
  auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(sqlx::patternMatchUntil(text.data(), text.size(), pattern.data(),
                                    pattern.size(), false, past),
            sqlx::MatchResult::TimedOut);
  // Short work ends before the first look at the clock.
  EXPECT_EQ(sqlx::patternMatchUntil("abc", 3, "a%", 2, false, past),
            sqlx::MatchResult::Match);
  // The short calls must give a true answer in spite of the passed deadline, for a match and for a
  // failure alike.
  EXPECT_EQ(sqlx::patternMatchUntil("abc", 3, "b%", 2, false, past),
            sqlx::MatchResult::NoMatch);
  auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  // About 20,000 times 100 steps, some two million, with an hour to spare: the matcher must finish
  // and say NoMatch, not TimedOut.
  std::string shorter = "%" + std::string(100, 'a') + "b";
  EXPECT_EQ(sqlx::patternMatchUntil(text.data(), text.size(), shorter.data(),
                                    shorter.size(), false, later),
            sqlx::MatchResult::NoMatch);
}

} // namespace
