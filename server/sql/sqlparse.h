// sqlparse.h - the server's SQL dialect, parsed into a statement tree.
//
// translateStatement() tokenizes and parses one statement of the dialect
// into a Translation: the statement's tree, with no engine's text in it.
// Every text and number literal is kept as a value (params), which each
// engine's renderer (sqlite_render.h, pgsql.h) writes as a bound
// parameter, so nothing a client writes inside a text can change the
// statement's structure.  Identifiers are checked (letters, digits,
// underscores; not a keyword; not starting with "sqlite_"); the renderers
// quote them.
//
// The parser knows the statement, not the tables: it records what the
// binder (bind.h) needs to check the names and the values against the
// columns' types (values.h): the column each value is assigned to or
// compared with, the columns compared with each other, the from list and
// the order-by columns, and the declared types of create table.
//
// Beyond the statements of the first dialect the parser knows:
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

// What a condition of a where clause compares: a column with one literal
// (an in list and a between make one per literal), with another column,
// or with nothing (is null).
struct Comparison {
  ColumnRef column;     // on the left
  int param = -1;       // the literal it is compared with, or -1
  bool pattern = false; // like or clike: the literal is the pattern
  ColumnRef other;      // column against column: the right one, else no name
  // "collate nocase" after the column: it must be a text.
  bool nocase = false;
  // Set by the binder: a money column (kept in cents) compared with
  // another number, which the renderers compare in units.
  bool columnInUnits = false, otherInUnits = false;
};

// A where clause as a tree.  A test names the comparisons it makes
// (Translation::comparisons, from first, count of them).
struct Condition {
  enum Kind {
    Or,      // parts joined by or (two or more)
    And,     // parts joined by and (two or more)
    Not,     // not parts[0]
    Group,   // (parts[0]), as written
    IsNull,  // column is null, is not null (negated), = NULL and <> NULL
    Compare, // column op literal, or column op other column
    Like,    // [not] like / clike
    In,      // column [not] in (literal, ...)
    Between  // column [not] between literal and literal
  };
  Kind kind = Compare;
  std::vector<Condition> parts;
  size_t first = 0, count = 0;
  std::string op;         // Compare: =, <>, <, >, <= or >=
  bool negated = false;   // is not null, not like, not in, not between
  bool caseBlind = false; // clike
  // Like: the pattern matches one text only, which the literal now holds:
  // compared as a whole (case-blind for clike), so an index finds it.
  bool wholeText = false;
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

// A term of an order by: a column or an aggregate.
struct OrderTerm {
  ColumnRef column;   // no name for an aggregate
  int aggregate = -1; // its index in Translation::aggregates
  enum Direction { Unsaid, Asc, Desc } direction = Unsaid;
};

// An assignment of update, or of an upsert's "do update set".
struct Assignment {
  enum Form {
    Literal,          // c = literal
    Excluded,         // c = excluded.x
    Add,              // c = c + N, c - N (N negated)
    AddExcluded,      // c = c + excluded.x
    Greatest,         // c = greatest(c, literal): param and param + 1
    GreatestExcluded  // c = greatest(c, excluded.x)
  };
  Form form = Literal;
  std::string column;
  int param = -1;       // the literal, or N
  std::string excluded; // the x of excluded.x
  // Add forms: the bounds' parameters, lo and lo + 1.
  size_t loParam = 0;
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
  CreateSequence, // nothing to render: the engine keeps sequences itself
  DropSequence,
  Begin,    // nothing to render: the engine runs the transaction itself
  Commit,
  Rollback
};

// An assignment "col = col + N" (or "- N", or "+ excluded.col" in an
// upsert): the engines add within bounds of the column's type, which the
// binder puts in the parameters from loParam, so that a sum outside them
// fails the statement instead of changing type.
struct Arithmetic {
  std::string column;
  size_t loParam; // index of the lower bound's parameter; hi follows it
};

struct Translation {
  StmtKind kind = StmtKind::Select;
  std::vector<Param> params; // in the order written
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
  // The where clause's comparisons of columns, in the order written, and
  // the clause itself (when hasWhere).
  std::vector<Comparison> comparisons;
  bool hasWhere = false;
  Condition where;
  // Select: the terms of its order by; the param of its limit, or -1.
  std::vector<OrderTerm> orderBy;
  int limitParam = -1;
  // Select: its aggregates (in the result columns and the order by) and
  // the columns of its group by.
  std::vector<Aggregate> aggregates;
  std::vector<GroupKey> groupBy;
  // Select: "distinct".
  bool distinct = false;
  // Create index: its columns, each with its "collate nocase".
  std::vector<GroupKey> indexColumns;
  bool uniqueIndex = false;
  // Insert: the fields named, none for a positional insert.
  std::vector<std::string> insertColumns;
  // Update, and an upsert's "do update set", in the order written.
  std::vector<Assignment> assignments;
  bool doNothing = false; // an upsert's "do nothing"
  // Create table: the columns with their declared types.
  std::vector<ColumnDecl> columns;
  // Create sequence only: the step and the first value (both 1 unless
  // given; each fits a signed 32-bit integer).
  long long seqStep = 1;
  long long seqValue = 1;
  // Insert: the number of rows of its values list and the parameters of
  // each: params[r * rowParams ...] for row r, then the parameters after
  // the rows (those of an upsert's assignments), which every row shares.
  // An engine may run the statement once per row (placeholderOf).
  size_t rowCount = 1;
  size_t rowParams = 0;
  // Insert with an "on conflict" clause, its fields, and the fields its
  // assignments read as excluded.c.
  bool upsert = false;
  std::vector<std::string> conflictColumns;
  std::vector<std::string> excludedColumns;
  std::vector<Arithmetic> arithmetic;

  // The place (from 0) of param among the placeholders of a statement
  // that holds one row's: for an insert, the first row's and then those
  // every row shares; otherwise param itself.
  size_t placeholderOf(size_t param) const {
    size_t rows = kind == StmtKind::Insert ? rowCount * rowParams : 0;
    if (param < rows) return param % rowParams;
    return rows ? param - rows + rowParams : param;
  }
  // Whether a select's column ref, grouped with collate nocase only, is
  // shown and ordered as the least of its group's spellings (min(c)), the
  // same on every engine.
  bool shownAsLeast(const ColumnRef &ref) const;

  bool transactionControl() const {
    return kind == StmtKind::Begin || kind == StmtKind::Commit ||
           kind == StmtKind::Rollback;
  }
  bool writes() const {
    return kind != StmtKind::Select && !transactionControl();
  }
};

// Gives the memory of a statement's values and of their columns back to
// this thread once the statement has run, emptied: the next translation
// on the thread fills it again.  A large insert's values take a megabyte
// or more, which the system would otherwise map anew, and fault in page
// by page, for each statement.  Not kept beyond kReusedBytes each.
void reuseValues(std::vector<Param> &&values, std::vector<std::string> &&columns);
const size_t kReusedBytes = 2u << 20;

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
