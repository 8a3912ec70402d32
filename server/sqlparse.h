// sqlparse.h - the server's SQL dialect, translated into SQLite SQL.
//
// translateStatement() tokenizes and parses one statement of the dialect
// and produces an equivalent SQLite statement in which every text and
// number literal is a bound parameter ('?'), so nothing a client writes
// inside a text can change the statement's structure.  Identifiers are
// checked (letters, digits, underscores; not a keyword; not starting with
// "sqlite_") and emitted double-quoted.  The pattern operators become calls
// of the functions msql_like (case-sensitive) and msql_clike (case-blind),
// which the engine registers on every connection.
//
// Beyond the statements of the first dialect the translator knows:
//  - "begin", "commit", "rollback" (run by the engine, see engine.h);
//  - insert with several rows, "values (...), (...)", every row with as
//    many values as the field list;
//  - the upsert clause "on conflict (cols) do nothing" and "on conflict
//    (cols) do update set c = V, ..." where V is a literal, excluded.c,
//    c + N, c - N, c + excluded.c, or greatest(c, excluded.c) (or with a
//    literal: the larger of the two, NULL counting as smaller than any
//    value) -- the forms that PostgreSQL accepts as well;
//  - in update, "c = c + N", "c = c - N" and "c = greatest(c, literal)";
//  - "collate nocase" after a column of create index, for an index that
//    tells texts apart as clike does (ASCII letters without case).
// "conflict", "excluded", "greatest" and the rest are words of these
// forms only, not reserved names.
//
// The parser accepts exactly one statement, optionally followed by one ';'.
// Anything after that is refused, as is every construct outside the
// dialect.  Pure code: no SQLite, no I/O, safe to call from any thread.
#ifndef SERVER_SQLPARSE_H
#define SERVER_SQLPARSE_H

#include <string>
#include <vector>

namespace sqlx {

struct Param {
  enum Kind { Int, Real, Text, Null };
  Kind kind = Null;
  long long i = 0;
  double r = 0;
  std::string s;
};

enum class StmtKind {
  Select,
  Insert,
  Update,
  Delete,
  CreateTable,
  DropTable,
  CreateIndex,
  DropIndex,
  CreateSequence, // no SQLite text: the engine keeps sequences itself
  DropSequence,
  Begin,    // no SQLite text: the engine runs the transaction itself
  Commit,
  Rollback
};

// An assignment "col = col + N" (or "- N", or "+ excluded.col" in an
// upsert): translated into msql_add(col, N, ?lo, ?hi), whose bounds the
// engine binds from the column's type, so that a sum outside them fails
// the statement instead of changing type.
struct Arithmetic {
  std::string column;
  size_t loParam; // index of the lower bound's parameter; hi follows it
};

struct Translation {
  StmtKind kind = StmtKind::Select;
  std::string sql;           // SQLite text with '?' placeholders
  std::vector<Param> params; // in placeholder order
  std::string table;         // the table the statement is about
  std::string index;         // create and drop index: the index's name
  // Select only: the names of the result columns as the client wrote
  // them (without a table qualifier); empty for '*'.
  std::vector<std::string> selectNames;
  // Insert and update: the column each parameter assigns to, by parameter
  // index ("" for parameters that are not assigned, e.g. in a where).
  std::vector<std::string> assignedColumn;
  // Create sequence only: the step and the first value (both 1 unless
  // given; each fits a signed 32-bit integer).
  long long seqStep = 1;
  long long seqValue = 1;
  // Insert: the number of rows of its values list and the parameters of
  // each.  sql holds the placeholders of one row; the engine runs it once
  // per row, binding params[r * rowParams ...] for row r and then the
  // parameters after the rows (those of an upsert's assignments), which
  // every row shares.
  size_t rowCount = 1;
  size_t rowParams = 0;
  // Insert with an "on conflict" clause.
  bool upsert = false;
  std::vector<Arithmetic> arithmetic;

  bool transactionControl() const {
    return kind == StmtKind::Begin || kind == StmtKind::Commit ||
           kind == StmtKind::Rollback;
  }
  bool writes() const {
    return kind != StmtKind::Select && !transactionControl();
  }
};

// Translates text.  On success fills *out and returns true; otherwise
// returns false with a short reason in *error ("Syntax error near 'form'").
bool translateStatement(const std::string &text, Translation *out,
                        std::string *error);

// Pattern match of the dialect's like/clike: '%' matches any run of
// characters (also none), '_' exactly one byte; every other byte matches
// itself, compared without regard to ASCII letter case when caseBlind.
// Runs in O(len(text) * len(pattern)) at worst.
bool patternMatch(const char *text, size_t textLen, const char *pat,
                  size_t patLen, bool caseBlind);

} // namespace sqlx

#endif // SERVER_SQLPARSE_H
