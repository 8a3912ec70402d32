// sqlite_render.cpp - see sqlite_render.h.
#include "sqlite_render.h"

#include "values.h"

namespace {

using sqlx::Comparison;
using sqlx::Condition;
using sqlx::Translation;

std::string quote(const std::string &id) { return "\"" + id + "\""; }

// Table and column are quoted apart, since "t.c" in one pair of quotes would be a single name to
// SQLite. An empty table gives the column alone.
std::string columnText(const sqlx::ColumnRef &ref) {
  return ref.table.empty() ? quote(ref.name) : quote(ref.table) + "." + quote(ref.name);
}

// A column of a comparison, in units when the binder said so.
std::string comparedText(const sqlx::ColumnRef &ref, bool inUnits) {
  // Dividing by 100.0 and not 100 keeps the fraction: a stored 250 compares as 2.5, where integer
  // division would give 2.
  return inUnits ? "(" + columnText(ref) + " / 100.0)" : columnText(ref);
}

// Builds the statement in one pass from left to right, each method appending to out. The order of
// the appends is therefore also the order of the parameters: moving a call that writes a '?'
// changes which value SQLite binds there.
struct Renderer {
  const Translation &tr;
  std::string out;

  // A literal's place: SQLite numbers the '?' in the order they stand,
  // which is placeholderOf's.
  void placeholder() { out += "?"; }

  // Writes c.count placeholders with between separating them: three with ", " give "?, ?, ?", two
  // with " AND " give the bounds of a between.
  void literals(const Condition &c, const char *between) {
    for (size_t k = 0; k < c.count; k++) {
      if (k) out += between;
      placeholder();
    }
  }

  // Walks the tree depth first. Brackets come only from Group nodes, so an Or below an And needs a
  // Group around it: And(Group(Or(a, b)), c) gives "(a OR b) AND c", and without the Group SQLite
  // would read a OR (b AND c).
  void condition(const Condition &c) {
    switch (c.kind) {
    case Condition::Or:
    case Condition::And:
      for (size_t i = 0; i < c.parts.size(); i++) {
        if (i) out += c.kind == Condition::Or ? " OR " : " AND ";
        condition(c.parts[i]);
      }
      return;
    case Condition::Not:
      // NOT binds more loosely than a comparison in SQLite, so "NOT a = ?" negates the whole test
      // without brackets.
      out += "NOT ";
      condition(c.parts[0]);
      return;
    case Condition::Group:
      out += "(";
      condition(c.parts[0]);
      out += ")";
      return;
    default:
      test(c, tr.comparisons[c.first]);
      return;
    }
  }

  // A test of cmp's column (and of those after it, of an in or between).
  void test(const Condition &c, const Comparison &cmp) {
    // The collation is put on the left operand, whose explicit collation SQLite prefers for the
    // whole comparison.
    std::string col = comparedText(cmp.column, cmp.columnInUnits) +
                      (cmp.nocase ? " COLLATE NOCASE" : "");
    switch (c.kind) {
    case Condition::IsNull:
      out += col + (c.negated ? " IS NOT NULL" : " IS NULL");
      return;
    case Condition::Compare:
      out += col + " " + c.op + " ";
      // No name on the other side means a literal; a column there takes no placeholder.
      if (cmp.other.name.empty())
        placeholder();
      else
        out += comparedText(cmp.other, cmp.otherInUnits);
      return;
    case Condition::Like:
      // The negation stands before the whole test, here a bracketed comparison or a function call,
      // so one prefix serves both forms.
      out += c.negated ? "NOT " : "";
      if (c.wholeText) {
        out += "(" + col + " = ";
        placeholder();
        out += c.caseBlind ? " COLLATE NOCASE)" : ")";
      } else {
        out += c.caseBlind ? "msql_clike(" : "msql_like(";
        out += col + ", ";
        placeholder();
        out += ")";
      }
      return;
    case Condition::In:
      out += col + (c.negated ? " NOT IN (" : " IN (");
      literals(c, ", ");
      out += ")";
      return;
    case Condition::Between:
      out += col + (c.negated ? " NOT BETWEEN " : " BETWEEN ");
      literals(c, " AND ");
      return;
    default: // the joints are condition()'s
      return;
    }
  }

  void where() {
    if (!tr.hasWhere) return;
    out += " WHERE ";
    condition(tr.where);
  }

  void aggregate(const sqlx::Aggregate &agg) {
    out += agg.function + "(" +
           (agg.column.name.empty() ? std::string("*") : columnText(agg.column)) + ")";
  }

  // A plain column of the select list or the order by.
  void shown(const sqlx::ColumnRef &ref) {
    // The order by comes through here as well, so it sorts by the same min(c) that the row shows.
    if (tr.shownAsLeast(ref))
      out += "min(" + columnText(ref) + ")";
    else
      out += columnText(ref);
  }

  void select() {
    out += "SELECT ";
    if (tr.distinct) out += "DISTINCT ";
    if (tr.selectColumns.empty()) out += "*";
    for (size_t i = 0; i < tr.selectColumns.size(); i++) {
      if (i) out += ", ";
      // A select column without a name holds the place of an aggregate. For "select a, count(*)",
      // i = 0 writes the column and i = 1 finds the aggregate whose resultColumn is 1.
      if (!tr.selectColumns[i].name.empty()) {
        shown(tr.selectColumns[i]);
        continue;
      }
      for (const sqlx::Aggregate &agg : tr.aggregates)
        if (agg.resultColumn == (int)i) aggregate(agg);
    }
    out += " FROM ";
    for (size_t i = 0; i < tr.tables.size(); i++)
      out += (i ? ", " : "") + quote(tr.tables[i]);
    where();
    // The first turn writes the keywords and later ones the comma, so an empty list leaves no
    // clause behind.
    for (size_t i = 0; i < tr.groupBy.size(); i++) {
      out += i ? ", " : " GROUP BY ";
      out += columnText(tr.groupBy[i].column);
      if (tr.groupBy[i].nocase) out += " COLLATE NOCASE";
    }
    for (size_t i = 0; i < tr.orderBy.size(); i++) {
      const sqlx::OrderTerm &term = tr.orderBy[i];
      out += i ? ", " : " ORDER BY ";
      // A term's aggregate is an index into tr.aggregates, negative for a plain column; the call
      // is written out again here, whether or not the select list shows it.
      if (term.aggregate >= 0)
        aggregate(tr.aggregates[(size_t)term.aggregate]);
      else
        shown(term.column);
      if (term.direction == sqlx::OrderTerm::Desc) out += " DESC";
      if (term.direction == sqlx::OrderTerm::Asc) out += " ASC";
    }
    // Only the sign of limitParam matters here; its placeholder is the last of the select.
    if (tr.limitParam >= 0) {
      out += " LIMIT ";
      placeholder();
    }
  }

  // Serves both update and upsert. The Excluded forms name the row that failed to go in, which
  // SQLite knows only inside ON CONFLICT ... DO UPDATE.
  void assignments() {
    for (size_t i = 0; i < tr.assignments.size(); i++) {
      const sqlx::Assignment &a = tr.assignments[i];
      std::string c = quote(a.column), x = "excluded." + quote(a.excluded);
      out += (i ? ", " : "") + c + " = ";
      switch (a.form) {
      case sqlx::Assignment::Literal:
        placeholder();
        break;
      case sqlx::Assignment::Excluded:
        out += x;
        break;
      case sqlx::Assignment::Add:
      case sqlx::Assignment::AddExcluded:
        // Add takes three placeholders, the amount and then the two bounds; AddExcluded takes only
        // the bounds, its amount coming from the row.
        out += "msql_add(" + c + ", ";
        if (a.form == sqlx::Assignment::Add)
          placeholder();
        else
          out += x;
        out += ", ?, ?)";
        break;
      case sqlx::Assignment::Greatest:
        // The one value fills two placeholders and must be bound twice. With c = 5, 7 gives 7 and
        // 3 leaves 5; a NULL c takes the value by the IS NULL test, and a NULL value makes the
        // comparison NULL, so ELSE keeps c.
        out += "CASE WHEN ? > " + c + " OR " + c + " IS NULL THEN ? ELSE " + c + " END";
        break;
      case sqlx::Assignment::GreatestExcluded:
        out += "CASE WHEN " + x + " > " + c + " OR " + c + " IS NULL THEN " + x +
               " ELSE " + c + " END";
        break;
      }
    }
  }

  void insert() {
    out += "INSERT INTO " + quote(tr.table);
    for (size_t i = 0; i < tr.insertColumns.size(); i++)
      out += (i ? ", " : " (") + quote(tr.insertColumns[i]);
    // Without a column list no bracket was opened, and SQLite fills the table's columns in their
    // order.
    if (!tr.insertColumns.empty()) out += ")";
    out += " VALUES (";
    // One row's placeholders only, however many rows the client sent: rowParams = 2 gives "?, ?".
    for (size_t j = 0; j < tr.rowParams; j++) out += j ? ", ?" : "?";
    out += ")";
    if (!tr.upsert) return;
    // The opening bracket comes with the first column and the closing one after the loop, so an
    // upsert needs at least one conflict column.
    for (size_t i = 0; i < tr.conflictColumns.size(); i++)
      out += (i ? ", " : " ON CONFLICT (") + quote(tr.conflictColumns[i]);
    out += ") DO ";
    if (tr.doNothing) {
      out += "NOTHING";
      return;
    }
    out += "UPDATE SET ";
    assignments();
  }

  void render() {
    switch (tr.kind) {
    case sqlx::StmtKind::Select:
      select();
      break;
    case sqlx::StmtKind::Insert:
      insert();
      break;
    case sqlx::StmtKind::Update:
      out += "UPDATE " + quote(tr.table) + " SET ";
      assignments();
      where();
      break;
    case sqlx::StmtKind::Delete:
      out += "DELETE FROM " + quote(tr.table);
      where();
      break;
    case sqlx::StmtKind::CreateTable:
      out += "CREATE TABLE " + quote(tr.table) + " (";
      for (size_t i = 0; i < tr.columns.size(); i++) {
        const sqlx::ColumnDecl &d = tr.columns[i];
        out += (i ? ", " : "") + quote(d.name) + " " + sqlx::storageTypeOf(d.type.code);
        if (d.notNull) out += " NOT NULL";
      }
      out += ") STRICT";
      break;
    case sqlx::StmtKind::DropTable:
      out += "DROP TABLE " + quote(tr.table);
      break;
    case sqlx::StmtKind::CreateIndex:
      out += std::string("CREATE ") + (tr.uniqueIndex ? "UNIQUE " : "") + "INDEX " +
             quote(tr.index) + " ON " + quote(tr.table) + " (";
      for (size_t i = 0; i < tr.indexColumns.size(); i++) {
        out += (i ? ", " : "") + quote(tr.indexColumns[i].column.name);
        // SQLite uses an index for a comparison only when their collations agree, so a column
        // compared with NOCASE needs it here too.
        if (tr.indexColumns[i].nocase) out += " COLLATE NOCASE";
      }
      out += ")";
      break;
    case sqlx::StmtKind::DropIndex:
      out += "DROP INDEX " + quote(tr.index);
      break;
    default:
      break;
    }
  }
};

} // namespace

std::string renderSqlite(const Translation &tr) {
  Renderer r{tr, {}};
  r.render();
  return r.out;
}
