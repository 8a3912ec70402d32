// The PostgreSQL translation target (pgsql.h): the dialect's statements as
// PostgreSQL SQL, with every literal a parameter, names folded and
// qualified, and the SQLite engine's behaviour kept where PostgreSQL's
// differs (NULL order, ties, like's escape, clike's ASCII case, c + N).
#include "pgsql.h"
#include "sqlparse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What pg() hands to a test: both SQL forms, the output columns and the parameter counts, copied
// out of a translation that ends with the call. If the dialect step fails, only error is set and
// ok stays false.
struct Out {
  bool ok = false;
  // rowsSql is the second form of an insert of several rows, with one array per field; an insert
  // of one row leaves it empty.
  std::string sql, rowsSql, error;
  std::vector<pgx::OutputColumn> columns;
  // Positions count from 0, while the placeholders in sql count from 1: position 1 is $2.
  std::vector<size_t> likeParams;
  size_t params = 0;
};

// Plays the schema lookup that translate() calls to expand a star. The names of Day come back in
// mixed case, so the expected SQL shows the translator folding them. An empty list means that
// there is no such table.
std::vector<std::string> columnsOf(const std::string &table) {
  if (pgx::folded(table) == "url") return {"url_name", "amount"};
  if (pgx::folded(table) == "Day" || pgx::folded(table) == "day") return {"Url", "Day", "N"};
  return {};
}

// Runs both steps, dialect text to sqlx::Translation and that to PostgreSQL SQL. The "dialect: "
// prefix tells a statement refused by the first step from one refused by pgx::translate.
Out pg(const std::string &dialect, bool oneRow = false) {
  Out o;
  sqlx::Translation tr;
  std::string error;
  if (!sqlx::translateStatement(dialect, &tr, &error)) {
    o.error = "dialect: " + error;
    return o;
  }
  pgx::Statement st;
  // The empty braces are the flags that mark which fields of an "on conflict" are case-blind; here
  // none is.
  o.ok = pgx::translate(tr, "udb_t", columnsOf, {}, &st, &o.error, oneRow);
  o.sql = st.sql;
  o.rowsSql = st.rowsSql;
  o.columns = st.columns;
  o.likeParams = st.likeParams;
  o.params = tr.params.size();
  return o;
}

TEST(PgTranslate, SelectOrdersNullsAndTiesAsSqlite) {
  Out o = pg("select url_name, amount from url where amount > 3 order by amount desc, url_name");
  ASSERT_TRUE(o.ok) << o.error;
  // SQLite takes NULL as smaller than any value, so it comes last in a descending order and first
  // in an ascending one. PostgreSQL's defaults are the reverse, hence the explicit NULLS clauses.
  // The row number at the end settles ties by insertion order.
  EXPECT_EQ(o.sql,
            "SELECT \"url_name\", \"amount\" FROM \"udb_t\".\"url\" WHERE \"amount\" > $1 "
            "ORDER BY \"amount\" DESC NULLS LAST, \"url_name\" ASC NULLS FIRST, "
            "\"url\".\"urlstatd$row\"");
  ASSERT_EQ(o.columns.size(), 2u);
  EXPECT_EQ(o.columns[1].name, "amount");
}

TEST(PgTranslate, AnUnorderedSelectKeepsInsertionOrder) {
  Out o = pg("select * from URL");
  ASSERT_TRUE(o.ok) << o.error;
  // The star is written out column by column because the table also holds "urlstatd$row", which a
  // plain * would return to the client.
  EXPECT_EQ(o.sql, "SELECT \"url\".\"url_name\", \"url\".\"amount\" FROM \"udb_t\".\"url\" "
                   "ORDER BY \"url\".\"urlstatd$row\"");
  ASSERT_EQ(o.columns.size(), 2u);
  // The column reports the table as the statement spelled it, URL, although the SQL uses the
  // folded name.
  EXPECT_EQ(o.columns[0].table, "URL");
  EXPECT_EQ(o.columns[0].name, "url_name");
}

// A select of one row at most (a unique key compared whole) orders nothing
// but what it asks for: one row has no insertion order to keep.
TEST(PgTranslate, ASelectOfOneRowAtMostKeepsNoInsertionOrder) {
  // An order that the statement asks for stays; only the row number added for ties goes away.
  struct Case {
    const char *dialect;
    const char *sql;
  } cases[] = {
      {"select amount from url where url_name = 'x'",
       "SELECT \"amount\" FROM \"udb_t\".\"url\" WHERE \"url_name\" = $1"},
      {"select amount from url where url_name = 'x' order by amount",
       "SELECT \"amount\" FROM \"udb_t\".\"url\" WHERE \"url_name\" = $1 ORDER BY "
       "\"amount\" ASC NULLS FIRST"},
  };
  for (const Case &c : cases) {
    Out o = pg(c.dialect, true);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.sql, c.sql);
    // The same select without the flag still carries the row number, so it is the flag that
    // removes it.
    EXPECT_NE(pg(c.dialect).sql.find("urlstatd$row"), std::string::npos) << c.dialect;
  }
}

TEST(PgTranslate, StarOfSeveralTablesAndTheirTies) {
  Out o = pg("select * from url, Day where url.url_name = Day.Url limit 5");
  ASSERT_TRUE(o.ok) << o.error;
  // Columns and tie-breaking row numbers both follow the order of the from list, and the number
  // after limit becomes a parameter like any other literal.
  EXPECT_EQ(o.sql,
            "SELECT \"url\".\"url_name\", \"url\".\"amount\", \"day\".\"url\", \"day\".\"day\", "
            "\"day\".\"n\" FROM \"udb_t\".\"url\", \"udb_t\".\"day\" WHERE "
            "\"url\".\"url_name\" = \"day\".\"url\" ORDER BY \"url\".\"urlstatd$row\", "
            "\"day\".\"urlstatd$row\" LIMIT $1");
  EXPECT_EQ(o.columns.size(), 5u);
}

TEST(PgTranslate, UnknownTableOfAStar) {
  Out o = pg("select * from nosuch");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, "Unknown table 'nosuch'");
}

TEST(PgTranslate, DistinctGroupsInTheOrderOfTheirFirstRow) {
  Out o = pg("select distinct amount from url");
  ASSERT_TRUE(o.ok) << o.error;
  // PostgreSQL refuses to order a SELECT DISTINCT by something outside its select list, so
  // distinct becomes a GROUP BY, where the smallest row number of each group gives the place of
  // its first row.
  EXPECT_EQ(o.sql, "SELECT \"amount\" FROM \"udb_t\".\"url\" GROUP BY \"amount\" "
                   "ORDER BY min(\"url\".\"urlstatd$row\")");
}

TEST(PgTranslate, LikeAndClike) {
  Out o = pg("select url_name from url where url_name like 'a\\\\%%' or not url_name clike 'B%'");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.sql, "SELECT \"url_name\" FROM \"udb_t\".\"url\" WHERE (\"url_name\" LIKE $1) "
                   "OR NOT (\"url_name\" COLLATE \"C\" ILIKE $2) ORDER BY "
                   "\"url\".\"urlstatd$row\"");
  EXPECT_EQ(o.params, 2u);
}

TEST(PgTranslate, TheLikePatternsAreKnown) {
  sqlx::Translation tr;
  std::string error;
  ASSERT_TRUE(sqlx::translateStatement(
      "select url_name from url where amount = 1 and url_name clike 'a%'", &tr, &error));
  pgx::Statement st;
  ASSERT_TRUE(pgx::translate(tr, "udb_t", columnsOf, {}, &st, &error)) << error;
  // The literal 1 compared with amount is position 0 and the clike pattern is position 1; the
  // plain equality is not listed.
  EXPECT_EQ(st.likeParams, std::vector<size_t>{1});
}

TEST(PgTranslate, ACaseBlindEqualityUsesTheFoldedIndex) {
  // The form that a clike pattern without wildcards takes.
  Out o = pg("update url set amount = 1 where url.url_name clike 'x' and (amount = 2)");
  ASSERT_TRUE(o.ok) << o.error;
  // The pattern 'x' has no wildcard, so an equality is enough. Its left side has the form lower(c
  // COLLATE "C") that a nocase index is built on, which lets PostgreSQL use that index; ILIKE
  // could not.
  EXPECT_EQ(o.sql, "UPDATE \"udb_t\".\"url\" SET \"amount\" = $1 WHERE (lower(\"url\".\"url_name\" "
                   "COLLATE \"C\") = lower($2 COLLATE \"C\")) AND (\"amount\" = $3)");
  // $2 is now an ordinary value and not a pattern, so it must not be listed as one.
  EXPECT_TRUE(o.likeParams.empty());
}

// The forms of "collate nocase" in conditions and group by.
TEST(PgTranslate, CaseBlindComparisonsFoldBothSides) {
  // Each literal is folded by itself, and placeholders are numbered in the order of the text, $1
  // to $5. The comparison with amount between them is left unfolded.
  EXPECT_EQ(pg("select url_name from url where url_name collate nocase in ('a', 'b') and "
               "amount > 3 or url_name collate nocase between 'a' and 'b'")
                .sql,
            "SELECT \"url_name\" FROM \"udb_t\".\"url\" WHERE lower(\"url_name\" COLLATE \"C\") "
            "IN (lower($1 COLLATE \"C\"), lower($2 COLLATE \"C\")) AND \"amount\" > $3 OR "
            "lower(\"url_name\" COLLATE \"C\") BETWEEN lower($4 COLLATE \"C\") AND lower($5 "
            "COLLATE \"C\") ORDER BY \"url\".\"urlstatd$row\"");
}

TEST(PgTranslate, GroupsComeInTheOrderOfTheirKeys) {
  // The group key is the folded name, so PostgreSQL would refuse a bare url_name in the select
  // list; min() picks one spelling of the group. The group keys follow the requested count(*)
  // order and settle its ties.
  EXPECT_EQ(pg("select url_name, count(*) from url group by url_name collate nocase, amount "
               "order by count(*) desc limit 5")
                .sql,
            "SELECT min(\"url_name\"), count(*) FROM \"udb_t\".\"url\" GROUP BY "
            "lower(\"url_name\" COLLATE \"C\"), \"amount\" ORDER BY count(*) DESC NULLS LAST, "
            "lower(\"url_name\" COLLATE \"C\") ASC NULLS FIRST, \"amount\" ASC NULLS FIRST "
            "LIMIT $1");
  // Aggregates alone: one row, nothing to order.
  EXPECT_EQ(pg("select count(*), sum(amount) from url").sql,
            "SELECT count(*), \"urlstatd\".checked_sum(sum(\"amount\")) FROM \"udb_t\".\"url\"");
}

// A money column the binder marked (kept in cents, compared with another
// number) is compared in units, on whichever side it stands.
TEST(PgTranslate, MoneyMarkedByTheBinderIsComparedInUnits) {
  // column stands for the left side of the comparison and other for the right. Dividing by 100.0
  // keeps the fraction: 250 cents give 2.5, where dividing a bigint by the integer 100 would give
  // 2.
  const struct {
    const char *text;
    bool column, other;
    const char *where;
  } cases[] = {
      {"delete from url where amount < n", true, false,
       "WHERE (\"amount\" / 100.0) < \"n\""},
      {"delete from url where n >= url.amount", false, true,
       "WHERE \"n\" >= (\"url\".\"amount\" / 100.0)"},
      {"delete from url where amount = n", false, false, "WHERE \"amount\" = \"n\""},
  };
  for (const auto &k : cases) {
    sqlx::Translation tr;
    std::string error;
    ASSERT_TRUE(sqlx::translateStatement(k.text, &tr, &error)) << error;
    ASSERT_EQ(tr.comparisons.size(), 1u);
    // The binder does not run in this test, so its marks are set by hand between the two steps.
    tr.comparisons[0].columnInUnits = k.column;
    tr.comparisons[0].otherInUnits = k.other;
    pgx::Statement st;
    ASSERT_TRUE(pgx::translate(tr, "udb_t", columnsOf, {}, &st, &error)) << error;
    EXPECT_EQ(st.sql, std::string("DELETE FROM \"udb_t\".\"url\" ") + k.where) << k.text;
  }
}

// An upsert on a case-blind unique index names it by the lower(c) it is
// made of: PostgreSQL finds a unique index by its expressions.
TEST(PgTranslate, AConflictOnACaseBlindIndexNamesItsExpressions) {
  sqlx::Translation tr;
  std::string error;
  ASSERT_TRUE(sqlx::translateStatement(
      "insert into url (url_name, amount) values ('a', 1) on conflict (Url_Name, amount) "
      "do nothing",
      &tr, &error))
      << error;
  pgx::Statement st;
  // One flag for each conflict field, in their order: url_name is case-blind and amount is not, so
  // only the first is wrapped in lower().
  ASSERT_TRUE(pgx::translate(tr, "udb_t", columnsOf, {true, false}, &st, &error)) << error;
  EXPECT_EQ(st.sql, "INSERT INTO \"udb_t\".\"url\" (\"url_name\", \"amount\") VALUES ($1, $2) ON "
                    "CONFLICT ((lower(\"url_name\" COLLATE \"C\")), \"amount\") DO NOTHING");
}

TEST(PgTranslate, PatternsEndingInABackslash) {
  EXPECT_EQ(pgx::likePattern("abc"), "abc");
  // PostgreSQL raises an error when a pattern ends in its escape character. An odd run of
  // backslashes at the end therefore gets one more (1 becomes 2, 3 becomes 4), while an even run
  // is already complete and stays.
  EXPECT_EQ(pgx::likePattern("a\\"), "a\\\\");
  EXPECT_EQ(pgx::likePattern("a\\\\"), "a\\\\");     // an escaped backslash
  EXPECT_EQ(pgx::likePattern("a\\\\\\"), "a\\\\\\\\"); // and a lone one after it
  EXPECT_EQ(pgx::likePattern("\\%"), "\\%");
}

// A sum within the bounds is the sum; the bounded add, which gives the
// dialect's reason (and the null of a null), runs only outside them.
TEST(PgTranslate, ArithmeticGoesThroughTheBoundedAdd) {
  Out o = pg("update url set amount = amount + 1 where url_name = 'x'");
  ASSERT_TRUE(o.ok) << o.error;
  // The literal 1 is $1 and is used three times; the bounds take $2 and $3, which moves 'x' to $4.
  // The test adds in numeric because a bigint sum could itself overflow before it was compared.
  EXPECT_EQ(o.sql, "UPDATE \"udb_t\".\"url\" SET \"amount\" = CASE WHEN \"amount\"::numeric + "
                   "$1 BETWEEN $2 AND $3 THEN \"amount\"::bigint + $1 ELSE \"urlstatd\".add("
                   "\"amount\", $1, $2, $3) END WHERE \"url_name\" = $4");
}

TEST(PgTranslate, UpsertKeepsItsClause) {
  Out o = pg("insert into url (url_name, amount) values ('a', 1), ('b', 2) on conflict "
             "(url_name) do update set amount = amount + excluded.amount");
  ASSERT_TRUE(o.ok) << o.error;
  // The VALUES list has the placeholders of one row although the statement gives two, and the
  // bounds follow as $3 and $4. The old amount is qualified with its table because a bare name
  // would be ambiguous beside excluded.
  EXPECT_EQ(o.sql, "INSERT INTO \"udb_t\".\"url\" (\"url_name\", \"amount\") VALUES ($1, $2) ON "
                   "CONFLICT (\"url_name\") DO UPDATE SET \"amount\" = \"urlstatd\".add("
                   "\"url\".\"amount\", excluded.\"amount\", $3, $4)");
  // The rows as one array per field; the bounds that every row shares
  // keep their numbers.
  EXPECT_EQ(o.rowsSql, "INSERT INTO \"udb_t\".\"url\" (\"url_name\", \"amount\") SELECT * FROM "
                       "unnest($1, $2) ON CONFLICT (\"url_name\") DO UPDATE SET \"amount\" = "
                       "\"urlstatd\".add(\"url\".\"amount\", excluded.\"amount\", $3, $4)");
  EXPECT_EQ(pg("insert into url values ('a', 1), ('b', 2)").rowsSql,
            "INSERT INTO \"udb_t\".\"url\" SELECT * FROM unnest($1, $2)");
  // A single row gains nothing from arrays, so there is no second form.
  EXPECT_EQ(pg("insert into url values ('a', 1)").rowsSql, "");
}

TEST(PgTranslate, GreatestKeepsNullAsTheSmaller) {
  Out o = pg("update url set amount = greatest(amount, 5)");
  ASSERT_TRUE(o.ok) << o.error;
  // The literal 5 is sent twice, as $1 for the test and $2 for the result. An amount of 3 becomes
  // 5, 7 stays 7, and NULL becomes 5 through the IS NULL branch, since a comparison with NULL is
  // not true.
  EXPECT_EQ(o.sql, "UPDATE \"udb_t\".\"url\" SET \"amount\" = CASE WHEN $1 > \"amount\" OR "
                   "\"amount\" IS NULL THEN $2 ELSE \"amount\" END");
}

TEST(PgTranslate, CreateTableKeepsEachTypesValues) {
  Out o = pg("create table T (a int not null, b uint, c money, d real, e char(10), f date)");
  ASSERT_TRUE(o.ok) << o.error;
  // An uint reaches 4294967295, beyond PostgreSQL's integer, so it needs a bigint. Text and dates
  // take the "C" collation, which compares bytes, and the identity column supplies the row number
  // that selects order by.
  EXPECT_EQ(o.sql, "CREATE TABLE \"udb_t\".\"t\" (\"a\" integer NOT NULL, \"b\" bigint, \"c\" "
                   "bigint, \"d\" double precision, \"e\" text COLLATE \"C\", \"f\" text "
                   "COLLATE \"C\", \"urlstatd$row\" bigint GENERATED BY DEFAULT AS IDENTITY "
                   "NOT NULL)");
}

TEST(PgTranslate, IndexesAndDrops) {
  Out o = pg("create unique index Ui on url (url_name collate nocase, amount)");
  ASSERT_TRUE(o.ok) << o.error;
  // The indexed expression must stay the same as the one written for case-blind conditions and
  // conflict fields; if they differed, PostgreSQL would no longer match them to this index.
  EXPECT_EQ(o.sql, "CREATE UNIQUE INDEX \"ui\" ON \"udb_t\".\"url\" ((lower(\"url_name\" "
                   "COLLATE \"C\")), \"amount\")");
  o = pg("drop index Ui from url");
  ASSERT_TRUE(o.ok) << o.error;
  // PostgreSQL finds an index by its schema and name, so the table named in the dialect's "from"
  // is dropped.
  EXPECT_EQ(o.sql, "DROP INDEX \"udb_t\".\"ui\"");
  o = pg("drop table url");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.sql, "DROP TABLE \"udb_t\".\"url\"");
  o = pg("delete from url where amount is null");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.sql, "DELETE FROM \"udb_t\".\"url\" WHERE \"amount\" IS NULL");
}

TEST(PgTranslate, NamesTooLongForPostgresqlAreRefused) {
  // PostgreSQL cuts identifiers to 63 bytes, so two long names could silently become one; 64 is
  // the first length refused.
  std::string name(64, 'a');
  Out o = pg("select " + name + " from url");
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.error.find("too long for PostgreSQL"), std::string::npos) << o.error;
}

TEST(PgTranslate, SequencesAndTransactionsAreTheEnginesOwn) {
  EXPECT_FALSE(pg("begin").ok);
  EXPECT_FALSE(pg("create sequence on url").ok);
}

// A select read in one result must give one row at most: a wrong "yes"
// would hold a large result whole in memory.
TEST(PgTranslate, OnlyASelectOfOneRowAtMostIsReadInOneResult) {
  // url: a case-blind unique index on url_name; day: a unique index on
  // (url, day) that tells case apart.
  const pgx::UniqueColumns url = {{"url_nc", {{"url_name", true}}}};
  // Each entry maps an index name to its columns, each with a flag that is true where the column
  // is case-blind.
  const pgx::UniqueColumns day = {{"day_key", {{"url", false}, {"day", false}}}};
  // The answer is yes for an aggregate without group by, or when every column of one unique index
  // is fixed by equalities joined with "and". An exact match also fits a case-blind index, but
  // clike does not fit a case-sensitive one, where 'a' and 'A' may both be stored. A pattern
  // counts as an equality only without wildcards, so an escaped underscore passes. A list of one
  // value and a second table both give no.
  struct Case {
    const char *select;
    const pgx::UniqueColumns *indexes;
    bool oneRow;
  } cases[] = {
      {"select amount from url where url_name = 'a'", &url, true},
      {"select amount from url where url_name clike 'a'", &url, true},
      {"select amount from url where url_name like 'a\\\\_b'", &url, true},
      {"select amount from url where url_name collate nocase = 'a'", &url, true},
      {"select amount from url where amount > 2 and url_name = 'a'", &url, true},
      {"select count(*) from url", &url, true},
      {"select sum(amount) from url where amount > 3", &url, true},
      {"select amount from url", &url, false},
      {"select amount from url where url_name clike 'a%'", &url, false},
      {"select amount from url where url_name not clike 'a'", &url, false},
      {"select amount from url where url_name <> 'a'", &url, false},
      {"select amount from url where url_name = 'a' or amount = 1", &url, false},
      {"select amount from url where amount = 1", &url, false},
      {"select amount from url where url_name in ('a')", &url, false},
      {"select url_name, count(*) from url group by url_name", &url, false},
      {"select N from day where url = 'a' and day = '2027-01-03'", &day, true},
      {"select N from day where url = 'a'", &day, false},
      {"select N from day where url clike 'a' and day = '2027-01-03'", &day, false},
      {"select N from day where url = 'a' and day = '2027-01-03'", nullptr, false},
      {"select N from day, url where url = 'a' and day = '2027-01-03'", &day, false},
  };
  const pgx::UniqueColumns none;
  for (const Case &c : cases) {
    sqlx::Translation tr;
    std::string error;
    ASSERT_TRUE(sqlx::translateStatement(c.select, &tr, &error)) << c.select << ": " << error;
    const pgx::UniqueColumns &indexes = c.indexes ? *c.indexes : none;
    // The indexes are passed as a callback. Its return type is spelled out because a lambda would
    // otherwise return a copy, and the reference would refer to a temporary.
    EXPECT_EQ(pgx::atMostOneRow(tr, [&]() -> const pgx::UniqueColumns & { return indexes; }),
              c.oneRow)
        << c.select;
  }
}

TEST(PgLayout, SchemasOfDatabases) {
  // A schema keeps the letter case of its database, unlike table names, which are folded.
  EXPECT_EQ(pgx::schemaOf("urlDB"), "udb_urlDB");
  // The two names differ only in their 64th character, and with the prefix they come to 68. Merely
  // cutting them to 63 would put both databases in one schema.
  std::string a(64, 'x'), b = std::string(63, 'x') + "y";
  EXPECT_LE(pgx::schemaOf(a).size(), 63u);
  EXPECT_NE(pgx::schemaOf(a), pgx::schemaOf(b));
  EXPECT_EQ(pgx::schemaOf(a).compare(0, 4, "udb_"), 0);
  EXPECT_STREQ(pgx::columnTypeOf(MONEY_TYPE), "bigint");
  EXPECT_STREQ(pgx::columnTypeOf(INT_TYPE), "integer");
  EXPECT_STREQ(pgx::columnTypeOf(REAL_TYPE), "double precision");
  EXPECT_STREQ(pgx::columnTypeOf(TIME_TYPE), "text");
  // Sequence names are folded like their tables and must also fit 63 characters when the table
  // name is 64 long.
  EXPECT_EQ(pgx::sequenceNameOf("Url"), "s$url");
  EXPECT_LE(pgx::sequenceNameOf(std::string(64, 'q')).size(), 63u);
  EXPECT_EQ(pgx::quoted("udb_urlDB"), "\"udb_urlDB\"");
  // A quote inside a name is doubled, so it cannot end the quoted identifier early.
  EXPECT_EQ(pgx::quoted("a\"b"), "\"a\"\"b\"");
}

} // namespace
