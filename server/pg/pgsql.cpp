// pgsql.cpp - see pgsql.h.
#include "pgsql.h"

#include "sqlparse.h"
#include "values.h"

#include "msql_protocol.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

namespace pgx {

const char kServerSchema[] = "urlstatd";
const char kRowColumn[] = "urlstatd$row";
const char kColumnsTable[] = "urlstatd$columns";
const char kIndexesTable[] = "urlstatd$indexes";

namespace {

const size_t kNameMax = 63; // PostgreSQL's NAMEDATALEN - 1

unsigned long long fnv1a(const std::string &s) {
  unsigned long long h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string hex16(unsigned long long h) {
  char buf[17];
  snprintf(buf, sizeof buf, "%016llx", h);
  return buf;
}

// A name cut to fit, with a hash of the whole so that two long names
// stay apart.
std::string fitted(const std::string &prefix, const std::string &name) {
  if (prefix.size() + name.size() <= kNameMax) return prefix + name;
  size_t keep = kNameMax - prefix.size() - 17;
  return prefix + name.substr(0, keep) + "_" + hex16(fnv1a(name));
}

// ---- the statement's tree as PostgreSQL SQL ----

const char kTooLong[] = "' too long for PostgreSQL: at most 63 bytes";
const char kFolded[] = " COLLATE \"C\")";

struct Renderer {
  // Room for most statements at once, rather than a copy each time the
  // text outgrows its room.
  Renderer(const sqlx::Translation &t, const std::string &s) : tr(t), schema(s) {
    out.reserve(256);
  }
  const sqlx::Translation &tr;
  const std::string &schema;
  std::string out;
  std::string rowsSql; // an insert of several rows: see Statement
  std::string error;
  std::vector<size_t> likeParams; // placeholders (from 0) of LIKE patterns
  bool oneRow = false;            // a select of one row at most

  // A word, a space before it unless it follows an opening, a dot or a
  // space.
  void word(const std::string &w) {
    if (!out.empty() && out.back() != '(' && out.back() != '.' && out.back() != ' ')
      out += ' ';
    out += w;
  }
  void raw(const std::string &w) { out += w; }

  // A name, quoted and folded; a name too long for PostgreSQL is the
  // statement's failure (the first one met).
  std::string name(const std::string &n) {
    if (!fitsName(n) && error.empty())
      error = "Identifier '" + n.substr(0, 64) + kTooLong;
    return quoted(folded(n));
  }
  std::string table(const std::string &t) {
    if (!fitsName(t)) return name(t);
    return quoted(schema) + "." + quoted(folded(t));
  }
  std::string column(const sqlx::ColumnRef &ref) {
    if (ref.table.empty()) return name(ref.name);
    std::string t = name(ref.table);
    return t + "." + name(ref.name);
  }
  std::string param(int p) {
    return "$" + std::to_string(tr.placeholderOf((size_t)p) + 1);
  }

  // A column or literal of a case-blind comparison: folded under "C" as
  // SQLite's NOCASE folds ASCII letters.
  void operand(const std::string &text, bool fold) {
    if (!fold) return word(text);
    word("lower(" + text);
    word(kFolded + 1);
  }
  void compared(const sqlx::ColumnRef &ref, bool inUnits, bool fold) {
    if (inUnits) return word("(" + column(ref) + " / 100.0)");
    operand(column(ref), fold);
  }

  // The literals of an in list (joined by commas) or a between (by and).
  void literals(const sqlx::Condition &c, bool list) {
    for (size_t k = 0; k < c.count; k++) {
      const sqlx::Comparison &cmp = tr.comparisons[c.first + k];
      if (k && list) raw(",");
      if (k && !list) word("AND");
      operand(param(cmp.param), cmp.nocase);
    }
  }

  void condition(const sqlx::Condition &c) {
    const sqlx::Comparison *cmp = c.count ? &tr.comparisons[c.first] : nullptr;
    switch (c.kind) {
    case sqlx::Condition::Or:
    case sqlx::Condition::And:
      for (size_t i = 0; i < c.parts.size(); i++) {
        if (i) word(c.kind == sqlx::Condition::Or ? "OR" : "AND");
        condition(c.parts[i]);
      }
      return;
    case sqlx::Condition::Not:
      word("NOT");
      condition(c.parts[0]);
      return;
    case sqlx::Condition::Group:
      word("(");
      condition(c.parts[0]);
      raw(")");
      return;
    default:
      break;
    }
    if (c.kind == sqlx::Condition::Like) return like(c, *cmp);
    compared(cmp->column, cmp->columnInUnits, cmp->nocase);
    switch (c.kind) {
    case sqlx::Condition::IsNull:
      word(c.negated ? "IS NOT NULL" : "IS NULL");
      return;
    case sqlx::Condition::Compare:
      word(c.op);
      if (cmp->other.name.empty())
        operand(param(cmp->param), cmp->nocase);
      else
        compared(cmp->other, cmp->otherInUnits, cmp->nocase);
      return;
    case sqlx::Condition::In:
      if (c.negated) word("NOT");
      word("IN");
      word("(");
      literals(c, true);
      raw(")");
      return;
    default: // Between
      if (c.negated) word("NOT");
      word("BETWEEN");
      literals(c, false);
      return;
    }
  }

  // [not] like / clike: LIKE, or ILIKE under "C" (ASCII letters only), of
  // the pattern as PostgreSQL reads it (likePattern); one that matches one
  // text only compared as that text, folded for clike as the case-blind
  // index is, so that it answers.
  void like(const sqlx::Condition &c, const sqlx::Comparison &cmp) {
    if (c.negated) word("NOT");
    word("(");
    if (c.wholeText && c.caseBlind) {
      word("lower(");
      word(column(cmp.column));
      word(std::string(kFolded + 1) + " = lower(");
      word(param(cmp.param));
      word(kFolded + 1);
    } else if (c.wholeText) {
      word(column(cmp.column));
      word("=");
      word(param(cmp.param));
    } else {
      word(column(cmp.column));
      word(c.caseBlind ? "COLLATE \"C\" ILIKE" : "LIKE");
      likeParams.push_back(tr.placeholderOf((size_t)cmp.param));
      word(param(cmp.param));
    }
    raw(")");
  }

  void where() {
    if (!tr.hasWhere) return;
    word("WHERE");
    condition(tr.where);
  }

  std::string aggregate(const sqlx::Aggregate &agg) {
    std::string inner = agg.column.name.empty() ? "*" : column(agg.column);
    // A sum past what its type holds is refused (checked_sum), as SQLite's
    // is.
    if (agg.function == "sum")
      return quoted(kServerSchema) + ".checked_sum(sum(" + inner + "))";
    return agg.function + "(" + inner + ")";
  }

  // A plain column of the select list or the order by.
  std::string shown(const sqlx::ColumnRef &ref) {
    if (tr.shownAsLeast(ref)) return "min(" + column(ref) + ")";
    return column(ref);
  }

  bool select(const ColumnsOf &columnsOf, std::vector<OutputColumn> *columns) {
    // The select list, '*' spelled out as every table's columns in turn.
    std::string items;
    bool aggregates = false;
    if (tr.selectColumns.empty()) {
      for (const std::string &t : tr.tables) {
        std::vector<std::string> cols = columnsOf(t);
        if (cols.empty()) {
          error = "Unknown table '" + t + "'";
          return false;
        }
        for (const std::string &c : cols) {
          if (!items.empty()) items += ", ";
          items += quoted(folded(t)) + "." + quoted(folded(c));
          columns->push_back({t, c});
        }
      }
    } else {
      for (size_t i = 0; i < tr.selectColumns.size(); i++) {
        const sqlx::ColumnRef &ref = tr.selectColumns[i];
        if (i) items += ", ";
        if (ref.name.empty()) {
          for (const sqlx::Aggregate &agg : tr.aggregates)
            if (agg.resultColumn == (int)i) items += aggregate(agg);
          aggregates = true;
          columns->push_back({});
        } else if (tr.shownAsLeast(ref)) {
          items += shown(ref);
          columns->push_back({});
        } else {
          items += column(ref);
          columns->push_back({ref.table, ref.name});
        }
      }
    }
    word("SELECT");
    word(items);
    word("FROM");
    for (size_t i = 0; i < tr.tables.size(); i++) {
      if (i) raw(",");
      word(table(tr.tables[i]));
    }
    where();
    // The order that ties and an unordered select keep: insertion, each
    // table of the from list in turn; for distinct rows, that of their
    // first row; for groups, their keys' order, as SQLite's grouping
    // sorts them.
    bool grouped = tr.distinct || !tr.groupBy.empty();
    std::string tieBreak;
    for (const std::string &t : tr.tables) {
      if (!tieBreak.empty()) tieBreak += ", ";
      std::string row = quoted(folded(t)) + "." + quoted(kRowColumn);
      tieBreak += grouped ? "min(" + row + ")" : row;
    }
    if (!tr.groupBy.empty()) {
      word("GROUP BY");
      std::string byKeys;
      for (size_t k = 0; k < tr.groupBy.size(); k++) {
        const sqlx::GroupKey &key = tr.groupBy[k];
        std::string col = column(key.column);
        std::string text = key.nocase ? "lower(" + col + kFolded : col;
        if (k) raw(",");
        word(text);
        byKeys += (k ? ", " : "") + text + " ASC NULLS FIRST";
      }
      tieBreak = byKeys;
    } else if (tr.distinct) {
      word("GROUP BY");
      word(items);
    }
    bool single = aggregates && !grouped; // count(*) and the like: one row
    if (!tr.orderBy.empty()) {
      word("ORDER BY");
      for (size_t i = 0; i < tr.orderBy.size(); i++) {
        const sqlx::OrderTerm &term = tr.orderBy[i];
        word(term.aggregate >= 0 ? aggregate(tr.aggregates[(size_t)term.aggregate])
                                 : shown(term.column));
        word(term.direction == sqlx::OrderTerm::Desc ? "DESC NULLS LAST"
                                                     : "ASC NULLS FIRST");
        if (i + 1 < tr.orderBy.size()) raw(",");
      }
      if (!single && !oneRow) {
        raw(",");
        word(tieBreak);
      }
    } else if (!single && !oneRow) {
      word("ORDER BY");
      word(tieBreak);
    }
    if (tr.limitParam >= 0) {
      word("LIMIT");
      word(param(tr.limitParam));
    }
    return true;
  }

  // The assignments of update, or of an upsert's "do update set", where a
  // name of the table's own is qualified with it (self): PostgreSQL would
  // not tell it from the excluded row's.
  void assignments(const std::string &self) {
    for (size_t i = 0; i < tr.assignments.size(); i++) {
      const sqlx::Assignment &a = tr.assignments[i];
      if (i) raw(",");
      word(name(a.column));
      word("=");
      std::string c = self + name(a.column);
      std::string x = a.excluded.empty() ? "" : "excluded." + name(a.excluded);
      switch (a.form) {
      case sqlx::Assignment::Literal:
        word(param(a.param));
        break;
      case sqlx::Assignment::Excluded:
        word(x);
        break;
      case sqlx::Assignment::Add:
      case sqlx::Assignment::AddExcluded: {
        // c + N within the bounds of c's type (the binder's), or the
        // statement fails with the dialect's reason.
        std::string n = a.form == sqlx::Assignment::Add ? param(a.param) : x;
        std::string lo = param((int)a.loParam), hi = param((int)a.loParam + 1);
        std::string checked = quoted(kServerSchema) + ".add(" + c + ", " + n + ", " + lo +
                              ", " + hi + ")";
        // A whole number added (c is whole, as the bounds say): the sum
        // within the bounds is c + N as the function would give it, and
        // the function, whose call costs PostgreSQL more than the sum,
        // runs only for a null or a sum out of range, to give the null or
        // the dialect's reason.
        if (a.form == sqlx::Assignment::Add)
          checked = "CASE WHEN " + c + "::numeric + " + n + " BETWEEN " + lo + " AND " + hi +
                    " THEN " + c + "::bigint + " + n + " ELSE " + checked + " END";
        word(checked);
        break;
      }
      case sqlx::Assignment::Greatest:
      case sqlx::Assignment::GreatestExcluded: {
        // A NULL on either side gives the other.
        bool literal = a.form == sqlx::Assignment::Greatest;
        std::string b = literal ? param(a.param) : x;
        std::string taken = literal ? param(a.param + 1) : x;
        word("CASE WHEN " + b + " > " + c + " OR " + c + " IS NULL THEN " + taken +
             " ELSE " + c + " END");
        break;
      }
      }
    }
  }

  void insert(const std::vector<bool> &conflictBlind) {
    word("INSERT INTO");
    word(table(tr.table));
    if (!tr.insertColumns.empty()) {
      word("(");
      for (size_t i = 0; i < tr.insertColumns.size(); i++) {
        if (i) raw(",");
        word(name(tr.insertColumns[i]));
      }
      raw(")");
    }
    size_t rowsAt = out.size();
    word("VALUES");
    word("(");
    for (size_t j = 0; j < tr.rowParams; j++) {
      if (j) raw(",");
      word(param((int)j));
    }
    raw(")");
    size_t rowsEnd = out.size();
    upsert(conflictBlind);
    if (tr.rowCount < 2 || tr.rowParams == 0) return;
    // The same with the rows' values as arrays, $j + 1 of every row's
    // j-th value: the placeholders after the rows keep their numbers.
    rowsSql = out.substr(0, rowsAt) + " SELECT * FROM unnest(";
    for (size_t j = 0; j < tr.rowParams; j++)
      rowsSql += (j ? ", $" : "$") + std::to_string(j + 1);
    rowsSql += ")" + out.substr(rowsEnd);
  }

  void upsert(const std::vector<bool> &conflictBlind) {
    if (!tr.upsert) return;
    word("ON CONFLICT");
    word("(");
    for (size_t i = 0; i < tr.conflictColumns.size(); i++) {
      if (i) raw(",");
      std::string col = name(tr.conflictColumns[i]);
      bool blind = i < conflictBlind.size() && conflictBlind[i];
      word(blind ? "(lower(" + col + kFolded + ")" : col);
    }
    raw(")");
    if (tr.doNothing) return word("DO NOTHING");
    word("DO UPDATE SET");
    assignments(quoted(folded(tr.table)) + ".");
  }

  void createIndex() {
    name(tr.index);
    word(tr.uniqueIndex ? "CREATE UNIQUE INDEX" : "CREATE INDEX");
    word(quoted(folded(tr.index)));
    word("ON");
    word(table(tr.table));
    word("(");
    for (size_t i = 0; i < tr.indexColumns.size(); i++) {
      std::string col = name(tr.indexColumns[i].column.name);
      if (i) raw(",");
      // A case-blind column is indexed as lower(c) under "C", which the
      // folded comparisons use.
      word(tr.indexColumns[i].nocase ? "(lower(" + col + kFolded + ")" : col);
    }
    raw(")");
  }
};

} // namespace

std::string schemaOf(const std::string &database) { return fitted("udb_", database); }

std::string quoted(const std::string &name) {
  // Names reach here checked by the dialect, but a quote inside one is
  // doubled all the same, so that no name can end the identifier early.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string folded(const std::string &name) {
  std::string out = name;
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return out;
}

bool fitsName(const std::string &name) { return name.size() <= kNameMax; }

const char *columnTypeOf(int code) {
  switch (code) {
  case INT_TYPE: return "integer";
  case UINT_TYPE:
  case MONEY_TYPE: return "bigint";
  case REAL_TYPE: return "double precision";
  default: return "text";
  }
}

std::string sequenceNameOf(const std::string &table) {
  return fitted("s$", folded(table));
}

std::string likePattern(const std::string &pattern) {
  size_t i = 0, n = pattern.size();
  while (i < n) {
    if (pattern[i] == '\\') {
      if (i + 1 == n) return pattern + "\\";
      i += 2;
    } else {
      i++;
    }
  }
  return pattern;
}

std::vector<std::string> serverSchemaSql() {
  std::string s = quoted(kServerSchema);
  return {
      "CREATE SCHEMA IF NOT EXISTS " + s,
      "CREATE TABLE IF NOT EXISTS " + s +
          ".databases (name text COLLATE \"C\" PRIMARY KEY, "
          "schema_name text COLLATE \"C\" NOT NULL UNIQUE)",
      // c + n within lo..hi, or the statement fails with the dialect's
      // reason (the engine puts the field's name in).
      // A sum as the dialect gives it: the sum of bigints (numeric in
      // PostgreSQL) refused past 64 bits, as a sum of reals past a double
      // is by PostgreSQL itself (both SQLSTATE 22003).
      "CREATE OR REPLACE FUNCTION " + s +
          ".checked_sum(numeric) RETURNS bigint LANGUAGE sql IMMUTABLE AS "
          "'SELECT $1::bigint'",
      "CREATE OR REPLACE FUNCTION " + s +
          ".checked_sum(bigint) RETURNS bigint LANGUAGE sql IMMUTABLE AS 'SELECT $1'",
      "CREATE OR REPLACE FUNCTION " + s +
          ".checked_sum(double precision) RETURNS double precision LANGUAGE sql "
          "IMMUTABLE AS 'SELECT $1'",
      "CREATE OR REPLACE FUNCTION " + s +
          ".add(a bigint, b bigint, lo bigint, hi bigint) RETURNS bigint "
          "LANGUAGE plpgsql IMMUTABLE AS $f$ DECLARE s numeric; BEGIN "
          "IF a IS NULL OR b IS NULL THEN RETURN NULL; END IF; "
          "s := a::numeric + b; "
          "IF s < lo OR s > hi THEN RAISE EXCEPTION USING ERRCODE = '22003', "
          "MESSAGE = format('Value of ''field + N'' out of range: a sum "
          "outside %s to %s', lo, hi); END IF; "
          "RETURN s::bigint; END $f$",
      // Every table of schema sch locked against writes of rows until
      // the transaction ends (a definition, an explicit transaction).
      "CREATE OR REPLACE FUNCTION " + s +
          ".lock_tables(sch text) RETURNS void LANGUAGE plpgsql AS $f$ "
          "DECLARE t text; BEGIN "
          "SELECT string_agg(format('%I.%I', schemaname, tablename), ', ') INTO t "
          "FROM pg_catalog.pg_tables WHERE schemaname = sch; "
          "IF t IS NOT NULL THEN "
          "EXECUTE 'LOCK TABLE ' || t || ' IN SHARE ROW EXCLUSIVE MODE'; "
          "END IF; END $f$",
      // A sequence of the dialect: its step and first value bound as
      // parameters like every other value.
      "CREATE OR REPLACE FUNCTION " + s +
          ".make_sequence(sch text, seq text, step bigint, first bigint) "
          "RETURNS void LANGUAGE plpgsql AS $f$ BEGIN "
          "EXECUTE format('CREATE SEQUENCE %I.%I INCREMENT BY %s MINVALUE %s "
          "MAXVALUE %s START WITH %s', sch, seq, step, "
          "-9223372036854775807, 9223372036854775807, first); END $f$",
  };
}

std::vector<std::string> databaseSchemaSql(const std::string &schema) {
  std::string s = quoted(schema) + ".";
  return {
      "CREATE SCHEMA " + quoted(schema),
      "CREATE TABLE " + s + quoted(kColumnsTable) +
          " (tab text COLLATE \"C\" NOT NULL, col text COLLATE \"C\" NOT NULL, "
          "pos integer NOT NULL, decl text NOT NULL, not_null boolean NOT NULL, "
          "tab_name text NOT NULL, col_name text NOT NULL, PRIMARY KEY (tab, col))",
      "CREATE TABLE " + s + quoted(kIndexesTable) +
          " (idx text COLLATE \"C\" NOT NULL, pos integer NOT NULL, "
          "tab text COLLATE \"C\" NOT NULL, col text NOT NULL, "
          "is_unique boolean NOT NULL, nocase boolean NOT NULL, "
          "idx_name text NOT NULL, PRIMARY KEY (idx, pos))",
  };
}

std::string createTableSql(const std::string &schema, const std::string &table,
                           const std::vector<sqlx::ColumnDecl> &columns) {
  std::string sql = "CREATE TABLE " + quoted(schema) + "." + quoted(folded(table)) + " (";
  for (const sqlx::ColumnDecl &c : columns) {
    sql += quoted(folded(c.name)) + " " + columnTypeOf(c.type.code);
    if (c.type.code == CHAR_TYPE || c.type.code == TEXT_TYPE ||
        c.type.code == DATE_TYPE || c.type.code == TIME_TYPE)
      sql += " COLLATE \"C\"";
    if (c.notNull) sql += " NOT NULL";
    sql += ", ";
  }
  return sql + quoted(kRowColumn) + " bigint GENERATED BY DEFAULT AS IDENTITY NOT NULL)";
}

bool translate(const sqlx::Translation &tr, const std::string &schema,
               const ColumnsOf &columnsOf, const std::vector<bool> &conflictBlind,
               Statement *out, std::string *error, bool oneRow) {
  *out = Statement();
  for (const std::string &t : tr.tables)
    if (!fitsName(t)) {
      *error = "Identifier '" + t + kTooLong;
      return false;
    }
  if (tr.kind == sqlx::StmtKind::CreateTable) {
    for (const sqlx::ColumnDecl &c : tr.columns)
      if (!fitsName(c.name)) {
        *error = "Identifier '" + c.name + kTooLong;
        return false;
      }
    out->sql = createTableSql(schema, tr.table, tr.columns);
    return true;
  }
  Renderer r(tr, schema);
  r.oneRow = oneRow;
  out->oneRow = oneRow;
  bool ok = true;
  switch (tr.kind) {
  case sqlx::StmtKind::Select:
    ok = r.select(columnsOf, &out->columns);
    break;
  case sqlx::StmtKind::Insert:
    r.insert(conflictBlind);
    break;
  case sqlx::StmtKind::Update:
    r.word("UPDATE");
    r.word(r.table(tr.table));
    r.word("SET");
    r.assignments("");
    r.where();
    break;
  case sqlx::StmtKind::Delete:
    r.word("DELETE FROM");
    r.word(r.table(tr.table));
    r.where();
    break;
  case sqlx::StmtKind::DropTable:
    r.word("DROP TABLE");
    r.word(r.table(tr.table));
    break;
  case sqlx::StmtKind::DropIndex:
    r.word("DROP INDEX");
    r.word(r.table(tr.index));
    break;
  case sqlx::StmtKind::CreateIndex:
    r.createIndex();
    break;
  default:
    *error = "Nothing to translate for PostgreSQL";
    return false;
  }
  if (!ok || !r.error.empty()) {
    *error = r.error.empty() ? "Can't translate the statement for PostgreSQL" : r.error;
    return false;
  }
  out->sql = std::move(r.out);
  out->rowsSql = std::move(r.rowsSql);
  out->likeParams = std::move(r.likeParams);
  return true;
}

bool atMostOneRow(const sqlx::Translation &tr,
                  const std::function<const UniqueColumns &()> &uniqueOf) {
  if (tr.kind != sqlx::StmtKind::Select || tr.tables.size() != 1 || !tr.groupBy.empty())
    return false;
  if (!tr.aggregates.empty()) return true;
  if (!tr.hasWhere) return false;
  std::vector<const sqlx::Condition *> tests;
  if (tr.where.kind == sqlx::Condition::And)
    for (const sqlx::Condition &part : tr.where.parts) tests.push_back(&part);
  else
    tests.push_back(&tr.where);
  std::map<std::string, bool> exact; // folded column -> compared with case
  for (const sqlx::Condition *t : tests) {
    if (t->count != 1 || t->first >= tr.comparisons.size()) continue;
    const sqlx::Comparison &cmp = tr.comparisons[t->first];
    if (cmp.param < 0 || !cmp.other.name.empty() || cmp.columnInUnits) continue;
    bool blind;
    if (t->kind == sqlx::Condition::Compare && t->op == "=")
      blind = cmp.nocase;
    else if (t->kind == sqlx::Condition::Like && t->wholeText && !t->negated)
      blind = t->caseBlind;
    else
      continue;
    bool &withCase = exact[folded(cmp.column.name)];
    withCase = withCase || !blind;
  }
  if (exact.empty()) return false;
  for (const auto &index : uniqueOf()) {
    bool covered = !index.second.empty();
    for (const auto &col : index.second) { // folded name -> case-blind
      auto it = exact.find(col.first);
      if (it == exact.end() || (!it->second && !col.second)) covered = false;
    }
    if (covered) return true;
  }
  return false;
}

} // namespace pgx
