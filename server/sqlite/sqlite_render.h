// sqlite_render.h - a bound statement (sqlparse.h, bind.h) as SQLite SQL.
//
// renderSqlite writes the statement's tree as one SQLite statement in
// which every literal is a placeholder ('?') and every name is
// double-quoted, so nothing a client writes inside a text can change the
// statement's structure:
//   - the placeholders stand in Translation::placeholderOf's order: an
//     insert holds its first row's, which the engine binds once per row,
//     and then those every row shares;
//   - like and clike become calls of msql_like and msql_clike, which the
//     engine registers on every connection; a pattern that matches one
//     text only becomes "(c = ?)", "(c = ? COLLATE NOCASE)" for clike, which
//     an index on the column answers (SQLite's NOCASE folds ASCII letters
//     alone, as clike does);
//   - "c = c + N" becomes msql_add(c, N, lo, hi), the bounds the binder's;
//     greatest(c, v) a CASE in which a NULL on either side gives the other;
//   - a money column the binder marked is compared in units,
//     "(c / 100.0)";
//   - a column grouped with collate nocase only is shown as min(c)
//     (Translation::shownAsLeast);
//   - create table makes a STRICT table of each column's storage type
//     (storageTypeOf).
// Not for create and drop sequence or the transaction statements, which
// the engine runs itself ("" for them).  Pure code.
#ifndef SERVER_SQLITE_RENDER_H
#define SERVER_SQLITE_RENDER_H

#include <string>

#include "sqlparse.h"

std::string renderSqlite(const sqlx::Translation &tr);

#endif // SERVER_SQLITE_RENDER_H
