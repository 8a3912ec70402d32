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
// The translator knows the statement, not the tables: it records what the
// binder (bind.h) needs to check the names and the values against the
// columns' types (values.h):
// the column each value is assigned to or compared with, the columns
// compared with each other, the from list and the order-by columns.
// create table is emitted as a STRICT table with the SQLite type of each
// column (storageTypeOf), and the declared types are handed over for the
// catalog of column types.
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
//    tells texts apart as clike does (ASCII letters without case);
//  - in select: the aggregates sum(c), count(*), count(c), min(c) and
//    max(c), "group by c [collate nocase], ...", and an aggregate in
//    order by; a plain column beside an aggregate or a group by must be
//    one of the group by's; one grouped with collate nocase is shown and
//    ordered as min(c), the least of the group's spellings; a distinct
//    select is ordered only by columns it shows;
//  - in a where: "c [not] in (literal, ...)", "c [not] between literal
//    and literal", and "collate nocase" after a text column before a
//    comparison, in or between (compared without regard to ASCII case,
//    which lets SQLite use an index made with collate nocase).
// "conflict", "excluded", "greatest", "sum", "count", "min", "max", "group",
// "in", "between", "collate" and the rest are words of these forms only,
// not reserved names.
//
// The parser accepts exactly one statement, optionally followed by one ';'.
// Anything after that is refused, as is every construct outside the
// dialect.  Pure code: no SQLite, no I/O, safe to call from any thread.
#ifndef SERVER_SQLPARSE_H
#define SERVER_SQLPARSE_H

#include <chrono>
#include <string>
#include <vector>

#include "values.h"

namespace sqlx {

// A literal of the statement.  Numbers keep their text (written), which
// money reads in cents; a real must be finite.
using Param = Value;

// A column as the statement names it.
struct ColumnRef {
  std::string table; // the qualifier as written, "" for none
  std::string name;
};

// A condition of a where clause that compares a column.
struct Comparison {
  ColumnRef column;     // on the left
  int param = -1;       // the literal it is compared with, or -1
  bool pattern = false; // like or clike: the literal is the pattern
  ColumnRef other;      // column against column: the right one, else no name
  // Column against column: where the two references stand in sql, so that
  // a money column (kept in cents) can be scaled to compare with another
  // numeric one.
  size_t columnAt = 0, columnLen = 0, otherAt = 0, otherLen = 0;
  // "collate nocase" after the column: it must be a text.
  bool nocase = false;
};

// An aggregate of a select: sum, count, min or max of a column.
struct Aggregate {
  std::string function; // "sum", "count", "min" or "max"
  ColumnRef column;     // no name for count(*)
  int resultColumn = -1; // its place among the result columns; -1 in order by
};

// A column of a group by.
struct GroupKey {
  ColumnRef column;
  bool nocase = false; // "collate nocase": the column must be a text
};

// A column of create table.
struct ColumnDecl {
  std::string name;
  ColumnType type;
  bool notNull = false;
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
  // Select only: the column of each result column as written, no name
  // for an aggregate (see aggregates); empty for '*'.
  std::vector<ColumnRef> selectColumns;
  // Insert and update: the column each parameter assigns to, by parameter
  // index ("" for parameters that are not assigned, e.g. in a where).
  std::vector<std::string> assignedColumn;
  // Insert without a column list: the n-th value goes to the table's n-th
  // column (assignedColumn is all "").
  bool positional = false;
  // Select: the tables of the from list; the others: the table.
  std::vector<std::string> tables;
  // The where clause's comparisons of columns, in the order written.
  std::vector<Comparison> comparisons;
  // Select: the columns of the order by.
  std::vector<ColumnRef> orderBy;
  // Select: its aggregates (in the result columns and the order by) and
  // the columns of its group by.
  std::vector<Aggregate> aggregates;
  std::vector<GroupKey> groupBy;
  // Select: "distinct".
  bool distinct = false;
  // Create index: its columns, each with its "collate nocase".
  std::vector<GroupKey> indexColumns;
  // Create table: the columns with their declared types.
  std::vector<ColumnDecl> columns;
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
  // Insert with an "on conflict" clause, its fields, and the fields its
  // assignments read as excluded.c.
  bool upsert = false;
  std::vector<std::string> conflictColumns;
  std::vector<std::string> excludedColumns;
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

// Pattern match of the dialect's like/clike.  pat is the pattern as the
// text literal's own escapes left it: a backslash of the pattern is
// written '\\' in the statement, so 'a\\%' is the pattern a\%.  The
// pattern is read from left to right:
//   \ and the byte after it   match that byte itself: \% a percent sign,
//                             \_ an underscore, \\ a backslash, \a an a;
//                             a \ that ends the pattern matches a backslash;
//   %                         matches any run of bytes, also none;
//   _                         matches exactly one byte;
//   any other byte            matches itself, compared without regard to
//                             ASCII letter case when caseBlind.
// So a pattern without an unescaped % or _ matches one text only (up to
// letter case for clike): the pattern with each \ taken away from before
// the byte it escapes.  Runs in O(len(text) * len(pattern)) at worst.
bool patternMatch(const char *text, size_t textLen, const char *pat,
                  size_t patLen, bool caseBlind);

enum class MatchResult { NoMatch, Match, TimedOut };
// patternMatch that gives up once deadline has passed (looked at every few
// thousand steps).
MatchResult patternMatchUntil(const char *text, size_t textLen,
                              const char *pat, size_t patLen, bool caseBlind,
                              std::chrono::steady_clock::time_point deadline);

} // namespace sqlx

#endif // SERVER_SQLPARSE_H
