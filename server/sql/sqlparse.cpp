// sqlparse.cpp - see sqlparse.h.
#include "sqlparse.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

namespace sqlx {

namespace {

enum class Tok { Ident, Int, Real, Text, Sym, End };

struct Token {
  Tok kind;
  std::string text; // identifier, symbol, literal digits or decoded text
  size_t pos;       // where it starts in the statement
};

const char *const kKeywords[] = {
    "select", "from",  "where",  "and",    "or",    "not",   "null",
    "is",     "like",  "clike",  "order",  "by",    "asc",   "desc",
    "limit",  "insert", "into",  "values", "update", "set",  "delete",
    "create", "table", "drop",   "index",  "unique", "on",   "distinct",
    "int",    "uint",  "char",   "text",   "real",  "date",  "time",
    "money",  "primary", "key"};

bool ieq(const std::string &a, const char *b) {
  return strcasecmp(a.c_str(), b) == 0;
}

bool isKeyword(const std::string &w) {
  // A word longer than every keyword is a name at once; a shorter one is
  // compared in lower case with each keyword of its length only.
  static const size_t longest = [] {
    size_t most = 0;
    for (const char *k : kKeywords) most = std::max(most, strlen(k));
    return most;
  }();
  char low[32];
  size_t n = w.size();
  if (n == 0 || n > longest || n >= sizeof low) return false;
  for (size_t i = 0; i < n; i++) low[i] = (char)tolower((unsigned char)w[i]);
  low[n] = '\0';
  for (const char *k : kKeywords)
    if (strlen(k) == n && memcmp(k, low, n) == 0) return true;
  return false;
}

// Shown in "Syntax error near '...'": the token as written, cut short.
std::string excerpt(const std::string &src, size_t pos) {
  size_t end = pos;
  while (end < src.size() && end - pos < 20 && !isspace((unsigned char)src[end]))
    end++;
  if (end == pos && pos < src.size()) end = pos + 1;
  return src.substr(pos, end - pos);
}

bool tokenize(const std::string &s, std::vector<Token> *out,
              std::string *error) {
  size_t i = 0, n = s.size();
  // A token takes two bytes at the least ("1,"): room for a statement's
  // tokens at once, rather than copies of them as the list grows.
  out->reserve(n / 4 + 8);
  while (i < n) {
    unsigned char c = (unsigned char)s[i];
    if (isspace(c)) {
      i++;
      continue;
    }
    size_t start = i;
    if (isalpha(c) || c == '_') {
      while (i < n && (isalnum((unsigned char)s[i]) || s[i] == '_')) i++;
      out->push_back({Tok::Ident, s.substr(start, i - start), start});
    } else if (isdigit(c) ||
               (c == '.' && i + 1 < n && isdigit((unsigned char)s[i + 1]))) {
      bool real = false;
      while (i < n && isdigit((unsigned char)s[i])) i++;
      if (i < n && s[i] == '.') {
        real = true;
        i++;
        while (i < n && isdigit((unsigned char)s[i])) i++;
      }
      if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) j++;
        if (j < n && isdigit((unsigned char)s[j])) {
          real = true;
          i = j;
          while (i < n && isdigit((unsigned char)s[i])) i++;
        }
      }
      if (i < n && (isalpha((unsigned char)s[i]) || s[i] == '_')) {
        *error = "Syntax error near '" + excerpt(s, start) + "'";
        return false;
      }
      out->push_back({real ? Tok::Real : Tok::Int, s.substr(start, i - start),
                      start});
    } else if (c == '\'') {
      std::string text;
      i++;
      bool closed = false;
      while (i < n) {
        // The bytes up to the next quote or backslash, as one run.
        size_t run = i;
        while (run < n && s[run] != '\'' && s[run] != '\\') run++;
        text.append(s, i, run - i);
        i = run;
        if (i >= n) break;
        if (s[i] == '\\' && i + 1 < n) {
          // A backslash makes the next character literal.
          text.push_back(s[i + 1]);
          i += 2;
        } else if (s[i] == '\'') {
          closed = true;
          i++;
          break;
        } else {
          text.push_back(s[i]);
          i++;
        }
      }
      if (!closed) {
        *error = "Unterminated text starting near '" + excerpt(s, start) + "'";
        return false;
      }
      out->push_back({Tok::Text, std::move(text), start});
    } else {
      static const char *const two[] = {"<=", ">=", "<>", "!="};
      bool matched = false;
      for (const char *t : two) {
        if (i + 1 < n && s[i] == t[0] && s[i + 1] == t[1]) {
          out->push_back({Tok::Sym, std::string(t), start});
          i += 2;
          matched = true;
          break;
        }
      }
      if (matched) continue;
      if (strchr("(),*=<>.;-+", c) == nullptr) {
        *error = "Syntax error near '" + excerpt(s, start) + "'";
        return false;
      }
      out->push_back({Tok::Sym, std::string(1, (char)c), start});
      i++;
    }
  }
  out->push_back({Tok::End, "", n});
  return true;
}

// When pattern (as patternMatch reads it) holds no unescaped % or _, and
// so matches one text only, *text gets that text: the pattern with each
// backslash taken away from before the byte it escapes (one that ends the
// pattern stands for itself).  Not for a pattern with a NUL byte, which
// SQLite's case-blind comparison would stop at.
bool singleText(const std::string &pattern, std::string *text) {
  text->clear();
  for (size_t i = 0; i < pattern.size(); i++) {
    char ch = pattern[i];
    if (ch == '%' || ch == '_' || ch == '\0') return false;
    if (ch == '\\' && i + 1 < pattern.size()) {
      ch = pattern[++i];
      if (ch == '\0') return false;
    }
    text->push_back(ch);
  }
  return true;
}

// Whether a and b may name the same column: the same name, and the same
// table where both say one.
bool sameColumnRef(const ColumnRef &a, const ColumnRef &b) {
  return strcasecmp(a.name.c_str(), b.name.c_str()) == 0 &&
         (a.table.empty() || b.table.empty() ||
          strcasecmp(a.table.c_str(), b.table.c_str()) == 0);
}

// Recursive-descent parser that builds the statement's tree.
struct Parser {
  const std::string &src;
  std::vector<Token> toks;
  size_t at = 0;
  Translation *tr;
  std::string err;
  // Open parentheses and 'not's of the condition being parsed.  Each
  // level costs a few frames of the parser's recursion, so the depth is
  // capped well below what a thread's stack holds; SQLite's own parser
  // refuses little more than this.
  int depth = 0;
  static const int kMaxDepth = 64;

  Parser(const std::string &s, Translation *t) : src(s), tr(t) {}

  const Token &peek(size_t ahead = 0) const {
    size_t k = at + ahead;
    return k < toks.size() ? toks[k] : toks.back();
  }

  bool fail() {
    if (err.empty()) {
      const Token &t = peek();
      if (t.kind == Tok::End)
        err = "Syntax error at end of statement";
      else
        err = "Syntax error near '" + excerpt(src, t.pos) + "'";
    }
    return false;
  }
  bool failWith(const std::string &m) {
    if (err.empty()) err = m;
    return false;
  }

  bool isKw(const char *kw, size_t ahead = 0) const {
    const Token &t = peek(ahead);
    return t.kind == Tok::Ident && ieq(t.text, kw);
  }
  bool acceptKw(const char *kw) {
    if (!isKw(kw)) return false;
    at++;
    return true;
  }
  bool expectKw(const char *kw) { return acceptKw(kw) ? true : fail(); }
  bool isSym(const char *sym) const {
    const Token &t = peek();
    return t.kind == Tok::Sym && t.text == sym;
  }
  bool acceptSym(const char *sym) {
    if (!isSym(sym)) return false;
    at++;
    return true;
  }
  bool expectSym(const char *sym) { return acceptSym(sym) ? true : fail(); }

  // One or more items separated by commas; item reads one.
  template <typename F> bool commaList(F item) {
    for (;;) {
      if (!item()) return false;
      if (!acceptSym(",")) return true;
    }
  }

  bool ident(std::string *out) {
    const Token &t = peek();
    if (t.kind != Tok::Ident || isKeyword(t.text)) return fail();
    if (t.text.size() > 64)
      return failWith("Identifier '" + t.text.substr(0, 64) + "...' too long");
    if (strncasecmp(t.text.c_str(), "sqlite_", 7) == 0)
      return failWith("Reserved name '" + t.text + "'");
    *out = t.text;
    at++;
    return true;
  }

  // column or table.column.
  bool columnRef(ColumnRef *ref) {
    std::string a;
    if (!ident(&a)) return false;
    if (acceptSym(".")) {
      std::string b;
      if (!ident(&b)) return false;
      *ref = {a, b};
    } else {
      *ref = {"", a};
    }
    return true;
  }

  // Refuses a column named a second time in one list.
  bool namedOnce(std::vector<std::string> *seen, const std::string &c) {
    for (const std::string &s : *seen)
      if (strcasecmp(s.c_str(), c.c_str()) == 0)
        return failWith("Field '" + c + "' is named twice");
    seen->push_back(c);
    return true;
  }

  void addParam(Param p, const std::string &column) {
    tr->params.push_back(std::move(p));
    tr->assignedColumn.push_back(column);
  }

  // A literal: text, number (optionally negative) or NULL, assigned to
  // column ("" for none); its index in *index.
  bool literal(const std::string &column, int *index = nullptr) {
    const Token &t = peek();
    bool neg = false;
    if (t.kind == Tok::Sym && t.text == "-") {
      const Token &u = peek(1);
      if (u.kind != Tok::Int && u.kind != Tok::Real) return fail();
      neg = true;
      at++;
    }
    if (at >= toks.size()) return fail();
    // The token is not read again once taken: its text moves on.
    Token &v = toks[at];
    Param p;
    if (!neg && v.kind == Tok::Text) {
      p.kind = Param::Text;
      p.s = std::move(v.text);
    } else if (v.kind == Tok::Int) {
      p.written = neg ? "-" + v.text : std::move(v.text);
      errno = 0;
      long long x = strtoll(p.written.c_str(), nullptr, 10);
      if (errno == ERANGE)
        return failWith("Number '" + p.written.substr(0, 30) + "' out of range");
      p.kind = Param::Int;
      p.i = x;
    } else if (v.kind == Tok::Real) {
      p.written = neg ? "-" + v.text : std::move(v.text);
      p.kind = Param::Real;
      p.r = strtod(p.written.c_str(), nullptr);
      if (!isfinite(p.r))
        return failWith("Number '" + p.written.substr(0, 30) + "' out of range");
    } else if (!neg && v.kind == Tok::Ident && ieq(v.text, "null")) {
      p.kind = Param::Null;
    } else {
      return fail();
    }
    at++;
    if (index) *index = (int)tr->params.size();
    addParam(std::move(p), column);
    return true;
  }

  bool isLiteralStart() const {
    const Token &t = peek();
    return t.kind == Tok::Text || t.kind == Tok::Int || t.kind == Tok::Real ||
           (t.kind == Tok::Sym && t.text == "-") ||
           (t.kind == Tok::Ident && ieq(t.text, "null"));
  }

  // ---- where conditions ----
  // parts joined by the word kw; one part is the part itself.
  template <typename F>
  bool joined(Condition *out, const char *kw, Condition::Kind kind, F part) {
    Condition one;
    if (!part(&one)) return false;
    if (!isKw(kw)) {
      *out = std::move(one);
      return true;
    }
    out->kind = kind;
    out->parts.push_back(std::move(one));
    while (acceptKw(kw)) {
      out->parts.emplace_back();
      if (!part(&out->parts.back())) return false;
    }
    return true;
  }
  bool condition(Condition *out) {
    return joined(out, "or", Condition::Or, [&](Condition *c) { return andCond(c); });
  }
  bool andCond(Condition *out) {
    return joined(out, "and", Condition::And, [&](Condition *c) { return notCond(c); });
  }
  bool deeper() {
    if (++depth <= kMaxDepth) return true;
    return failWith("Condition nested too deeply: at most " +
                    std::to_string(kMaxDepth) +
                    " levels of parentheses and 'not'");
  }
  bool notCond(Condition *out) {
    if (acceptKw("not")) {
      out->kind = Condition::Not;
      out->parts.emplace_back();
      if (!deeper()) return false;
      bool ok = notCond(&out->parts.back());
      depth--;
      return ok;
    }
    return primary(out);
  }
  // A test of cmp's column, whose comparisons follow from here on.
  void opens(Condition *out, Condition::Kind kind) {
    out->kind = kind;
    out->first = tr->comparisons.size();
  }
  void compares(Condition *out, const Comparison &cmp) {
    tr->comparisons.push_back(cmp);
    out->count++;
  }
  bool primary(Condition *out) {
    if (acceptSym("(")) {
      out->kind = Condition::Group;
      out->parts.emplace_back();
      if (!deeper()) return false;
      if (!condition(&out->parts.back())) return false;
      if (!expectSym(")")) return false;
      depth--;
      return true;
    }
    Comparison cmp;
    if (!columnRef(&cmp.column)) return false;
    if (!optNocase(&cmp.nocase)) return false;
    if (isKw("not") && (isKw("in", 1) || isKw("between", 1))) {
      at++;
      out->negated = true;
      return isKw("in") ? inList(out, cmp) : between(out, cmp);
    }
    if (isKw("in")) return inList(out, cmp);
    if (isKw("between")) return between(out, cmp);
    if (cmp.nocase && (isKw("is") || isKw("like") || isKw("clike") || isKw("not")))
      return failWith("collate nocase goes with =, <>, <, >, <=, >=, in and "
                      "between only");
    if (acceptKw("is")) {
      out->negated = acceptKw("not");
      if (!expectKw("null")) return false;
      opens(out, Condition::IsNull);
      compares(out, cmp); // no literal: its column is resolved
      return true;
    }
    if (isKw("not") && (isKw("like", 1) || isKw("clike", 1))) {
      at++;
      out->negated = true;
    }
    if (isKw("like") || isKw("clike")) {
      out->caseBlind = isKw("clike");
      at++;
      if (peek().kind != Tok::Text) return fail();
      opens(out, Condition::Like);
      cmp.pattern = true;
      std::string single;
      // A pattern that matches one text only is that text compared as a
      // whole (Condition::wholeText).
      out->wholeText = singleText(peek().text, &single);
      if (!literal("", &cmp.param)) return false;
      if (out->wholeText) tr->params.back().s = single;
      compares(out, cmp);
      return true;
    }
    const Token &op = peek();
    if (op.kind != Tok::Sym) return fail();
    std::string o = op.text;
    if (o == "!=") o = "<>";
    if (o != "=" && o != "<>" && o != "<" && o != ">" && o != "<=" &&
        o != ">=")
      return fail();
    at++;
    if (isKw("null") && (o == "=" || o == "<>")) {
      // "= NULL" asks for the missing values, as "is null" does.
      at++;
      opens(out, Condition::IsNull);
      out->negated = o == "<>";
      compares(out, cmp);
      return true;
    }
    opens(out, Condition::Compare);
    out->op = o;
    if (isLiteralStart()) {
      if (!literal("", &cmp.param)) return false;
      compares(out, cmp);
      return true;
    }
    if (!columnRef(&cmp.other)) return false;
    compares(out, cmp);
    return true;
  }

  // "collate nocase" after a column of a condition or a group by.
  bool optNocase(bool *nocase) {
    if (!isKw("collate")) return true;
    at++;
    if (!isKw("nocase")) return failWith("Unknown collation: only 'nocase'");
    at++;
    *nocase = true;
    return true;
  }

  // A literal that a column is compared with in an in list or a between:
  // a text or a number, never NULL (which matches nothing there).
  bool comparedLiteral(Condition *out, Comparison cmp) {
    if (isKw("null"))
      return failWith("NULL in 'in' or 'between' matches nothing: use 'is null'");
    if (!isLiteralStart()) return fail();
    if (!literal("", &cmp.param)) return false;
    compares(out, cmp);
    return true;
  }

  // col [not] in (literal, ...), the "in" next.
  bool inList(Condition *out, const Comparison &cmp) {
    at++;
    if (!expectSym("(")) return false;
    opens(out, Condition::In);
    if (!commaList([&] { return comparedLiteral(out, cmp); })) return false;
    return expectSym(")");
  }

  // col [not] between literal and literal, the "between" next.
  bool between(Condition *out, const Comparison &cmp) {
    at++;
    opens(out, Condition::Between);
    if (!comparedLiteral(out, cmp) || !expectKw("and")) return false;
    return comparedLiteral(out, cmp);
  }

  // ---- aggregates and group by ----
  bool isAggregateStart() const {
    const Token &t = peek();
    if (t.kind != Tok::Ident || peek(1).kind != Tok::Sym || peek(1).text != "(")
      return false;
    return ieq(t.text, "sum") || ieq(t.text, "count") || ieq(t.text, "min") ||
           ieq(t.text, "max");
  }

  // sum(c) | count(*) | count(c) | min(c) | max(c), recorded with its
  // place among the result columns (-1 for none); *name gets the name the
  // result column is shown with ("sum(visits)").
  bool aggregate(int resultColumn, std::string *name) {
    Aggregate agg;
    agg.function = peek().text;
    for (char &ch : agg.function) ch = (char)tolower((unsigned char)ch);
    agg.resultColumn = resultColumn;
    at += 2;
    if (agg.function == "count" && acceptSym("*")) {
      *name = "count(*)";
    } else {
      if (!columnRef(&agg.column)) return false;
      *name = agg.function + "(" + agg.column.name + ")";
    }
    if (!expectSym(")")) return false;
    tr->aggregates.push_back(agg);
    return true;
  }

  // group by c [collate nocase], ..., the "group" next.
  bool groupBy() {
    at += 2;
    return commaList([&] {
      GroupKey key;
      if (!columnRef(&key.column) || !optNocase(&key.nocase)) return false;
      tr->groupBy.push_back(key);
      return true;
    });
  }

  // A plain column beside aggregates or a group by must be grouped.
  bool grouped(const ColumnRef &ref) {
    for (const GroupKey &key : tr->groupBy) {
      if (strcasecmp(key.column.name.c_str(), ref.name.c_str()) != 0) continue;
      if (key.column.table.empty() || ref.table.empty() ||
          strcasecmp(key.column.table.c_str(), ref.table.c_str()) == 0)
        return true;
    }
    return failWith("Field '" + ref.name +
                    "' must be in the group by or inside an aggregate");
  }

  bool optWhere() {
    if (!acceptKw("where")) return true;
    tr->hasWhere = true;
    return condition(&tr->where);
  }

  // ---- statements ----
  bool selectStmt() {
    tr->kind = StmtKind::Select;
    if (acceptKw("distinct")) tr->distinct = true;
    bool star = false;
    std::vector<ColumnRef> plain; // the columns outside aggregates
    if (acceptSym("*")) {
      star = true;
    } else {
      bool ok = commaList([&] {
        std::string name;
        if (isAggregateStart()) {
          if (!aggregate((int)tr->selectNames.size(), &name)) return false;
          tr->selectNames.push_back(name);
          tr->selectColumns.push_back(ColumnRef());
          return true;
        }
        ColumnRef ref;
        if (!columnRef(&ref)) return false;
        tr->selectNames.push_back(ref.name);
        tr->selectColumns.push_back(ref);
        plain.push_back(ref);
        return true;
      });
      if (!ok) return false;
    }
    if (!expectKw("from")) return false;
    bool first = true;
    bool ok = commaList([&] {
      std::string t;
      if (!ident(&t)) return false;
      if (first) tr->table = t;
      first = false;
      tr->tables.push_back(t);
      return true;
    });
    if (!ok) return false;
    if (!optWhere()) return false;
    if (isKw("group") && isKw("by", 1) && !groupBy()) return false;
    if (acceptKw("order")) {
      if (!expectKw("by")) return false;
      ok = commaList([&] {
        OrderTerm term;
        if (isAggregateStart()) {
          std::string name;
          term.aggregate = (int)tr->aggregates.size();
          if (!aggregate(-1, &name)) return false;
        } else {
          if (!columnRef(&term.column)) return false;
          plain.push_back(term.column);
        }
        if (acceptKw("desc"))
          term.direction = OrderTerm::Desc;
        else if (acceptKw("asc"))
          term.direction = OrderTerm::Asc;
        tr->orderBy.push_back(term);
        return true;
      });
      if (!ok) return false;
    }
    if (acceptKw("limit")) {
      if (peek().kind != Tok::Int) return fail();
      if (!literal("", &tr->limitParam)) return false;
    }
    if (!tr->aggregates.empty() || !tr->groupBy.empty()) {
      if (star) return failWith("'*' does not go with aggregates or a group by");
      for (const ColumnRef &ref : plain)
        if (!grouped(ref)) return false;
    }
    if (tr->distinct && !star) {
      for (const OrderTerm &term : tr->orderBy)
        if (term.aggregate < 0 && !selected(term.column))
          return failWith("Field '" + term.column.name + "' must be one of the selected "
                          "fields: a distinct select is ordered by what it shows");
    }
    return true;
  }

  // Whether ref names a column of the select list.
  bool selected(const ColumnRef &ref) const {
    for (const ColumnRef &c : tr->selectColumns)
      if (sameColumnRef(c, ref)) return true;
    return false;
  }

  bool insertStmt() {
    tr->kind = StmtKind::Insert;
    if (!expectKw("into")) return false;
    if (!ident(&tr->table)) return false;
    tr->tables.push_back(tr->table);
    std::vector<std::string> &cols = tr->insertColumns;
    if (acceptSym("(")) {
      bool ok = commaList([&] {
        std::string c;
        return ident(&c) && namedOnce(&cols, c);
      });
      if (!ok || !expectSym(")")) return false;
    } else {
      tr->positional = true;
    }
    if (!expectKw("values")) return false;
    size_t rows = 0, first = 0;
    do {
      if (!expectSym("(")) return false;
      size_t count = 0;
      bool ok = commaList([&] {
        std::string col = count < cols.size() ? cols[count] : "";
        count++;
        return literal(col);
      });
      if (!ok || !expectSym(")")) return false;
      if (!cols.empty() && count != cols.size())
        return failWith("Wrong number of values: " + std::to_string(cols.size()) +
                        " fields, " + std::to_string(count) + " values");
      if (rows == 0) first = count;
      if (count != first)
        return failWith("Wrong number of values in row " + std::to_string(rows + 1) +
                        ": " + std::to_string(count) + " where the first has " +
                        std::to_string(first));
      rows++;
    } while (acceptSym(","));
    tr->rowCount = rows;
    tr->rowParams = first;
    if (acceptKw("on")) {
      if (!expectKw("conflict") || !expectSym("(")) return false;
      tr->upsert = true;
      bool ok = commaList([&] {
        std::string c;
        if (!ident(&c)) return false;
        tr->conflictColumns.push_back(c);
        return true;
      });
      if (!ok || !expectSym(")") || !expectKw("do")) return false;
      if (acceptKw("nothing")) {
        tr->doNothing = true;
      } else {
        if (!expectKw("update") || !expectKw("set")) return false;
        std::vector<std::string> assigned;
        ok = commaList([&] { return assignment(true, &assigned); });
        if (!ok) return false;
      }
    }
    return true;
  }

  // excluded.col of an upsert: the value the row would have had.
  bool isExcluded() const {
    return isKw("excluded") && peek(1).kind == Tok::Sym && peek(1).text == ".";
  }
  bool excludedRef(std::string *name) {
    at += 2;
    if (!ident(name)) return false;
    tr->excludedColumns.push_back(*name);
    return true;
  }

  // The field itself, as the first operand of its own arithmetic.
  bool sameColumn(const std::string &col) {
    const Token &t = peek();
    if (t.kind != Tok::Ident || !ieq(t.text, col.c_str())) return fail();
    at++;
    return true;
  }

  // col = literal | col + N | col - N | greatest(col, literal); in an
  // upsert also excluded.c, col + excluded.c, greatest(col, excluded.c).
  bool assignment(bool upsert, std::vector<std::string> *named) {
    Assignment a;
    std::string &c = a.column;
    if (!ident(&c) || !namedOnce(named, c) || !expectSym("=")) return false;
    if (isKw("greatest") && peek(1).kind == Tok::Sym && peek(1).text == "(") {
      at += 2;
      if (!sameColumn(c) || !expectSym(",")) return false;
      if (upsert && isExcluded()) {
        a.form = Assignment::GreatestExcluded;
        if (!excludedRef(&a.excluded)) return false;
      } else {
        // The literal stands twice: compared, and the value taken.
        a.form = Assignment::Greatest;
        if (!literal(c, &a.param)) return false;
        addParam(tr->params[(size_t)a.param], c);
      }
      tr->assignments.push_back(a);
      return expectSym(")");
    }
    if (upsert && isExcluded()) {
      a.form = Assignment::Excluded;
      if (!excludedRef(&a.excluded)) return false;
      tr->assignments.push_back(a);
      return true;
    }
    if (peek().kind == Tok::Ident && !ieq(peek().text, "null")) {
      if (!sameColumn(c)) return false;
      bool minus = false;
      if (acceptSym("-"))
        minus = true;
      else if (!expectSym("+"))
        return false;
      if (upsert && !minus && isExcluded()) {
        a.form = Assignment::AddExcluded;
        if (!excludedRef(&a.excluded)) return false;
      } else {
        a.form = Assignment::Add;
        if (!literal("", &a.param)) return false;
        Param &p = tr->params[(size_t)a.param];
        if (p.kind != Param::Int)
          return failWith("Only a whole number can be added to '" + c + "'");
        if (minus) {
          if (p.i == INT64_MIN)
            return failWith("Number out of range");
          p.i = -p.i;
        }
      }
      a.loParam = tr->params.size();
      tr->arithmetic.push_back({c, a.loParam});
      Param bound;
      bound.kind = Param::Int;
      addParam(bound, "");
      addParam(bound, "");
      tr->assignments.push_back(a);
      return true;
    }
    a.form = Assignment::Literal;
    if (!literal(c, &a.param)) return false;
    tr->assignments.push_back(a);
    return true;
  }

  bool updateStmt() {
    tr->kind = StmtKind::Update;
    if (!ident(&tr->table)) return false;
    tr->tables.push_back(tr->table);
    if (!expectKw("set")) return false;
    std::vector<std::string> cols;
    bool ok = commaList([&] { return assignment(false, &cols); });
    return ok && optWhere();
  }

  bool deleteStmt() {
    tr->kind = StmtKind::Delete;
    if (!expectKw("from")) return false;
    if (!ident(&tr->table)) return false;
    tr->tables.push_back(tr->table);
    return optWhere();
  }

  // Column type of create table.
  bool columnType(ColumnType *type) {
    const Token &t = peek();
    if (t.kind != Tok::Ident) return fail();
    std::string w = t.text;
    for (char &ch : w) ch = (char)tolower((unsigned char)ch);
    if (w == "int" || w == "uint" || w == "real" || w == "date" ||
        w == "time" || w == "money") {
      at++;
      return parseColumnType(w, type) || fail();
    }
    if (w == "char" || w == "text") {
      at++;
      if (!expectSym("(")) return false;
      const Token &len = peek();
      if (len.kind != Tok::Int) return fail();
      long n = strtol(len.text.c_str(), nullptr, 10);
      if (len.text.size() > 6 || n < 1 || n > kMaxTextLength)
        return failWith("Bad length " + len.text.substr(0, 10) + " for " + w +
                        ": from 1 to " + std::to_string(kMaxTextLength));
      at++;
      if (!expectSym(")")) return false;
      return parseColumnType(w + "(" + std::to_string(n) + ")", type) || fail();
    }
    return failWith("Unknown type '" + t.text + "'");
  }

  // A signed whole number within 32 bits, for the sequence clauses.
  bool int32Literal(long long *out) {
    bool neg = acceptSym("-");
    const Token &t = peek();
    if (t.kind != Tok::Int) return fail();
    errno = 0;
    long long x = strtoll(t.text.c_str(), nullptr, 10);
    if (neg) x = -x;
    if (errno == ERANGE || t.text.size() > 11 || x < -2147483648LL ||
        x > 2147483647LL)
      return failWith("Number '" + std::string(neg ? "-" : "") +
                      t.text.substr(0, 30) + "' out of range");
    at++;
    *out = x;
    return true;
  }

  // create sequence on T [step S] [value V]; "sequence", "step" and
  // "value" are words of this statement only, not reserved names.
  bool createSequence() {
    tr->kind = StmtKind::CreateSequence;
    if (!expectKw("on")) return false;
    if (!ident(&tr->table)) return false;
    bool haveStep = false, haveValue = false;
    for (;;) {
      if (!haveStep && acceptKw("step")) {
        haveStep = true;
        if (!int32Literal(&tr->seqStep)) return false;
      } else if (!haveValue && acceptKw("value")) {
        haveValue = true;
        if (!int32Literal(&tr->seqValue)) return false;
      } else {
        break;
      }
    }
    return true;
  }

  bool createStmt() {
    if (acceptKw("sequence")) return createSequence();
    if (acceptKw("table")) {
      tr->kind = StmtKind::CreateTable;
      if (!ident(&tr->table)) return false;
      if (!expectSym("(")) return false;
      tr->tables.push_back(tr->table);
      bool ok = commaList([&] {
        ColumnDecl d;
        if (!ident(&d.name) || !columnType(&d.type)) return false;
        if (acceptKw("not")) {
          if (!expectKw("null")) return false;
          d.notNull = true;
        }
        tr->columns.push_back(d);
        return true;
      });
      return ok && expectSym(")");
    }
    tr->uniqueIndex = acceptKw("unique");
    if (!expectKw("index")) return false;
    tr->kind = StmtKind::CreateIndex;
    if (!ident(&tr->index)) return false;
    if (!expectKw("on")) return false;
    if (!ident(&tr->table)) return false;
    if (!expectSym("(")) return false;
    bool ok = commaList([&] {
      GroupKey key;
      if (!ident(&key.column.name)) return false;
      if (acceptKw("collate")) {
        if (!isKw("nocase")) return failWith("Unknown collation: only 'nocase'");
        at++;
        key.nocase = true;
      }
      tr->indexColumns.push_back(key);
      return true;
    });
    return ok && expectSym(")");
  }

  bool dropStmt() {
    if (acceptKw("sequence")) {
      tr->kind = StmtKind::DropSequence;
      if (!expectKw("from")) return false;
      if (!ident(&tr->table)) return false;
      return true;
    }
    if (acceptKw("table")) {
      tr->kind = StmtKind::DropTable;
      if (!ident(&tr->table)) return false;
      tr->tables.push_back(tr->table);
      return true;
    }
    if (!expectKw("index")) return false;
    tr->kind = StmtKind::DropIndex;
    if (!ident(&tr->index)) return false;
    if (acceptKw("from") && !ident(&tr->table)) return false;
    return true;
  }

  // begin | commit | rollback, each optionally followed by "work" or
  // "transaction".
  bool transactionStmt(StmtKind kind) {
    tr->kind = kind;
    if (!acceptKw("work")) acceptKw("transaction");
    return true;
  }

  bool statement() {
    bool ok;
    if (acceptKw("select"))
      ok = selectStmt();
    else if (acceptKw("insert"))
      ok = insertStmt();
    else if (acceptKw("update"))
      ok = updateStmt();
    else if (acceptKw("delete"))
      ok = deleteStmt();
    else if (acceptKw("create"))
      ok = createStmt();
    else if (acceptKw("drop"))
      ok = dropStmt();
    else if (acceptKw("begin"))
      ok = transactionStmt(StmtKind::Begin);
    else if (acceptKw("commit"))
      ok = transactionStmt(StmtKind::Commit);
    else if (acceptKw("rollback"))
      ok = transactionStmt(StmtKind::Rollback);
    else
      ok = fail();
    if (!ok) return false;
    if (acceptSym(";") && peek().kind != Tok::End)
      return failWith("Only one statement per request");
    if (peek().kind != Tok::End) {
      if (isSym(";")) return failWith("Only one statement per request");
      return fail();
    }
    return true;
  }
};

} // namespace

bool Translation::shownAsLeast(const ColumnRef &ref) const {
  // A column that the group by compares without case only stands for a
  // group of spellings: it is shown, and ordered, as the least of them in
  // byte order.
  bool blind = false, plainKey = false;
  for (const GroupKey &key : groupBy)
    if (sameColumnRef(key.column, ref)) (key.nocase ? blind : plainKey) = true;
  return blind && !plainKey;
}

bool translateStatement(const std::string &text, Translation *out,
                        std::string *error) {
  *out = Translation();
  Parser p(text, out);
  // The tokens' room is kept by the thread from statement to statement,
  // up to that of a few hundred tokens (a batch of rows takes far more).
  thread_local std::vector<Token> room;
  p.toks.swap(room);
  struct GiveBack {
    std::vector<Token> &from, &to;
    ~GiveBack() {
      from.clear();
      if (from.capacity() <= 512) from.swap(to);
    }
  } giveBack{p.toks, room};
  if (!tokenize(text, &p.toks, error)) return false;
  size_t literals = 0;
  for (const Token &t : p.toks)
    if (t.kind == Tok::Text || t.kind == Tok::Int || t.kind == Tok::Real) literals++;
  out->params.reserve(literals + 8);
  out->assignedColumn.reserve(literals + 8);
  if (p.toks.size() == 1) {
    *error = "Empty query";
    return false;
  }
  if (!p.statement()) {
    *error = p.err;
    *out = Translation();
    return false;
  }
  return true;
}

namespace {

// One element of a pattern at pat[p]: how many bytes it takes, and
// whether it is the one-byte wildcard or the byte *literal.
size_t patternElement(const char *pat, size_t p, size_t patLen, bool *any,
                      unsigned char *literal) {
  *any = false;
  if (pat[p] == '\\' && p + 1 < patLen) {
    *literal = (unsigned char)pat[p + 1];
    return 2;
  }
  *any = pat[p] == '_';
  *literal = (unsigned char)pat[p];
  return 1;
}

// Steps between two looks at the clock.
const unsigned kStepsPerClockCheck = 4096;

} // namespace

MatchResult patternMatchUntil(const char *text, size_t textLen,
                              const char *pat, size_t patLen, bool caseBlind,
                              std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  bool timed = deadline != Clock::time_point::max();
  unsigned steps = 0;
  // Greedy match with a single backtrack point at the last '%': the
  // classic linear-space wildcard algorithm.  p always stands at the start
  // of an element, so an escaped '%' is never taken for a wildcard.
  size_t t = 0, p = 0;
  size_t starP = (size_t)-1, starT = 0;
  while (t < textLen) {
    if (timed && ++steps == kStepsPerClockCheck) {
      steps = 0;
      if (Clock::now() >= deadline) return MatchResult::TimedOut;
    }
    if (p < patLen && pat[p] == '%') {
      starP = ++p;
      starT = t;
      continue;
    }
    if (p < patLen) {
      bool any;
      unsigned char b;
      size_t width = patternElement(pat, p, patLen, &any, &b);
      unsigned char a = (unsigned char)text[t];
      bool same = any || a == b ||
                  (caseBlind && tolower(a) == tolower(b) && a < 128 &&
                   b < 128);
      if (same) {
        t++;
        p += width;
        continue;
      }
    }
    if (starP == (size_t)-1) return MatchResult::NoMatch;
    p = starP;
    t = ++starT;
  }
  while (p < patLen && pat[p] == '%') p++;
  return p == patLen ? MatchResult::Match : MatchResult::NoMatch;
}

bool patternMatch(const char *text, size_t textLen, const char *pat,
                  size_t patLen, bool caseBlind) {
  return patternMatchUntil(text, textLen, pat, patLen, caseBlind,
                           std::chrono::steady_clock::time_point::max()) ==
         MatchResult::Match;
}

} // namespace sqlx
