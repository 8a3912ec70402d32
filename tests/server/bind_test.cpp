// The binder against a small catalog: what it refuses, with which reason,
// and the field descriptions it decides for both engines.
#include "bind.h"
#include "sqlite_render.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <map>

namespace {

// Two tables: t (n int not null, u uint, r real, m money, s char(20)
// unique on its own, d date) and w (n int, s text(100)).
class FakeCatalog : public sqlx::CatalogView {
 public:
  // The names mix cases on purpose: the table is T and its field S, while the statements mostly
  // write t and s, so lookups that minded case would fail.
  FakeCatalog() {
    add("T", {{"n", {INT_TYPE, 0}, true},
              {"u", {UINT_TYPE, 0}, false},
              {"r", {REAL_TYPE, 0}, false},
              {"m", {MONEY_TYPE, 0}, false},
              {"S", {CHAR_TYPE, 20}, false},
              {"d", {DATE_TYPE, 0}, false}});
    add("w", {{"n", {INT_TYPE, 0}, false}, {"s", {TEXT_TYPE, 100}, false}});
  }
  // The map's own lookup minds case, hence the scan. The pointer leads into tables_, which does
  // not change after the constructor, and is good for as long as the catalog lives.
  const sqlx::CatalogTable *table(const std::string &name) override {
    for (auto &t : tables_)
      if (strcasecmp(t.first.c_str(), name.c_str()) == 0) return &t.second;
    return nullptr;
  }
  // S of T is unique on its own, and (n, d) together.
  const std::vector<std::vector<std::string>> &
  uniqueIndexes(const sqlx::CatalogTable &t) override {
    // Static, because the method returns a reference that has to outlive the call.
    static const std::vector<std::vector<std::string>> none, ofT = {{"S"}, {"n", "d"}};
    return t.name == "T" ? ofT : none;
  }
  // One index, tn on T.
  bool tableNames(std::vector<std::string> *out) override {
    *out = {"T", "w"};
    return true;
  }
  std::vector<std::string> indexColumns(const sqlx::CatalogTable &t,
                                        const std::string &index) override {
    // An empty list means that the table has no such index. Asking for tn on w gives that too,
    // which is behind the refusal of "drop index tn from w".
    if (t.name == "T" && strcasecmp(index.c_str(), "tn") == 0) return {"n"};
    return {};
  }
  std::string nameKind(const std::string &name, std::string *table) override {
    // Index names are looked up before tables, and *table is set only for an index. Tables and
    // indexes share one set of names, so "create table tn" and "create index w" both meet a name
    // in use.
    if (strcasecmp(name.c_str(), "tn") == 0) {
      *table = "T";
      return "index";
    }
    // The parameter named table hides the method, so the call needs this.
    return this->table(name) ? "table" : "";
  }

 private:
  void add(const std::string &name, std::vector<sqlx::CatalogColumn> cols) {
    tables_[name] = {name, std::move(cols)};
  }
  std::map<std::string, sqlx::CatalogTable> tables_;
};

// The reason text is bound with, "" when it may run.
std::string reasonOf(const std::string &text, sqlx::Bound *bound = nullptr) {
  // A statement that does not parse comes back with "parse: " in front, so it passes neither for
  // one that may run nor for a refusal by the binder. The translation and the catalog end with
  // this call; a caller that passes bound reads only what was put there.
  sqlx::Translation tr;
  std::string error;
  if (!sqlx::translateStatement(text, &tr, &error)) return "parse: " + error;
  FakeCatalog cat;
  sqlx::Bound scratch;
  return sqlx::bindStatement(cat, tr, bound ? bound : &scratch);
}

// Statements go through translation and binding without a server. Some cases sit right at an edge:
// 2147483648 is one more than a signed 32-bit int holds, and "order by s" is ambiguous because S
// of T and s of w are the same name without case. "on conflict (D, N)" may run although the index
// lists n before d, so neither order nor case matters there.
TEST(Binder, RefusesWithTheDialectsReasons) {
  const struct {
    const char *text, *reason;
  } cases[] = {
      {"select n from nosuch", "Unknown table 'nosuch'"},
      {"insert into nosuch (a) values (1)", "Unknown table 'nosuch'"},
      {"select n from t, nosuch", "Unknown table 'nosuch'"},
      {"select x from t", "Unknown field 'x'"},
      {"select t.x from t", "Unknown field 't.x'"},
      {"select w.n from t", "Unknown field 'w.n'"},
      {"select n from t, w", "Ambiguous field 'n'"},
      {"select t.n from t, w order by s", "Ambiguous field 's'"},
      {"select n from t order by x", "Unknown field 'x'"},
      {"select n from t where x = 1", "Unknown field 'x'"},
      {"select n from t where n = y", "Unknown field 'y'"},
      {"update t set x = 1", "Unknown field 'x'"},
      {"insert into t (n, x) values (1, 2)", "Unknown field 'x'"},
      {"insert into t values (1, 2)", "Wrong number of values: 6 fields, 2 values"},
      {"select sum(s) from t", "Field 's' holds no numbers"},
      {"select count(*) from t group by n collate nocase", "Field 'n' is not a text"},
      {"select n from t where n collate nocase = 1", "Field 'n' is not a text"},
      {"select n from t where n = s", "Field 's' is wrong type for comparison with 'n'"},
      {"select n from t where s = 1", "Literal value for 's' is wrong type"},
      {"insert into t (n) values (2147483648)", "Literal value for 'n' is out of range"},
      {"update t set s = s + 1", "Field 's' "},
      {"create table T (a int)", "Table 'T' exists"},
      {"create table tn (a int)", "Index 'tn' exists"},
      {"create table v (a int, b char(2), A real)", "Duplicate field 'A'"},
      {"create index TN on w (n)", "Index 'TN' exists"},
      {"create index w on t (n)", "Name 'w' is taken by a table"},
      {"create index i on nosuch (n)", "Unknown table 'nosuch'"},
      {"create index i on t (n, x)", "Unknown field 'x'"},
      {"create index i on t (n collate nocase)", "Field 'n' is not a text"},
      {"drop index nosuch", "Unknown index 'nosuch'"},
      {"drop index tn from w", "Unknown index 'tn' on table 'w'"},
      {"drop table nosuch", "Unknown table 'nosuch'"},
      {"insert into t (n, s) values (1, 'a') on conflict (n) do nothing",
       "The fields of 'on conflict' are not those of a unique index"},
      {"insert into t (n, s) values (1, 'a') on conflict (x) do nothing", "Unknown field 'x'"},
      {"insert into t (n, s) values (1, 'a') on conflict (s) do update set n = excluded.y",
       "Unknown field 'y'"},
      {"insert into t (n, s) values (1, 'a') on conflict (s) do update set y = 1",
       "Unknown field 'y'"},
      // What may run.
      {"insert into t (n, d) values (1, '2024-01-01') on conflict (D, N) do update set "
       "u = excluded.u",
       ""},
      {"create index i on t (s collate nocase, n)", ""},
      {"drop index tn from t", ""},
      {"select n from t where m = n and d = '2024-02-29'", ""},
      {"select t.n, w.n from t, w where t.n = w.n", ""},
      {"create table nosuch (a int)", ""},
      {"insert into t values (1, 2, 3.5, 4, 'a', '2024-01-01')", ""},
  };
  for (const auto &k : cases) {
    std::string got = reasonOf(k.text);
    // An empty reason needs its own exact comparison: as a prefix it would match any refusal. The
    // others are compared by their beginning, so "Field 's' " pins down the field and leaves the
    // rest of the message open.
    if (*k.reason == '\0')
      EXPECT_EQ(got, "") << k.text;
    else
      EXPECT_EQ(got.compare(0, strlen(k.reason), k.reason), 0)
          << k.text << ": " << got;
  }
}

// A field keeps the spelling of the select list, so S and s give T.S and T.s, while its table is
// named as in the catalog. In the aggregates here the table is spelled as in the from clause, t. S
// is flagged U because its index has no other field; n and d, unique only together, are not.
// Aggregates carry neither flag: min(s) keeps the type and length of S but loses its U.
TEST(Binder, DescribesEachResultColumn) {
  const struct {
    const char *text;
    const char *fields; // table.name/type/length/flags, ';' between
  } cases[] = {
      {"select * from w", "w.n/1/4/;w.s/6/100/"},
      {"select n, S, s from t", "T.n/1/4/N;T.S/2/20/U;T.s/2/20/U"},
      {"select t.n, w.n from T, w", "T.n/1/4/N;w.n/1/4/"},
      {"select count(*), sum(n), sum(u), sum(r), sum(m) from t",
       "t.count(*)/1/4/;t.sum(n)/1/4/;t.sum(u)/1/4/;t.sum(r)/3/8/;t.sum(m)/9/4/"},
      {"select min(s), max(d), min(m), count(s) from t",
       "t.min(s)/2/20/;t.max(d)/7/4/;t.min(m)/9/4/;t.count(s)/1/4/"},
  };
  for (const auto &k : cases) {
    sqlx::Bound b;
    ASSERT_EQ(reasonOf(k.text, &b), "") << k.text;
    std::string got;
    // Each description becomes one string, so a single comparison covers the number of columns,
    // their order and their contents.
    for (const FieldDesc &f : b.fields) {
      if (!got.empty()) got += ";";
      got += f.table + "." + f.name + "/" + std::to_string(f.type) + "/" +
             std::to_string(f.length) + "/" + (f.notNull ? "N" : "") +
             (f.unique ? "U" : "");
    }
    EXPECT_EQ(got, k.fields) << k.text;
  }
}

// A money column (kept in cents) meets another number in units: the
// binder marks its side of the comparison, whichever it is, and the
// renderer divides it.
TEST(Binder, MoneyMeetsAnotherNumberInUnits) {
  // An amount of 3.50 is kept as 350, so comparing it with a plain number needs the division. The
  // divisor is written 100.0 because SQLite divides whole numbers without a fraction: 350 / 100
  // would give 3. Two money columns are both in cents and are compared as they are.
  const struct {
    const char *text, *sql;
  } cases[] = {
      {"select n from t where m = n", "WHERE (\"m\" / 100.0) = \"n\""},
      {"select n from t where r < m", "WHERE \"r\" < (\"m\" / 100.0)"},
      {"select n from t where m = m", "WHERE \"m\" = \"m\""},
  };
  for (const auto &k : cases) {
    // The translation is kept here instead of going through reasonOf, since binding leaves its
    // marks in tr and the renderer reads them there. Rendering before binding would leave out the
    // division.
    sqlx::Translation tr;
    std::string error;
    ASSERT_TRUE(sqlx::translateStatement(k.text, &tr, &error)) << error;
    FakeCatalog cat;
    sqlx::Bound b;
    ASSERT_EQ(sqlx::bindStatement(cat, tr, &b), "") << k.text;
    std::string sql = renderSqlite(tr);
    // Only the condition is looked for, so the rest of the rendered statement can change without
    // breaking this test.
    EXPECT_NE(sql.find(k.sql), std::string::npos) << k.text << ": " << sql;
  }
}

} // namespace
