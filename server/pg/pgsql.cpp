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

// ---- the dialect translator's SQLite text, as tokens ----

struct Tok {
  enum Kind { Ident, Word, Param, Num, Sym } kind;
  std::string text; // Ident: without its quotes
};

bool tokenize(const std::string &s, std::vector<Tok> *out, std::string *error) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = (unsigned char)s[i];
    if (isspace(c)) {
      i++;
    } else if (c == '"') {
      size_t close = s.find('"', i + 1);
      if (close == std::string::npos) {
        *error = "Can't translate the statement for PostgreSQL";
        return false;
      }
      out->push_back({Tok::Ident, s.substr(i + 1, close - i - 1)});
      i = close + 1;
    } else if (isalpha(c) || c == '_') {
      size_t start = i;
      while (i < n && (isalnum((unsigned char)s[i]) || s[i] == '_')) i++;
      out->push_back({Tok::Word, s.substr(start, i - start)});
    } else if (isdigit(c)) {
      size_t start = i;
      while (i < n && (isdigit((unsigned char)s[i]) || s[i] == '.')) i++;
      out->push_back({Tok::Num, s.substr(start, i - start)});
    } else if (c == '?') {
      out->push_back({Tok::Param, "?"});
      i++;
    } else {
      static const char *const two[] = {"<=", ">=", "<>", "!="};
      bool matched = false;
      for (const char *t : two) {
        if (i + 1 < n && s[i] == t[0] && s[i + 1] == t[1]) {
          out->push_back({Tok::Sym, t});
          i += 2;
          matched = true;
          break;
        }
      }
      if (matched) continue;
      if (!strchr("(),.*=<>;+-/", c)) {
        *error = "Can't translate the statement for PostgreSQL";
        return false;
      }
      out->push_back({Tok::Sym, std::string(1, (char)c)});
      i++;
    }
  }
  return true;
}

bool isWord(const Tok &t, const char *w) {
  return t.kind == Tok::Word && strcasecmp(t.text.c_str(), w) == 0;
}
bool isSym(const Tok &t, const char *s) {
  return t.kind == Tok::Sym && t.text == s;
}

struct Writer {
  Writer(const std::vector<Tok> &t, const std::string &s) : toks(t), schema(s) {}
  const std::vector<Tok> &toks;
  const std::string &schema;
  std::string out;
  std::string qualify; // set: bare names get this table's qualifier
  int nextParam = 1;
  std::vector<int> likeParams; // indexes (from 0) of the LIKE patterns
  size_t foldEnd = 0;          // parameters before this token are folded
  std::string error;

  void word(const std::string &w) {
    if (!out.empty() && out.back() != '(' && out.back() != '.' &&
        out.back() != ' ')
      out += ' ';
    out += w;
  }
  void raw(const std::string &w) { out += w; }

  bool name(const std::string &n) {
    if (!fitsName(n)) {
      error = "Identifier '" + n.substr(0, 64) +
              "' too long for PostgreSQL: at most 63 bytes";
      return false;
    }
    word(quoted(folded(n)));
    return true;
  }
  bool table(const std::string &t) {
    if (!fitsName(t)) return name(t);
    word(quoted(schema) + "." + quoted(folded(t)));
    return true;
  }

  // The index of the ')' that closes the '(' at open.
  size_t closing(size_t open, size_t end) const {
    int depth = 0;
    for (size_t i = open; i < end; i++) {
      if (isSym(toks[i], "(")) depth++;
      if (isSym(toks[i], ")") && --depth == 0) return i;
    }
    return end;
  }
  // The first ',' at depth 0 in [from, end), or end.
  size_t comma(size_t from, size_t end) const {
    int depth = 0;
    for (size_t i = from; i < end; i++) {
      if (isSym(toks[i], "(")) depth++;
      if (isSym(toks[i], ")")) depth--;
      if (depth == 0 && isSym(toks[i], ",")) return i;
    }
    return end;
  }

  // "c = ? COLLATE NOCASE" (or "t.c = ..."), the equality that a pattern
  // without wildcards of clike becomes: both sides folded as the
  // case-blind index folds them, so that it answers.  The length of the
  // form at i, 0 when there is none.
  size_t blindEquality(size_t i, size_t end) const {
    size_t col = toks[i].kind == Tok::Ident ? 1 : 0;
    if (col && i + 2 < end && isSym(toks[i + 1], ".") && toks[i + 2].kind == Tok::Ident)
      col = 3;
    if (!col || i + col + 4 > end) return 0;
    if (!isSym(toks[i + col], "=") || toks[i + col + 1].kind != Tok::Param ||
        !isWord(toks[i + col + 2], "collate") || !isWord(toks[i + col + 3], "nocase"))
      return 0;
    return col + 4;
  }

  // "c COLLATE NOCASE" at i (or "t.c ..."): the length of the column
  // reference, 0 when there is none.
  size_t nocaseColumn(size_t i, size_t end) const {
    if (toks[i].kind != Tok::Ident || (i > 0 && isSym(toks[i - 1], "."))) return 0;
    size_t col = 1;
    if (i + 2 < end && isSym(toks[i + 1], ".") && toks[i + 2].kind == Tok::Ident) col = 3;
    if (i + col + 2 > end || !isWord(toks[i + col], "collate") ||
        !isWord(toks[i + col + 1], "nocase"))
      return 0;
    return col;
  }
  // Where the comparison that starts at i ends: at an AND or OR (but the
  // AND of a BETWEEN), a comma or a ')' that closes more than it opened.
  size_t comparisonEnd(size_t i, size_t end) const {
    int depth = 0;
    bool between = false;
    for (size_t j = i; j < end; j++) {
      if (isSym(toks[j], "(")) depth++;
      if (isSym(toks[j], ")") && --depth < 0) return j;
      if (depth > 0) continue;
      if (isWord(toks[j], "between")) between = true;
      if (isWord(toks[j], "and") && between) {
        between = false;
        continue;
      }
      if (isWord(toks[j], "and") || isWord(toks[j], "or") || isSym(toks[j], ",") ||
          isWord(toks[j], "order") || isWord(toks[j], "limit"))
        return j;
    }
    return end;
  }

  // Tokens [from, end) as an expression of PostgreSQL.
  bool expr(size_t from, size_t end) {
    for (size_t i = from; i < end; i++) {
      const Tok &t = toks[i];
      if (size_t col = nocaseColumn(i, end)) {
        // Compared without regard to ASCII case, as SQLite's NOCASE does:
        // the column and the literals of its comparison folded under "C".
        word("lower(");
        if (!expr(i, i + col)) return false;
        word("COLLATE \"C\")");
        foldEnd = comparisonEnd(i + col + 2, end);
        i += col + 1;
        continue;
      }
      if (t.kind == Tok::Param && i < foldEnd) {
        word("lower($" + std::to_string(nextParam++));
        word("COLLATE \"C\")");
        continue;
      }
      if (t.kind == Tok::Ident && i < foldEnd && !isWord(t, "not") && !isWord(t, "in") &&
          !isWord(t, "between") && !isWord(t, "and") && !(i > 0 && isSym(toks[i - 1], "."))) {
        // The other column of a case-blind comparison ("c COLLATE NOCASE
        // <= d"), folded as the first is, as SQLite's NOCASE folds both.
        size_t col = i + 2 < end && isSym(toks[i + 1], ".") ? 3 : 1;
        size_t fold = foldEnd;
        foldEnd = 0;
        word("lower(");
        bool ok = expr(i, i + col);
        foldEnd = fold;
        if (!ok) return false;
        word("COLLATE \"C\")");
        i += col - 1;
        continue;
      }
      if (size_t n = blindEquality(i, end)) {
        word("lower(");
        if (!expr(i, i + n - 4)) return false;
        word("COLLATE \"C\") = lower(");
        word("$" + std::to_string(nextParam++));
        word("COLLATE \"C\")");
        i += n - 1;
        continue;
      }
      if ((isWord(t, "msql_like") || isWord(t, "msql_clike")) && i + 1 < end &&
          isSym(toks[i + 1], "(")) {
        size_t close = closing(i + 1, end);
        size_t mid = comma(i + 2, close);
        if (close == end || mid == close) return fail();
        word("(");
        if (!expr(i + 2, mid)) return false;
        if (isWord(t, "msql_clike")) word("COLLATE \"C\" ILIKE");
        else word("LIKE");
        if (mid + 1 < close && toks[mid + 1].kind == Tok::Param)
          likeParams.push_back(nextParam - 1);
        if (!expr(mid + 1, close)) return false;
        raw(")");
        i = close;
      } else if (isWord(t, "sum") && i + 1 < end && isSym(toks[i + 1], "(")) {
        size_t close = closing(i + 1, end);
        if (close == end) return fail();
        word(quoted(kServerSchema) + ".checked_sum(sum(");
        if (!expr(i + 2, close)) return false;
        raw("))");
        i = close;
      } else if (isWord(t, "msql_add") && i + 1 < end && isSym(toks[i + 1], "(")) {
        word(quoted(kServerSchema) + ".add(");
        size_t close = closing(i + 1, end);
        if (close == end) return fail();
        if (!expr(i + 2, close)) return false;
        raw(")");
        i = close;
      } else if (t.kind == Tok::Ident) {
        bool bare = !qualify.empty() && !(i + 1 < end && isSym(toks[i + 1], "."));
        if (bare && fitsOrFail(t.text))
          word(qualify + quoted(folded(t.text)));
        else if (!name(t.text))
          return false;
      } else if (t.kind == Tok::Param) {
        word("$" + std::to_string(nextParam++));
      } else if (isSym(t, ".")) {
        raw(".");
        // The name after the dot follows it directly.
        if (i + 1 < end && toks[i + 1].kind == Tok::Ident) {
          if (!fitsName(toks[i + 1].text)) return name(toks[i + 1].text);
          raw(quoted(folded(toks[i + 1].text)));
          i++;
        }
      } else if (isSym(t, ",")) {
        raw(",");
      } else if (isSym(t, ")")) {
        raw(")");
      } else if (isSym(t, "(")) {
        // An aggregate's parenthesis follows its name.
        const Tok *prev = i > from ? &toks[i - 1] : nullptr;
        if (prev && (isWord(*prev, "sum") || isWord(*prev, "count") || isWord(*prev, "min") ||
                     isWord(*prev, "max")))
          raw("(");
        else
          word("(");
      } else if (isWord(t, "excluded")) {
        word("excluded");
      } else {
        word(t.text);
      }
    }
    return true;
  }

  bool fail() {
    if (error.empty()) error = "Can't translate the statement for PostgreSQL";
    return false;
  }
  bool fitsOrFail(const std::string &n) {
    if (fitsName(n)) return true;
    error = "Identifier '" + n.substr(0, 64) +
            "' too long for PostgreSQL: at most 63 bytes";
    return false;
  }
};

// The index of the first token at depth 0 in [from, end) that is the word
// w (followed by w2 when given), or end.
size_t findWord(const std::vector<Tok> &toks, size_t from, size_t end,
                const char *w, const char *w2 = nullptr) {
  int depth = 0;
  for (size_t i = from; i < end; i++) {
    if (isSym(toks[i], "(")) depth++;
    if (isSym(toks[i], ")")) depth--;
    if (depth == 0 && isWord(toks[i], w) &&
        (!w2 || (i + 1 < end && isWord(toks[i + 1], w2))))
      return i;
  }
  return end;
}

size_t minOf(size_t a, size_t b) { return a < b ? a : b; }

// The result column that the select item [from, end) names.
OutputColumn columnOf(const std::vector<Tok> &toks, size_t from, size_t end) {
  OutputColumn c;
  if (end - from == 3 && toks[from].kind == Tok::Ident && isSym(toks[from + 1], "."))
    c = {toks[from].text, toks[from + 2].text};
  else if (end - from == 1 && toks[from].kind == Tok::Ident)
    c = {"", toks[from].text};
  return c;
}

bool translateSelect(Writer &w, const std::vector<Tok> &toks,
                     const ColumnsOf &columnsOf, Statement *out) {
  size_t n = toks.size();
  size_t at = 1; // after SELECT
  bool distinct = at < n && isWord(toks[at], "distinct");
  if (distinct) at++;
  size_t from = findWord(toks, at, n, "from");
  size_t where = findWord(toks, from, n, "where");
  size_t order = findWord(toks, from, n, "order", "by");
  size_t limit = findWord(toks, from, n, "limit");
  size_t group = findWord(toks, from, n, "group", "by");
  if (from == n) return w.fail();
  size_t fromEnd = minOf(minOf(where, order), minOf(limit, group));

  // The tables of the from list, as written.
  std::vector<std::string> tables;
  for (size_t i = from + 1; i < fromEnd; i++) {
    if (toks[i].kind == Tok::Ident) tables.push_back(toks[i].text);
    else if (!isSym(toks[i], ",")) return w.fail();
  }
  if (tables.empty()) return w.fail();

  // The keys of a group by, and those compared without case, whose
  // column a select list can only show as one of its spellings.
  std::vector<std::pair<size_t, size_t>> keys;
  std::vector<std::string> blindKeys;
  if (group < n) {
    size_t groupEnd = minOf(order, limit);
    Writer probe(toks, w.schema);
    for (size_t i = group + 2; i < groupEnd;) {
      size_t end = probe.comma(i, groupEnd);
      keys.push_back({i, end});
      if (end >= i + 3 && isWord(toks[end - 1], "nocase"))
        blindKeys.push_back(folded(toks[end - 3].text));
      i = end + 1;
    }
  }

  // The select list, '*' spelled out as every table's columns in turn.
  std::string items;
  bool aggregate = false;
  if (from - at == 1 && isSym(toks[at], "*")) {
    for (const std::string &t : tables) {
      std::vector<std::string> cols = columnsOf(t);
      if (cols.empty()) {
        w.error = "Unknown table '" + t + "'";
        return false;
      }
      for (const std::string &c : cols) {
        if (!items.empty()) items += ", ";
        items += quoted(folded(t)) + "." + quoted(folded(c));
        out->columns.push_back({t, c});
      }
    }
  } else {
    Writer list(toks, w.schema);
    list.nextParam = w.nextParam;
    for (size_t i = at; i < from;) {
      size_t end = list.comma(i, from);
      if (!list.out.empty()) list.raw(",");
      OutputColumn c = columnOf(toks, i, end);
      bool blind = !c.name.empty() &&
                   std::find(blindKeys.begin(), blindKeys.end(), folded(c.name)) !=
                       blindKeys.end();
      if (blind) list.word("min(");
      if (!list.expr(i, end)) {
        w.error = list.error;
        return false;
      }
      if (blind) list.raw(")");
      if (c.name.empty()) aggregate = true;
      out->columns.push_back(c);
      i = end + 1;
    }
    w.nextParam = list.nextParam;
    w.likeParams.insert(w.likeParams.end(), list.likeParams.begin(), list.likeParams.end());
    items = list.out;
  }

  w.word("SELECT");
  w.word(items);
  w.word("FROM");
  for (size_t i = 0; i < tables.size(); i++) {
    if (i) w.raw(",");
    if (!w.table(tables[i])) return false;
  }
  size_t whereEnd = minOf(minOf(order, limit), group);
  if (where < whereEnd) {
    w.word("WHERE");
    if (!w.expr(where + 1, whereEnd)) return false;
  }
  // The order that ties and an unordered select keep: insertion, each
  // table of the from list in turn; for distinct rows, that of their first
  // row; for groups, their keys' order, as SQLite's grouping sorts them.
  bool grouped = distinct || group < n;
  std::string tieBreak;
  for (const std::string &t : tables) {
    if (!tieBreak.empty()) tieBreak += ", ";
    std::string row = quoted(folded(t)) + "." + quoted(kRowColumn);
    tieBreak += grouped ? "min(" + row + ")" : row;
  }
  if (group < n) {
    w.word("GROUP BY");
    std::string byKeys;
    for (size_t k = 0; k < keys.size(); k++) {
      Writer key(toks, w.schema);
      if (!key.expr(keys[k].first, keys[k].second)) {
        w.error = key.error;
        return false;
      }
      if (k) w.raw(",");
      w.word(key.out);
      byKeys += (k ? ", " : "") + key.out + " ASC NULLS FIRST";
    }
    tieBreak = byKeys;
  } else if (distinct) {
    w.word("GROUP BY");
    w.word(items);
  }
  bool single = aggregate && !grouped; // count(*) and the like: one row
  if (order < n) {
    size_t orderEnd = limit;
    w.word("ORDER BY");
    for (size_t i = order + 2; i < orderEnd;) {
      size_t end = w.comma(i, orderEnd);
      bool desc = end > i && isWord(toks[end - 1], "desc");
      bool asc = end > i && isWord(toks[end - 1], "asc");
      size_t termEnd = desc || asc ? end - 1 : end;
      if (!w.expr(i, termEnd)) return false;
      w.word(desc ? "DESC NULLS LAST" : "ASC NULLS FIRST");
      if (end < orderEnd) w.raw(",");
      i = end + 1;
    }
    if (!single) {
      w.raw(",");
      w.word(tieBreak);
    }
  } else if (!single) {
    w.word("ORDER BY");
    w.word(tieBreak);
  }
  if (limit < n) {
    w.word("LIMIT");
    if (!w.expr(limit + 1, n)) return false;
  }
  return true;
}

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

bool translate(const sqlx::Translation &tr, const std::string &sql,
               const std::string &schema, const ColumnsOf &columnsOf,
               Statement *out, std::string *error) {
  *out = Statement();
  for (const std::string &t : tr.tables)
    if (!fitsName(t)) {
      *error = "Identifier '" + t + "' too long for PostgreSQL: at most 63 bytes";
      return false;
    }
  if (tr.kind == sqlx::StmtKind::CreateTable) {
    for (const sqlx::ColumnDecl &c : tr.columns)
      if (!fitsName(c.name)) {
        *error = "Identifier '" + c.name + "' too long for PostgreSQL: at most 63 bytes";
        return false;
      }
    out->sql = createTableSql(schema, tr.table, tr.columns);
    return true;
  }
  std::vector<Tok> toks;
  if (!tokenize(sql, &toks, error)) return false;
  Writer w(toks, schema);
  size_t n = toks.size();
  bool ok = true;
  auto bad = [&] {
    w.fail();
    *error = w.error;
    return false;
  };
  switch (tr.kind) {
  case sqlx::StmtKind::Select:
    ok = translateSelect(w, toks, columnsOf, out);
    break;
  case sqlx::StmtKind::Insert: {
    // INSERT INTO "t" ... [ON CONFLICT (...) DO UPDATE SET c = e, ...]
    if (n < 3 || toks[2].kind != Tok::Ident) return bad();
    w.word("INSERT INTO");
    size_t set = n;
    for (size_t i = 3; i + 2 < n; i++)
      if (isWord(toks[i], "do") && isWord(toks[i + 1], "update") && isWord(toks[i + 2], "set"))
        set = i + 2;
    ok = w.table(toks[2].text) && w.expr(3, set < n ? set + 1 : n);
    // In the assignments, a name of the table's own is qualified with it:
    // PostgreSQL would not tell it from the excluded row's.
    std::string self = quoted(folded(toks[2].text)) + ".";
    for (size_t i = set + 1; ok && i < n;) {
      size_t end = w.comma(i, n);
      if (toks[i].kind != Tok::Ident || i + 1 >= end || !isSym(toks[i + 1], "="))
        return bad();
      ok = w.name(toks[i].text);
      w.word("=");
      w.qualify = self;
      ok = ok && w.expr(i + 2, end);
      w.qualify.clear();
      if (end < n) w.raw(",");
      i = end + 1;
    }
    break;
  }
  case sqlx::StmtKind::Update:
    if (n < 2 || toks[1].kind != Tok::Ident) return bad();
    w.word("UPDATE");
    ok = w.table(toks[1].text) && w.expr(2, n);
    break;
  case sqlx::StmtKind::Delete:
    if (n < 3 || toks[2].kind != Tok::Ident) return bad();
    w.word("DELETE FROM");
    ok = w.table(toks[2].text) && w.expr(3, n);
    break;
  case sqlx::StmtKind::DropTable:
    w.word("DROP TABLE");
    ok = w.table(tr.table);
    break;
  case sqlx::StmtKind::DropIndex:
    w.word("DROP INDEX");
    ok = w.table(tr.index);
    break;
  case sqlx::StmtKind::CreateIndex: {
    // CREATE [UNIQUE] INDEX "i" ON "t" ("c" [COLLATE NOCASE], ...)
    bool unique = n > 1 && isWord(toks[1], "unique");
    size_t open = 0;
    for (size_t i = 0; i < n && !open; i++)
      if (isSym(toks[i], "(")) open = i;
    if (!open || !w.fitsOrFail(tr.index)) return bad();
    w.word(unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX");
    w.word(quoted(folded(tr.index)));
    w.word("ON");
    if (!w.table(tr.table)) break;
    w.word("(");
    bool first = true;
    for (size_t i = open + 1; i < n && !isSym(toks[i], ")"); i++) {
      if (isSym(toks[i], ",")) continue;
      if (toks[i].kind != Tok::Ident) return bad();
      if (!w.fitsOrFail(toks[i].text)) break;
      std::string col = quoted(folded(toks[i].text));
      if (!first) w.raw(",");
      first = false;
      if (i + 2 < n && isWord(toks[i + 1], "collate") && isWord(toks[i + 2], "nocase")) {
        w.word("(lower(" + col + " COLLATE \"C\"))");
        i += 2;
      } else {
        w.word(col);
      }
    }
    w.raw(")");
    break;
  }
  default:
    *error = "Nothing to translate for PostgreSQL";
    return false;
  }
  if (!ok || !w.error.empty()) {
    *error = w.error.empty() ? "Can't translate the statement for PostgreSQL" : w.error;
    return false;
  }
  out->sql = w.out;
  for (int p : w.likeParams) out->likeParams.push_back((size_t)p);
  return true;
}

} // namespace pgx
