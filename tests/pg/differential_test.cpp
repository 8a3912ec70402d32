// The two engines side by side: the same generated streams of statements
// go to a server on SQLite and to one on PostgreSQL, and every reply must
// be the same: the status, the reason of a refusal, the count of a write,
// and a select's field descriptions and rows (in order where the order by
// decides it, as multisets otherwise); and so must the catalog replies
// (tables, fields, an index's columns, a sequence) between them.
//
// The streams are made from a fixed seed, so a run of `make test` sends
// the same statements each time.  A longer run by hand:
//   export URLSTAT_DIFF_SEED=7 URLSTAT_DIFF_STREAMS=50 URLSTAT_DIFF_STATEMENTS=2000
//   ctest -R Differential --output-on-failure
// A difference names the stream's seed and shows the statements before it.
#include "pg_test_db.h"
#include "statement_steps.h"
#include "test_server.h"

#include "dbclient.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

long envNumber(const char *name, long otherwise) {
  const char *v = getenv(name);
  return v && *v ? strtol(v, nullptr, 10) : otherwise;
}

// splitmix64: the same numbers from a seed on every machine.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return (size_t)(next() % n); }
  bool chance(int percent) { return (int)below(100) < percent; }
  template <typename T, size_t N> const T &pick(const T (&a)[N]) { return a[below(N)]; }
  template <typename T> const T &pick(const std::vector<T> &a) { return a[below(a.size())]; }
};

enum Kind { Int, Uint, Real, Money, Char, Text, Date, Time };

struct Col {
  const char *name;
  Kind kind;
};

// t: every column type; w: a few, for joins and positional inserts.
const Col kT[] = {{"k", Int},   {"n", Int},  {"u", Uint}, {"r", Real}, {"m", Money},
                  {"s", Char},  {"x", Text}, {"d", Date}, {"h", Time}};
const Col kW[] = {{"k", Int}, {"s", Char}, {"m", Money}};

bool numeric(Kind k) { return k == Int || k == Uint || k == Real || k == Money; }
bool textual(Kind k) { return !numeric(k); }

// A statement and whether its order by decides the order of its rows.
struct Stmt {
  std::string sql;
  bool ordered = false;
  bool select = false;
};

class Generator {
 public:
  explicit Generator(uint64_t seed) : r_{seed} {}

  std::vector<std::string> prologue() {
    std::vector<std::string> out = {
        "create table t (k int, n int, u uint, r real, m money, s char(12), "
        "x text(40), d date, h time)",
        "create table w (k int not null, s char(12), m money)"};
    if (r_.chance(60)) {
      out.push_back("create unique index tk on t (k)");
      indexes_.push_back("tk");
    }
    return out;
  }

  Stmt next() {
    size_t roll = r_.below(100);
    if (roll < 22) return {insert()};
    if (roll < 26) return {insertW()};
    if (roll < 34) return {upsert()};
    if (roll < 44) return {update()};
    if (roll < 49) return {"delete from t" + optWhere(kT, 9)};
    if (roll < 68) return select();
    if (roll < 72) return distinct();
    if (roll < 81) return aggregate();
    if (roll < 84) return join();
    if (roll < 88) return {createIndex()};
    if (roll < 90) return {dropIndex()};
    if (roll < 92) return {tableOrSequence()};
    return {transaction()};
  }

 private:
  std::string literal(Kind k, bool null = true) {
    if (null && r_.chance(8)) return "null";
    static const char *const ints[] = {"0", "1", "2", "3", "-1", "7", "42",
                                       "-2147483648", "2147483647"};
    static const char *const uints[] = {"0", "1", "5", "9", "4294967295"};
    static const char *const reals[] = {"0.5", "1.25", "-2.5", "3.0", "2",
                                        "1e20", "-0.0", "0.0", "9007199254740993"};
    static const char *const money[] = {"1.25", "0.005", "-3.5", "100", "12.345",
                                        "7", "0", "-0.015"};
    static const char *const texts[] = {"'abc'", "'ABC'", "'Abc'", "'a%c'", "'a_c'",
                                        "'a\\\\c'", "''", "'zz top'", "'abcdefghijkl'",
                                        "'b'", "'{\"a\",b}'"};
    static const char *const dates[] = {"'2024-01-01'", "'2024-02-29'", "'1999-12-31'",
                                        "'2000-01-01'"};
    static const char *const times[] = {"'00:00:00'", "'23:59:59'", "'12:30:00'"};
    switch (k) {
    case Int: return r_.pick(ints);
    case Uint: return r_.pick(uints);
    case Real: {
      // 2^53 + 1 only where a value is compared (null false): stored, its
      // sums' last digits would follow the order the engine adds rows in
      // (docs/statement-path.md).
      const char *v = r_.pick(reals);
      return null && strcmp(v, "9007199254740993") == 0 ? "2.5" : v;
    }
    case Money: return r_.pick(money);
    case Char:
    case Text: return r_.pick(texts);
    case Date: return r_.pick(dates);
    case Time: return r_.pick(times);
    }
    return "null";
  }

  template <size_t N> const Col &column(const Col (&cols)[N]) { return r_.pick(cols); }

  std::string pattern() {
    static const char *const p[] = {"'a%'", "'%c'", "'a_c'", "'a\\\\%c'", "'A%'",
                                    "'%'", "'abc'", "'ab\\\\_%'", "'%\\\\\\\\%'", "'zz%'"};
    return r_.pick(p);
  }

  template <size_t N> std::string atom(const Col (&cols)[N]) {
    const Col &c = column(cols);
    std::string name = c.name;
    size_t roll = r_.below(100);
    static const char *const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    if (roll < 35) return name + " " + r_.pick(ops) + " " + literal(c.kind, false);
    if (roll < 42) return name + (r_.chance(50) ? " is null" : " is not null");
    if (roll < 50 && textual(c.kind))
      return name + " collate nocase " + r_.pick(ops) + " " + literal(c.kind, false);
    if (roll < 60 && (c.kind == Char || c.kind == Text))
      return name + (r_.chance(20) ? " not" : "") + (r_.chance(50) ? " like " : " clike ") +
             pattern();
    if (roll < 68) {
      std::string in = name + (r_.chance(25) ? " not in (" : " in (");
      size_t n = 1 + r_.below(3);
      for (size_t i = 0; i < n; i++) in += (i ? ", " : "") + literal(c.kind, false);
      return in + ")";
    }
    if (roll < 75)
      return name + (r_.chance(25) ? " not" : "") + " between " + literal(c.kind, false) +
             " and " + literal(c.kind, false);
    if (roll < 92) {
      // Column against column, mostly of one group.
      const Col *o = &column(cols);
      for (int tries = 0; tries < 8 && numeric(o->kind) != numeric(c.kind) &&
                          !r_.chance(10);
           tries++)
        o = &column(cols);
      bool nocase = textual(c.kind) && textual(o->kind) && r_.chance(30);
      return name + (nocase ? " collate nocase " : " ") + r_.pick(ops) + " " + o->name;
    }
    // A literal of the wrong kind now and then, for the reason.
    return name + " = " + literal(numeric(c.kind) ? Char : Int, false);
  }

  template <size_t N> std::string condition(const Col (&cols)[N], int depth = 0) {
    if (depth < 2 && r_.chance(30))
      return "(" + condition(cols, depth + 1) + (r_.chance(50) ? " and " : " or ") +
             condition(cols, depth + 1) + ")";
    if (depth < 2 && r_.chance(8)) return "not " + condition(cols, depth + 1);
    return atom(cols);
  }

  template <size_t N> std::string optWhere(const Col (&cols)[N], int percentNone) {
    if (r_.chance(percentNone * 10)) return "";
    return " where " + condition(cols);
  }

  // A few distinct columns of t, k first when withKey.
  std::vector<const Col *> someColumns(size_t most, bool withKey) {
    std::vector<const Col *> out;
    if (withKey) out.push_back(&kT[0]);
    size_t n = 1 + r_.below(most);
    for (size_t i = 0; i < n; i++) {
      const Col *c = &column(kT);
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
  }

  std::string insert() {
    std::vector<const Col *> cols = someColumns(5, r_.chance(80));
    std::string sql = "insert into t (";
    for (size_t i = 0; i < cols.size(); i++) sql += (i ? ", " : "") + std::string(cols[i]->name);
    sql += ") values ";
    size_t rows = 1 + (r_.chance(30) ? r_.below(3) : 0);
    for (size_t j = 0; j < rows; j++) {
      sql += j ? ", (" : "(";
      for (size_t i = 0; i < cols.size(); i++)
        sql += (i ? ", " : "") + (cols[i]->name == std::string("k") && r_.chance(70)
                                      ? std::to_string(r_.below(12))
                                      : literal(cols[i]->kind));
      sql += ")";
    }
    return sql;
  }

  std::string insertW() {
    return "insert into w values (" + std::to_string(r_.below(12)) + ", " +
           literal(Char) + ", " + literal(Money) + ")";
  }

  // Of one row or several, whose keys may meet (then each row sees the
  // ones before it).
  std::string upsert() {
    std::string sql = "insert into t (k, n, s, m) values ";
    size_t rows = 1 + (r_.chance(30) ? r_.below(4) : 0);
    for (size_t j = 0; j < rows; j++)
      sql += std::string(j ? ", (" : "(") + std::to_string(r_.below(12)) + ", " +
             literal(Int) + ", " + literal(Char) + ", " + literal(Money) + ")";
    if (r_.chance(20)) return sql + " on conflict (k) do nothing";
    static const char *const sets[] = {"n = excluded.n", "n = n + excluded.n",
                                       "n = greatest(n, excluded.n)", "s = excluded.s",
                                       "m = excluded.m", "n = n + 1", "n = 5",
                                       "m = m + excluded.m"};
    sql += " on conflict (" + std::string(r_.chance(90) ? "k" : "n") + ") do update set " +
           r_.pick(sets);
    if (r_.chance(30)) sql += std::string(", ") + (r_.chance(50) ? "s = excluded.s" : "u = 3");
    return sql;
  }

  std::string update() {
    const Col &c = column(kT);
    std::string set;
    size_t roll = r_.below(100);
    if (roll < 50 || !(strcmp(c.name, "n") == 0 || strcmp(c.name, "u") == 0))
      set = std::string(c.name) + " = " + literal(c.kind);
    else if (roll < 80)
      set = std::string(c.name) + " = " + c.name + (r_.chance(50) ? " + " : " - ") +
            r_.pick({"1", "5", "2147483647", "4294967295"});
    else
      set = std::string(c.name) + " = greatest(" + c.name + ", " + literal(c.kind, false) + ")";
    return "update t set " + set + optWhere(kT, 3);
  }

  Stmt select() {
    Stmt st;
    st.select = true;
    bool star = r_.chance(15);
    std::vector<const Col *> cols = someColumns(4, r_.chance(50));
    st.sql = "select ";
    if (star) {
      st.sql += "*";
    } else {
      for (size_t i = 0; i < cols.size(); i++)
        st.sql += (i ? ", " : "") + std::string(cols[i]->name);
    }
    st.sql += " from t" + optWhere(kT, 2);
    if (!star && r_.chance(60)) {
      // An order by over every selected column decides the order of rows
      // that differ; a real among them may hold -0.0 beside 0.0, which
      // sort alike and show apart.
      st.sql += " order by ";
      bool hasReal = false;
      for (size_t i = 0; i < cols.size(); i++) {
        st.sql += (i ? ", " : "") + std::string(cols[i]->name) +
                  (r_.chance(30) ? " desc" : "");
        hasReal = hasReal || cols[i]->kind == Real;
      }
      st.ordered = !hasReal;
      if (st.ordered && r_.chance(40)) st.sql += " limit " + std::to_string(r_.below(6));
    } else if (r_.chance(20)) {
      st.sql += " order by " + std::string(column(kT).name);
    }
    return st;
  }

  Stmt distinct() {
    Stmt st;
    st.select = true;
    std::vector<const Col *> cols = someColumns(2, false);
    st.sql = "select distinct ";
    for (size_t i = 0; i < cols.size(); i++) st.sql += (i ? ", " : "") + std::string(cols[i]->name);
    st.sql += " from t" + optWhere(kT, 4);
    if (r_.chance(40)) st.sql += " order by " + std::string(cols[0]->name);
    return st;
  }

  Stmt aggregate() {
    Stmt st;
    st.select = true;
    static const char *const aggs[] = {"count(*)", "count(s)", "sum(n)",  "sum(u)",
                                       "sum(m)",   "min(s)",   "max(d)",  "min(m)",
                                       "max(r)",   "min(h)",   "sum(r)",  "sum(s)"};
    bool grouped = r_.chance(60);
    const Col &g = column(kT);
    bool nocase = grouped && textual(g.kind) && r_.chance(40);
    st.sql = "select ";
    if (grouped) st.sql += std::string(g.name) + ", ";
    size_t n = 1 + r_.below(3);
    for (size_t i = 0; i < n; i++) st.sql += (i ? ", " : "") + std::string(r_.pick(aggs));
    st.sql += " from t" + optWhere(kT, 4);
    if (grouped) {
      st.sql += " group by " + std::string(g.name) + (nocase ? " collate nocase" : "");
      if (r_.chance(40)) st.sql += " order by " + std::string(g.name);
    }
    return st;
  }

  Stmt join() {
    Stmt st;
    st.select = true;
    static const char *const lists[] = {"t.k, w.s", "t.s, w.m", "w.k, t.n, t.m", "t.k, w.k"};
    st.sql = std::string("select ") + r_.pick(lists) + " from t, w where t.k = w.k";
    if (r_.chance(40)) st.sql += " and " + atom(kW);
    return st;
  }

  std::string createIndex() {
    std::string name = "i" + std::to_string(r_.below(6));
    // Never n or u, whose "c = c + N" moves several rows' values at once:
    // a unique index over them may meet a duplicate midway on one engine
    // and not on the other (docs/statement-path.md).
    std::vector<const Col *> cols;
    for (const Col *c : someColumns(2, r_.chance(50)))
      if (strcmp(c->name, "n") != 0 && strcmp(c->name, "u") != 0) cols.push_back(c);
    if (cols.empty()) cols.push_back(&kT[5]);
    bool unique = r_.chance(40);
    std::string sql = std::string("create ") + (unique ? "unique " : "") + "index " + name +
                      " on t (";
    for (size_t i = 0; i < cols.size(); i++)
      sql += (i ? ", " : "") + std::string(cols[i]->name) +
             (r_.chance(15) ? " collate nocase" : "");
    indexes_.push_back(name);
    return sql + ")";
  }

  std::string dropIndex() {
    if (indexes_.empty() || r_.chance(15)) return "drop index nosuch";
    return "drop index " + r_.pick(indexes_);
  }

  // The other definitions, on a table of their own (t and w stay).
  std::string tableOrSequence() {
    static const char *const defs[] = {
        "create table v (a int, b char(4), A real)", "create table v (a int, b char(4))",
        "create table V (c money)", "drop table v", "drop table v",
        "insert into v (a, b) values (1, 'x')", "select * from v",
        "create sequence on v step 2 value 5", "create sequence on nosuch",
        "drop sequence from v", "create table tk (a int)", "create index v on t (k)",
        "create table V (a int not null, b char(4))", "insert into v (b) values ('y')",
        "insert into V (a, b) values (null, 'z')", "update v set a = null",
        "insert into v values (2, 'w')", "create unique index vb on V (B)",
        "insert into v (a, b) values (3, 'u')", "select * from V where B = 'u'",
        "update V set B = 'w'"};
    return r_.pick(defs);
  }

  std::string transaction() {
    static const char *const t[] = {"begin", "commit", "rollback", "begin", "rollback"};
    return r_.pick(t);
  }

  Rng r_;
  std::vector<std::string> indexes_;
};

std::string describe(const teststeps::Reply &r) {
  if (r.rc < 0) return "-1 " + r.err;
  std::string out = std::to_string(r.rc);
  for (const teststeps::Field &f : r.fields)
    out += " [" + f.table + "." + f.name + " " + std::to_string(f.type) + "/" +
           std::to_string(f.length) + "/" + std::to_string(f.flags) + "]";
  for (const std::string &row : r.rows) out += "\n    " + row;
  return out;
}

// Both refused a row for a unique index, perhaps for two different ones:
// a row that breaks several at once is refused naming one of them, and
// which one the engine checks first is its own (docs/statement-path.md).
bool bothNonUnique(const teststeps::Reply &a, const teststeps::Reply &b) {
  const std::string said = "Non unique value for unique index on ";
  return a.rc < 0 && b.rc < 0 && a.err.compare(0, said.size(), said) == 0 &&
         b.err.compare(0, said.size(), said) == 0;
}

// The same reply, as the statement's order allows.
bool sameReply(const Stmt &st, teststeps::Reply a, teststeps::Reply b) {
  if (bothNonUnique(a, b)) return true;
  if (a.rc != b.rc || a.err != b.err || a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); i++) {
    const teststeps::Field &x = a.fields[i], &y = b.fields[i];
    if (x.table != y.table || x.name != y.name || x.type != y.type ||
        x.length != y.length || x.flags != y.flags)
      return false;
  }
  if (!st.ordered) {
    std::sort(a.rows.begin(), a.rows.end());
    std::sort(b.rows.begin(), b.rows.end());
  }
  return a.rows == b.rows;
}

// A catalog reply as a text: its rows and field descriptions, or the
// reason it was refused with.
std::string catalogReply(int sock, const std::string &what) {
  ResultHandle *h = nullptr;
  std::string out;
  if (what == "tables") {
    h = msqlListTables(sock);
  } else if (what.compare(0, 7, "fields ") == 0) {
    h = msqlListFields(sock, what.substr(7).c_str());
  } else if (what.compare(0, 6, "index ") == 0) {
    h = msqlListIndex(sock, "t", what.substr(6).c_str());
  } else {
    SequenceInfo *seq = msqlGetSequenceInfo(sock, what.substr(9).c_str());
    return seq ? std::to_string(seq->step) + ":" + std::to_string(seq->value)
               : "-1 " + std::string(msqlErrMsg);
  }
  if (!h) return "-1 " + std::string(msqlErrMsg);
  for (Row row; (row = msqlFetchRow(h)) != nullptr;)
    out += std::string(row[0] ? row[0] : "NULL") + ";";
  for (FieldInfo *f; (f = msqlFetchField(h)) != nullptr;)
    out += " [" + std::string(f->table ? f->table : "") + "." + (f->name ? f->name : "") +
           " " + std::to_string(f->type) + "/" + std::to_string(f->length) + "/" +
           std::to_string(f->flags) + "]";
  msqlFreeResult(h);
  return out;
}

class Differential : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testpg::clusterAvailable(&why)) GTEST_SKIP() << why;
    testsrv::ServerOptions o;
    o.initSample = false;
    o.backend = "sqlite";
    lite.reset(new testsrv::TestServer(o));
    o.backend = "postgresql";
    pg.reset(new testsrv::TestServer(o));
    ASSERT_TRUE(lite->start()) << lite->log();
    ASSERT_TRUE(pg->start()) << pg->log();
    testsrv::useServer(*lite);
    liteSock = msqlConnect(nullptr);
    ASSERT_GE(liteSock, 0) << msqlErrMsg;
    testsrv::useServer(*pg);
    pgSock = msqlConnect(nullptr);
    ASSERT_GE(pgSock, 0) << msqlErrMsg;
  }
  void TearDown() override {
    if (liteSock >= 0) msqlClose(liteSock);
    if (pgSock >= 0) msqlClose(pgSock);
  }

  // Runs one stream on a fresh database of each server; false at the
  // first difference, which it reports.
  bool runStream(uint64_t seed, long statements) {
    std::string db = "d" + std::to_string(seed);
    for (int sock : {liteSock, pgSock}) {
      if (msqlCreateDB(sock, db.c_str()) < 0 || msqlSelectDB(sock, db.c_str()) < 0) {
        ADD_FAILURE() << "can't make database " << db << ": " << msqlErrMsg;
        return false;
      }
    }
    Generator gen(seed);
    std::deque<std::string> recent;
    auto one = [&](const Stmt &st) {
      teststeps::Reply a = teststeps::query(liteSock, st.sql);
      teststeps::Reply b = teststeps::query(pgSock, st.sql);
      recent.push_back(st.sql);
      if (recent.size() > 40) recent.pop_front();
      if (sameReply(st, a, b)) return true;
      std::string before;
      for (size_t i = 0; i + 1 < recent.size(); i++) before += "  " + recent[i] + "\n";
      ADD_FAILURE() << "stream " << seed << " differs at: " << st.sql
                    << "\n  sqlite:     " << describe(a) << "\n  postgresql: "
                    << describe(b) << "\nthe statements before it (the last 40):\n"
                    << before;
      return false;
    };
    for (const std::string &sql : gen.prologue())
      if (!one({sql})) return false;
    // The catalog replies, now and then and at the end.
    auto catalog = [&] {
      for (const char *what : {"tables", "fields t", "fields w", "fields v", "fields nosuch",
                               "index tk", "index i1", "index i4", "index nosuch",
                               "sequence v", "sequence t"}) {
        std::string a = catalogReply(liteSock, what), b = catalogReply(pgSock, what);
        if (a == b) continue;
        std::string before;
        for (const std::string &sql : recent) before += "  " + sql + "\n";
        ADD_FAILURE() << "stream " << seed << ": the catalog reply of " << what
                      << " differs\n  sqlite:     " << a << "\n  postgresql: " << b
                      << "\nthe statements before it (the last 40):\n" << before;
        return false;
      }
      return true;
    };
    for (long i = 0; i < statements; i++) {
      if (!one(gen.next())) return false;
      if (i % 50 == 49 && !catalog()) return false;
    }
    // What each has at the end, whatever the replies said on the way.
    for (const char *sql : {"rollback", "select * from t", "select * from w"}) {
      Stmt st{sql};
      if (!one(st)) return false;
    }
    return catalog();
  }

  std::unique_ptr<testsrv::TestServer> lite, pg;
  int liteSock = -1, pgSock = -1;
};

TEST_F(Differential, GeneratedStreamsGetTheSameRepliesOnBothEngines) {
  long seed = envNumber("URLSTAT_DIFF_SEED", 1);
  long streams = envNumber("URLSTAT_DIFF_STREAMS", 10);
  long statements = envNumber("URLSTAT_DIFF_STATEMENTS", 400);
  int differing = 0;
  for (long s = 0; s < streams && differing < 3; s++)
    if (!runStream((uint64_t)(seed + s), statements)) differing++;
}

} // namespace
