// bind.cpp - see bind.h.
#include "bind.h"

#include <strings.h>

#include <algorithm>

namespace sqlx {

namespace {

// Shows a reference as the statement spelled it, not as the catalog does: an empty table means the
// column was written unqualified.
std::string written(const ColumnRef &ref) {
  return ref.table.empty() ? ref.name : ref.table + "." + ref.name;
}

std::string unknownField(const ColumnRef &ref) {
  return "Unknown field '" + written(ref) + "'";
}

std::string notText(const std::string &column) {
  return "Field '" + column + "' is not a text: collate nocase compares texts";
}

// Compares without case, since the catalog keeps a name as created while a statement may spell it
// otherwise. The result points into t.columns, so it lives as long as the table does; null means
// no such column, and the caller words the refusal.
const CatalogColumn *columnOf(const CatalogTable &t, const std::string &name) {
  for (const CatalogColumn &c : t.columns)
    if (strcasecmp(c.name.c_str(), name.c_str()) == 0) return &c;
  return nullptr;
}

// Name resolution over the statement's tables, each looked up once.
class Scope {
 public:
  // Keeps references to both arguments, which must outlive the Scope. Call open() first and go on
  // only when it answers "": before that there are no tables to resolve against.
  Scope(CatalogView &cat, const Translation &tr) : cat_(cat), tr_(tr) {}

  // The tables of the statement, each there; otherwise the reason.
  std::string open() {
    for (const std::string &name : tr_.tables) {
      const CatalogTable *t = cat_.table(name);
      // Asked before the null check, because a catalog that could not be read may give no table
      // either, and that must not be reported as an unknown table.
      if (!cat_.failure().empty()) return cat_.failure();
      if (!t) return "Unknown table '" + name + "'";
      tables_.push_back(t);
    }
    return "";
  }
  const std::vector<const CatalogTable *> &tables() const { return tables_; }

  // The column ref names, and its table in *table; null with the reason.
  const CatalogColumn *resolve(const ColumnRef &ref, std::string *reason,
                               const CatalogTable **table = nullptr) {
    // An unqualified name is looked for in every table, even after a hit, so that a second hit can
    // be refused: with "from t, u" and a column a in both, "a" is ambiguous while "u.a" skips t
    // and resolves. *reason is written on failure only, and *table means something only when the
    // result is not null.
    const CatalogColumn *found = nullptr;
    for (size_t i = 0; i < tables_.size(); i++) {
      const std::string &as = tr_.tables[i];
      if (!ref.table.empty() && strcasecmp(ref.table.c_str(), as.c_str()) != 0)
        continue;
      const CatalogColumn *col = columnOf(*tables_[i], ref.name);
      if (!col) continue;
      if (found && ref.table.empty()) {
        *reason = "Ambiguous field '" + ref.name + "'";
        return nullptr;
      }
      found = col;
      if (table) *table = tables_[i];
    }
    if (!found) *reason = unknownField(ref);
    return found;
  }

 private:
  CatalogView &cat_;
  const Translation &tr_;
  // Runs parallel to tr_.tables: entry i is the catalog's table for the i-th name, which is how
  // resolve() pairs a qualifier with its table.
  std::vector<const CatalogTable *> tables_;
};

// Insert and update: every value in the form its column keeps.
std::string typeAssignments(Scope &scope, const Translation &tr,
                            std::vector<Value> &values) {
  // Insert and update name exactly one table, so front() is there once open() has succeeded.
  const CatalogTable &table = *scope.tables().front();
  // An insert's rows come first among its values, rowParams to a row;
  // the values of an upsert's assignments follow them.
  size_t rowValues = tr.kind == StmtKind::Insert ? tr.rowCount * tr.rowParams : 0;
  // The parser checks the count against a written column list; without a list only the catalog
  // knows how many values a row needs.
  if (tr.positional && tr.rowParams != table.columns.size())
    return "Wrong number of values: " + std::to_string(table.columns.size()) +
           " fields, " + std::to_string(tr.rowParams) + " values";
  std::string reason;
  // True with a null *col means "nothing to type here", false means the column is unknown and
  // reason is set. Values assigned to no column are where literals, which typeComparisons types,
  // and the addend and two bounds of "c = c + N".
  auto find = [&](const std::string &name, const CatalogColumn **col) {
    *col = nullptr;
    if (name.empty()) return true; // a value assigned to no column
    *col = columnOf(table, name);
    if (!*col) reason = "Unknown field '" + name + "'";
    return *col != nullptr;
  };
  // Every row of an insert assigns the same columns: each is looked up
  // once.
  std::vector<const CatalogColumn *> rowColumns(
      rowValues > 0 && !tr.positional ? tr.rowParams : 0);
  for (size_t j = 0; j < rowColumns.size(); j++)
    if (!find(tr.assignedColumn[j], &rowColumns[j])) return reason;
  // Each value is replaced in place by its stored form, so its index, which the parser's param
  // numbers refer to, stays the same. In an insert with three values a row, value 7 is in row 2
  // and belongs to column 7 % 3 = 1.
  for (size_t i = 0; i < values.size(); i++) {
    bool byPosition = tr.positional && i < rowValues;
    const CatalogColumn *col = nullptr;
    if (byPosition)
      col = &table.columns[i % tr.rowParams];
    else if (i < rowValues)
      col = rowColumns[i % tr.rowParams];
    else if (!find(tr.assignedColumn[i], &col))
      return reason;
    if (!col) continue;
    // A positional insert leaves assignedColumn empty, so the name for a refusal has to come from
    // the catalog.
    const std::string &name = byPosition ? col->name : tr.assignedColumn[i];
    if (!valueToStore(values[i], col->type, name, &values[i], &reason))
      return reason;
  }
  // A not-null column left out of a row or given NULL: the first such in
  // table order, row by row.
  auto nullIn = [&](size_t row, const CatalogColumn **missing) {
    for (const CatalogColumn &col : table.columns) {
      if (!col.notNull) continue;
      const Value *v = nullptr;
      if (tr.positional) {
        // col refers to an element of table.columns, so the difference of addresses is its
        // position, which is also its place within a positional row.
        v = &values[row * tr.rowParams + (size_t)(&col - &table.columns[0])];
      } else {
        // The parser refuses a column named twice in the list, so one j matches at most. When none
        // does, v stays null and the column counts as missing.
        for (size_t j = 0; j < tr.rowParams; j++)
          if (strcasecmp(tr.assignedColumn[j].c_str(), col.name.c_str()) == 0)
            v = &values[row * tr.rowParams + j];
      }
      if (!v || v->kind == Value::Null) {
        *missing = &col;
        return true;
      }
    }
    return false;
  };
  const CatalogColumn *missing = nullptr;
  for (size_t row = 0; tr.kind == StmtKind::Insert && row < tr.rowCount; row++)
    if (nullIn(row, &missing)) break;
  // Skipped when a row has already failed, so the row's column is the one reported. The count
  // starts at rowValues to leave the insert's own column list out: in "insert into t (k, c) values
  // (1, 2) on conflict (k) do update set c = NULL", c stands once among the assignments and is
  // refused if not null, though it is also in the list.
  for (size_t i = rowValues; !missing && i < values.size(); i++) {
    // An update's (or an upsert's) "c = NULL"; not greatest(c, NULL),
    // whose literal stands twice and which leaves c as it is.
    const std::string &name = tr.assignedColumn[i];
    if (name.empty() || values[i].kind != Value::Null ||
        std::count(tr.assignedColumn.begin() + (long)rowValues, tr.assignedColumn.end(),
                   name) != 1)
      continue;
    const CatalogColumn *col = columnOf(table, name);
    if (col && col->notNull) missing = col;
  }
  if (missing) return "Field " + table.name + "." + missing->name + " cannot be null";
  // "c = c + N": the bounds of c's type, which the engine checks the sum
  // against.
  for (const Arithmetic &a : tr.arithmetic) {
    const CatalogColumn *col = columnOf(table, a.column);
    if (!col) return "Unknown field '" + a.column + "'";
    long long lo, hi;
    if (!sumBounds(col->type, a.column, &lo, &hi, &reason)) return reason;
    values[a.loParam].i = lo;
    values[a.loParam + 1].i = hi;
  }
  return "";
}

// Covers the aggregates of the order by as well as those of the select list, since the parser
// records both in tr.aggregates. min, max and count take a column of any type.
std::string typeAggregates(Scope &scope, const Translation &tr) {
  std::string reason;
  for (const Aggregate &agg : tr.aggregates) {
    if (agg.column.name.empty()) continue; // count(*)
    const CatalogColumn *col = scope.resolve(agg.column, &reason);
    if (!col) return reason;
    if (agg.function == "sum" && !isNumericType(col->type.code))
      return "Field '" + agg.column.name + "' holds no numbers: sum() needs an "
             "int, uint, real or money field";
  }
  for (const GroupKey &key : tr.groupBy) {
    const CatalogColumn *col = scope.resolve(key.column, &reason);
    if (!col) return reason;
    if (key.nocase && !isTextType(col->type.code)) return notText(key.column.name);
  }
  return "";
}

// Changes tr as well as values: the units flags are set on the comparisons themselves, for the
// renderers to read.
std::string typeComparisons(Scope &scope, Translation &tr,
                            std::vector<Value> &values) {
  std::string reason;
  for (Comparison &cmp : tr.comparisons) {
    const CatalogColumn *col = scope.resolve(cmp.column, &reason);
    if (!col) return reason;
    if (cmp.nocase && !isTextType(col->type.code)) return notText(cmp.column.name);
    if (cmp.other.name.empty()) {
      // "is null" has no literal to type, but its column has been resolved above and so refused
      // when unknown.
      if (cmp.param < 0) continue;
      size_t i = (size_t)cmp.param;
      if (!valueToCompare(values[i], col->type, cmp.column.name, cmp.pattern,
                          &values[i], &reason))
        return reason;
      continue;
    }
    const CatalogColumn *other = scope.resolve(cmp.other, &reason);
    if (!other) return reason;
    int a = col->type.code, b = other->type.code;
    if (isNumericType(a) != isNumericType(b))
      return "Field '" + cmp.other.name + "' is wrong type for comparison "
             "with '" + cmp.column.name + "'";
    // Set when exactly one side is money. A price of 12.50 is kept as 1250 and would be measured
    // against an int 12 as 1250; two money columns are both in cents and need no flag.
    cmp.columnInUnits = a == MONEY_TYPE && b != MONEY_TYPE;
    cmp.otherInUnits = b == MONEY_TYPE && a != MONEY_TYPE;
  }
  return "";
}

// The type an aggregate's result column is described with.
void aggregateType(Scope &scope, const Aggregate &agg, FieldDesc *f) {
  f->type = INT_TYPE;
  f->length = 4;
  if (agg.function == "count") return;
  std::string reason;
  const CatalogColumn *col = scope.resolve(agg.column, &reason);
  if (!col) return; // typeAggregates has refused it
  // min and max keep their column's type, as does sum over real or money. A sum over uint stays at
  // the int set above, and so takes length 4 rather than the column's.
  if (agg.function != "sum" || col->type.code == REAL_TYPE ||
      col->type.code == MONEY_TYPE)
    f->type = col->type.code;
  f->length = f->type == col->type.code ? fieldLengthOf(col->type) : 4;
}

// Whether a unique index of table covers column on its own.
bool uniqueColumn(CatalogView &cat, const CatalogTable &table,
                  const std::string &column) {
  // An index over several columns says nothing of each alone: unique (a, b) still allows the same
  // a in many rows.
  for (const std::vector<std::string> &index : cat.uniqueIndexes(table))
    if (index.size() == 1 && strcasecmp(index[0].c_str(), column.c_str()) == 0)
      return true;
  return false;
}

// An upsert: its fields are there, and those of "on conflict" are the
// columns of a unique index.
std::string bindUpsert(CatalogView &cat, const CatalogTable &table,
                       const Translation &tr) {
  for (const std::vector<std::string> *names : {&tr.conflictColumns, &tr.excludedColumns})
    for (const std::string &c : *names)
      if (!columnOf(table, c)) return "Unknown field '" + c + "'";
  auto named = [&](const std::string &c) {
    for (const std::string &k : tr.conflictColumns)
      if (strcasecmp(k.c_str(), c.c_str()) == 0) return true;
    return false;
  };
  // Equal sizes with every index column named make the two sets the same, whatever the order:
  // index (a, b) accepts "on conflict (b, a)", but neither (a) nor (a, a).
  for (const std::vector<std::string> &index : cat.uniqueIndexes(table)) {
    if (index.size() != tr.conflictColumns.size()) continue;
    if (std::all_of(index.begin(), index.end(), named)) return "";
  }
  return "The fields of 'on conflict' are not those of a unique index";
}

// The name shown may differ from the column's own, so uniqueness is looked up by col.name and not
// by shownAs.
FieldDesc columnField(CatalogView &cat, const CatalogTable &table,
                      const CatalogColumn &col, const std::string &shownAs) {
  FieldDesc f;
  f.table = table.name;
  f.name = shownAs;
  f.type = col.type.code;
  f.length = fieldLengthOf(col.type);
  f.notNull = col.notNull;
  f.unique = uniqueColumn(cat, table, col.name);
  return f;
}

// A select's result columns, resolved and described.
std::string describeSelect(CatalogView &cat, Scope &scope,
                           const Translation &tr, std::vector<FieldDesc> *out) {
  std::string reason;
  if (tr.selectColumns.empty()) { // '*': every column of every table
    for (const CatalogTable *t : scope.tables())
      for (const CatalogColumn &col : t->columns)
        out->push_back(columnField(cat, *t, col, col.name));
    return "";
  }
  for (size_t i = 0; i < tr.selectColumns.size(); i++) {
    const ColumnRef &ref = tr.selectColumns[i];
    // An aggregate holds its place in selectColumns with an empty reference, which keeps the list
    // in step with selectNames. In "select a, sum(b)" entry 1 is empty and the aggregate's
    // resultColumn is 1; an aggregate from the order by has -1 and matches no entry.
    if (ref.name.empty()) {
      const Aggregate *agg = nullptr;
      for (const Aggregate &a : tr.aggregates)
        if (a.resultColumn == (int)i) agg = &a;
      FieldDesc f;
      f.table = tr.table;
      f.name = tr.selectNames[i];
      if (agg) aggregateType(scope, *agg, &f);
      out->push_back(f);
      continue;
    }
    const CatalogTable *table = nullptr;
    const CatalogColumn *col = scope.resolve(ref, &reason, &table);
    if (!col) return reason;
    out->push_back(columnField(cat, *table, *col, tr.selectNames[i]));
  }
  return "";
}

// Create and drop table and index: the names they make are free, those
// they drop are there.
std::string bindNames(CatalogView &cat, const Translation &tr) {
  // nameKind fills this with the table an index belongs to; only the drop index case reads it.
  std::string owner;
  switch (tr.kind) {
  case StmtKind::CreateTable: {
    // Tables and indexes share one set of names, so a new table is refused for an index of that
    // name too.
    std::string kind = cat.nameKind(tr.table, &owner);
    if (!cat.failure().empty()) return cat.failure();
    if (kind == "table") return "Table '" + tr.table + "' exists";
    if (kind == "index") return "Index '" + tr.table + "' exists";
    for (size_t i = 0; i < tr.columns.size(); i++)
      for (size_t j = 0; j < i; j++)
        if (strcasecmp(tr.columns[i].name.c_str(), tr.columns[j].name.c_str()) == 0)
          return "Duplicate field '" + tr.columns[i].name + "'";
    return "";
  }
  case StmtKind::CreateIndex: {
    std::string kind = cat.nameKind(tr.index, &owner);
    if (!cat.failure().empty()) return cat.failure();
    if (kind == "index") return "Index '" + tr.index + "' exists";
    if (kind == "table") return "Name '" + tr.index + "' is taken by a table";
    return "";
  }
  case StmtKind::DropIndex: {
    std::string kind = cat.nameKind(tr.index, &owner);
    if (!cat.failure().empty()) return cat.failure();
    if (kind != "index") return "Unknown index '" + tr.index + "'";
    // "drop index I from T" removes I only when it belongs to T.
    if (!tr.table.empty() && strcasecmp(owner.c_str(), tr.table.c_str()) != 0)
      return "Unknown index '" + tr.index + "' on table '" + tr.table + "'";
    return "";
  }
  default:
    return "";
  }
}

// Create index: the table and its columns are there, and collate nocase
// goes with texts.
std::string bindIndex(CatalogView &cat, const Translation &tr) {
  // The new name is checked before the table and its columns. Columns are looked up directly, not
  // through a Scope, because the parser puts no table of a create index into tr.tables.
  std::string reason = bindNames(cat, tr);
  if (!reason.empty()) return reason;
  const CatalogTable *table = cat.table(tr.table);
  if (!cat.failure().empty()) return cat.failure();
  if (!table) return "Unknown table '" + tr.table + "'";
  for (const GroupKey &key : tr.indexColumns) {
    const CatalogColumn *col = columnOf(*table, key.column.name);
    if (!col) return unknownField(key.column);
    if (key.nocase && !isTextType(col->type.code)) return notText(key.column.name);
  }
  return "";
}

} // namespace

std::string bindStatement(CatalogView &cat, Translation &tr, Bound *out) {
  // The literals move out of tr in placeholder order, so a Translation can be bound once only.
  // When a reason is returned, *out may hold values typed in part and is not to be used.
  out->values = std::move(tr.params);
  tr.params.clear();
  out->fields.clear();
  // These return before the Scope is opened: create table lists its new table in tr.tables, and
  // open() would refuse it as unknown. Drop table does go on to open(), which is its check that
  // the table is there.
  if (tr.kind == StmtKind::CreateTable || tr.kind == StmtKind::DropIndex)
    return bindNames(cat, tr);
  if (tr.kind == StmtKind::CreateIndex) return bindIndex(cat, tr);
  Scope scope(cat, tr);
  std::string reason = scope.open();
  if (!reason.empty()) return reason;
  if (tr.kind == StmtKind::Insert || tr.kind == StmtKind::Update) {
    reason = typeAssignments(scope, tr, out->values);
    if (!reason.empty()) return reason;
  }
  if (tr.upsert) {
    reason = bindUpsert(cat, *scope.tables().front(), tr);
    if (!reason.empty()) return reason;
  }
  // Has to come before describeSelect, whose aggregateType relies on every aggregate's column
  // having been resolved.
  reason = typeAggregates(scope, tr);
  if (!reason.empty()) return reason;
  reason = typeComparisons(scope, tr, out->values);
  if (!reason.empty()) return reason;
  // A term with an aggregate of 0 or more was checked by typeAggregates; the plain columns are
  // resolved here just to refuse unknown or ambiguous ones.
  for (const OrderTerm &term : tr.orderBy)
    if (term.aggregate < 0 && !scope.resolve(term.column, &reason)) return reason;
  if (tr.kind == StmtKind::Select)
    return describeSelect(cat, scope, tr, &out->fields);
  return "";
}

// Built with the same columnField as a select of '*', so both describe a column alike. cat must be
// the view that table came from, as it is asked for the table's unique indexes.
std::vector<FieldDesc> describeTable(CatalogView &cat, const CatalogTable &table) {
  std::vector<FieldDesc> out;
  for (const CatalogColumn &col : table.columns)
    out.push_back(columnField(cat, table, col, col.name));
  return out;
}

} // namespace sqlx
