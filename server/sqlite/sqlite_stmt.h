// sqlite_stmt.h - one prepared SQLite statement that is finalized on every
// path out of the scope that holds it.
//
// Threading: a Statement belongs to the thread that uses its connection;
// it is not shared.
//
// Errors are SQLite's result codes, as SQLite reports them: ok() is false
// when preparing failed or the text held no statement (prepareResult()
// says which), bind... and step() return SQLite's code, and the
// connection's sqlite3_errmsg tells why.  The connections of this server
// report extended result codes (SQLITE_CONSTRAINT_UNIQUE ...).
//
// The server's own statements: given a bypass flag, the Statement sets it
// while SQLite prepares and steps the statement and puts back what it was,
// so that the connection's authorizer (database.cpp) lets the server's
// queries through while a client's statements stay restricted.  SQLite may
// prepare a statement again inside a step, which is why the step is
// covered too.
#ifndef SERVER_SQLITE_STMT_H
#define SERVER_SQLITE_STMT_H

#include <sqlite3.h>

#include <string>

class Statement {
 public:
  // Prepares the first statement of sql (len bytes, or up to its NUL when
  // len is negative) on db.  A null db prepares nothing (SQLITE_MISUSE).
  Statement(sqlite3 *db, const char *sql, int len = -1,
            bool *bypass = nullptr);
  Statement(sqlite3 *db, const std::string &sql, bool *bypass = nullptr)
      : Statement(db, sql.data(), (int)sql.size(), bypass) {}
  ~Statement() { sqlite3_finalize(st_); }
  Statement(Statement &&other) noexcept;
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  Statement &operator=(Statement &&) = delete;

  bool ok() const { return st_ != nullptr; }
  int prepareResult() const { return prepareRc_; }
  // The text after the statement that was prepared.
  const char *tail() const { return tail_; }
  sqlite3_stmt *handle() const { return st_; }

  // Parameters count from 1.  Texts are copied, except by bindStaticText,
  // whose text must outlive the statement.
  int bindText(int index, const std::string &text) {
    return sqlite3_bind_text(st_, index, text.data(), (int)text.size(),
                             SQLITE_TRANSIENT);
  }
  int bindStaticText(int index, const char *text) {
    return sqlite3_bind_text(st_, index, text, -1, SQLITE_STATIC);
  }
  // Not copied either: text must stay as it is until the statement is
  // bound again, its bindings are cleared or it is finalized.
  int bindTextInPlace(int index, const std::string &text) {
    return sqlite3_bind_text(st_, index, text.data(), (int)text.size(),
                             SQLITE_STATIC);
  }
  int bindInt64(int index, long long value) {
    return sqlite3_bind_int64(st_, index, value);
  }
  int bindDouble(int index, double value) {
    return sqlite3_bind_double(st_, index, value);
  }
  int bindNull(int index) { return sqlite3_bind_null(st_, index); }

  // SQLITE_ROW, SQLITE_DONE or the failure (SQLITE_MISUSE when nothing was
  // prepared).
  int step();
  // Back to before the first step, the bound values kept.
  int reset() { return sqlite3_reset(st_); }

  // Columns count from 0 and are read after a step gave SQLITE_ROW.
  int columnCount() const { return sqlite3_column_count(st_); }
  int columnType(int i) const { return sqlite3_column_type(st_, i); }
  bool isNull(int i) const { return columnType(i) == SQLITE_NULL; }
  // The value's bytes as text; "" for NULL.
  std::string text(int i) const;
  long long int64(int i) const { return sqlite3_column_int64(st_, i); }
  double real(int i) const { return sqlite3_column_double(st_, i); }

 private:
  sqlite3_stmt *st_ = nullptr;
  int prepareRc_ = SQLITE_MISUSE;
  const char *tail_ = nullptr;
  bool *bypass_ = nullptr;
};

#endif // SERVER_SQLITE_STMT_H
