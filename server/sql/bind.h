// bind.h - the binder: a parsed statement (sqlparse.h) resolved against a
// database's catalog and typed, once, for every engine.
//
// bindStatement looks every name of the statement up in a catalog view
// that the engine in force gives (the tables with their columns' declared
// types and not-null flags, and which columns a unique index covers on
// its own) and decides, before any engine runs it:
//   - that every table and every column named is there, and that an
//     unqualified column is not one of two tables ("Unknown table 't'",
//     "Unknown field 't.c'" as written, "Ambiguous field 'c'");
//   - every literal in the form its column keeps or compares as
//     (valueToStore and valueToCompare, values.h), the bounds of
//     "c = c + N" (sumBounds);
//   - that sum() has a number, collate nocase a text, and that two
//     columns compared are of the same group (numbers or texts); where a
//     money column (kept in cents) meets another number the comparison is
//     marked to compare it in units (Comparison::columnInUnits), which
//     each engine's renderer does;
//   - an upsert's "on conflict" fields: those of one of the table's
//     unique indexes, in any order;
//   - for the definitions: that a new table or index has a name of its
//     own, a new table no field named twice, and an index dropped is there
//     (on the table "drop index I from T" names);
//   - a select's field descriptions: each result column's table, name,
//     type, length, not-null and unique flags, and an aggregate's type
//     (count an int; sum int for int and uint, money for money, real for
//     real; min and max their column's).
// The checks run in that order and the first that fails is the reason;
// the engines then never name a missing table or column themselves.
//
// Pure code: the catalog view is the only thing it asks; no I/O of its
// own, safe on any thread with a view of that thread.
#ifndef SERVER_BIND_H
#define SERVER_BIND_H

#include <string>
#include <utility>
#include <vector>

#include "rows.h"
#include "sqlparse.h"
#include "values.h"

namespace sqlx {

struct CatalogColumn {
  std::string name; // as created
  ColumnType type;
  bool notNull = false;
};

struct CatalogTable {
  std::string name; // as created
  std::vector<CatalogColumn> columns; // in table order
};

// What the binder asks of an engine's catalog of one database.
class CatalogView {
 public:
  virtual ~CatalogView() = default;
  // The table named so (in any letter case), or null when there is none.
  // The table stays valid for as long as the view does.
  virtual const CatalogTable *table(const std::string &name) = 0;
  // The columns (as created) of each unique index of table, in index
  // order.
  virtual const std::vector<std::vector<std::string>> &
  uniqueIndexes(const CatalogTable &table) = 0;
  // What name (any letter case) is in the database: "table", "index" or
  // "" for nothing; an index's table (as created) in *table.
  virtual std::string nameKind(const std::string &name, std::string *table) = 0;
  // The names of the database's tables (as created) in byte order; false
  // when they can't be read.
  virtual bool tableNames(std::vector<std::string> *out) = 0;
  // The columns (as created) of index (any letter case) of table, in
  // index order; none when table has no such index.
  virtual std::vector<std::string> indexColumns(const CatalogTable &table,
                                                const std::string &index) = 0;
  // Why the catalog could not be read ("" when it could): the reason of
  // the statement that needed it.
  virtual std::string failure() const { return ""; }
};

// A statement bound: what an engine needs beside the statement.
struct Bound {
  // The statement's literals in placeholder order, typed for their
  // columns (the Translation keeps none of them).
  std::vector<Value> values;
  // Select: one description per result column.
  std::vector<FieldDesc> fields;
};

// Binds tr against cat into *out.  Empty when it may run; otherwise the
// reason it is refused with.
std::string bindStatement(CatalogView &cat, Translation &tr, Bound *out);

// The field descriptions of table's columns, in table order, as a select
// of them describes them (the reply of a field listing).
std::vector<FieldDesc> describeTable(CatalogView &cat, const CatalogTable &table);

} // namespace sqlx

#endif // SERVER_BIND_H
