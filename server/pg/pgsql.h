// pgsql.h - the PostgreSQL side of the dialect: where the postgresql
// backend keeps each database, table, type and sequence, and a bound
// statement's tree (sqlparse.h, bind.h) rendered as PostgreSQL SQL with
// the same meaning.
//
// Layout, in the one PostgreSQL database that pg_conninfo names:
//   schema urlstatd           the server's own: the registry of databases
//                             (urlstatd.databases: name, schema) and the
//                             functions its statements call (add, and the
//                             sequence maker);
//   schema udb_<name>         one per database of the protocol (a name too
//                             long for PostgreSQL's 63 bytes is cut and
//                             given a hash, schemaOf), holding
//     the client's tables     names folded to lower case (the dialect's
//                             names are blind to case, as SQLite's are;
//                             the catalog keeps them as written), each
//                             column of the type that keeps its values
//                             (columnTypeOf), and a last column
//                             urlstatd$row, a bigint identity that orders
//                             rows as SQLite's rowid does;
//     urlstatd$columns        the declared types, as written (char(255)),
//                             with not null and the names as created;
//     urlstatd$indexes        each index's columns in order, unique, and
//                             whether it folds case (collate nocase);
//     s$<table>               a table's sequence (sequenceNameOf).
// The '$' in these names is one that the dialect's identifiers never hold,
// so no client statement can name them.
//
// Rendering: every literal is a parameter ($1, $2, ...) in the order of
// Translation::placeholderOf; identifiers are double-quoted in lower case,
// tables qualified with their schema; a money column the binder marked is
// compared in units ("(c / 100.0)").  Where the engines differ, the
// rendering keeps the protocol's behaviour:
//   like / clike     LIKE, and ILIKE under the "C" collation (ASCII
//                    letters only); a pattern that ends in a lone
//                    backslash gets a second one (likePattern), which
//                    PostgreSQL then reads as the literal backslash that
//                    the dialect means;
//   order by         NULL first ascending and last descending, as SQLite
//                    sorts them; ties, and a select without an order, in
//                    the order rows were inserted (urlstatd$row of each
//                    table of the from list, in turn);
//   distinct         as GROUP BY over the selected columns, each group in
//                    the order of its first row;
//   c = c + N        urlstatd.add(c, N, lo, hi): the bounds checked as on
//                    SQLite, with the same reason;
//   collate nocase   an index on lower(c) under "C"; a comparison, in or
//                    between of a case-blind column with its column and
//                    literals each as lower(x) under "C", and a clike
//                    pattern without wildcards as lower(c) = lower(?),
//                    which that index answers.
// Pure code: no libpq, no state; safe on any thread.
#ifndef SERVER_PGSQL_H
#define SERVER_PGSQL_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sqlparse.h"
#include "values.h"

namespace pgx {

// The server's own schema.
extern const char kServerSchema[];
// The column that orders a table's rows.
extern const char kRowColumn[];
// The catalog tables of every database's schema.
extern const char kColumnsTable[];
extern const char kIndexesTable[];

// The schema of database name (a valid database name): udb_<name>, or for
// a name too long for that, its first 42 bytes, '_' and 16 hex digits of
// a hash of the whole name.
std::string schemaOf(const std::string &database);
// name in double quotes as an SQL identifier, a quote inside it doubled
// (the names here never hold one).
std::string quoted(const std::string &name);
// ASCII letters in lower case, as PostgreSQL keeps the dialect's names.
std::string folded(const std::string &name);
// The PostgreSQL type of the column type code: integer (int), bigint
// (uint, money in cents), double precision (real), text (char, text,
// date, time).
const char *columnTypeOf(int code);
// The name of the sequence of table (any case) in its schema.
std::string sequenceNameOf(const std::string &table);
// A pattern of like or clike as PostgreSQL's LIKE reads it with the same
// meaning (see above).
std::string likePattern(const std::string &pattern);
// True when the name fits PostgreSQL's 63 bytes.
bool fitsName(const std::string &name);

// The statements that make the server's own schema (idempotent; run under
// an advisory lock by whoever starts first).
std::vector<std::string> serverSchemaSql();
// The statements that make an empty database's schema with its catalog.
std::vector<std::string> databaseSchemaSql(const std::string &schema);
// create table of columns as table (as the client wrote it) in schema.
std::string createTableSql(const std::string &schema, const std::string &table,
                           const std::vector<sqlx::ColumnDecl> &columns);

// A column of a select's result: the table it comes from ("" when the
// client did not qualify it; the engine resolves it) and its name, both
// as the client wrote them.
struct OutputColumn {
  std::string table, name;
};

struct Statement {
  std::string sql;
  // An insert of several rows: sql with the rows given as one array per
  // value of a row, "INSERT INTO t (...) SELECT * FROM unnest($1, ...
  // $k)" then sql's tail, whose placeholders keep their numbers.  Its
  // text is the same for any number of rows.  Empty for other statements.
  std::string rowsSql;
  // The parameters (by index, from 0) that are patterns of LIKE or ILIKE,
  // which PostgreSQL reads through likePattern.
  std::vector<size_t> likeParams;
  // Select: its result columns, one per column of sql.
  std::vector<OutputColumn> columns;
  // Select: it gives one row at most (atMostOneRow), so sql orders nothing
  // that the select did not ask to order.
  bool oneRow = false;
};

// A table's unique indexes: by index name, each column's folded name and
// whether the index compares it without regard to case (collate nocase).
using UniqueColumns = std::map<std::string, std::map<std::string, bool>>;

// Whether select tr, as the binder bound it, gives one row at most:
// aggregates without a group by (always one row), or a where whose
// top-level and (or only test) compares a column with a literal for
// every column of one unique index of its one table: = (exactly, or
// case-blind with collate nocase), or clike / like of one text (case-blind
// or exactly).  A case-blind comparison counts only on a case-blind column
// of the index.  uniqueOf gives the table's indexes, asked only when
// needed.  Anything else may give more rows (and is read row by row).
bool atMostOneRow(const sqlx::Translation &tr,
                  const std::function<const UniqueColumns &()> &uniqueOf);

// The columns of a table in table order (names as created), for '*'; empty
// when there is no such table.
using ColumnsOf = std::function<std::vector<std::string>(const std::string &table)>;

// Renders tr, as the binder bound it (money compared in units where it
// says so), into PostgreSQL SQL on schema.  An upsert's "on conflict"
// names each of its fields that conflictBlind marks (one of the unique
// index's made with collate nocase) as the lower(c) under "C" that the
// index is made of, which is how PostgreSQL finds that index.
// A select that oneRow says gives one row at most is not ordered by its
// insertion order, which one row does not need.
// For create and drop sequence and the transaction statements there is
// nothing to translate (false with a reason).  False with the reason when
// a name does not fit PostgreSQL or a table of '*' is unknown.
bool translate(const sqlx::Translation &tr, const std::string &schema,
               const ColumnsOf &columnsOf, const std::vector<bool> &conflictBlind,
               Statement *out, std::string *error, bool oneRow = false);

} // namespace pgx

#endif // SERVER_PGSQL_H
