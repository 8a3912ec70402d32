// sqlite_stmt.cpp - see sqlite_stmt.h.
#include "sqlite_stmt.h"

namespace {

// Sets *flag for as long as it lives, then puts back what it was.
class Bypass {
 public:
  // Remembers the earlier value before setting the flag, so a nested Bypass puts back true and not
  // false. A null flag does nothing.
  explicit Bypass(bool *flag) : flag_(flag), was_(flag && *flag) {
    if (flag_) *flag_ = true;
  }
  ~Bypass() {
    if (flag_) *flag_ = was_;
  }
  Bypass(const Bypass &) = delete;
  Bypass &operator=(const Bypass &) = delete;

 private:
  bool *flag_;
  bool was_;
};

} // namespace

Statement::Statement(sqlite3 *db, const char *sql, int len, bool *bypass)
    : bypass_(bypass) {
  if (!db) return;
  Bypass lifted(bypass_);
  prepareRc_ = sqlite3_prepare_v3(db, sql, len, 0, &st_, &tail_);
  if (prepareRc_ != SQLITE_OK) {
    sqlite3_finalize(st_);
    st_ = nullptr;
  }
}

Statement::Statement(Statement &&other) noexcept
    : st_(other.st_), prepareRc_(other.prepareRc_), tail_(other.tail_),
      bypass_(other.bypass_) {
  // Leaves the source nothing to finalize; otherwise both destructors would finalize one
  // statement.
  other.st_ = nullptr;
}

int Statement::step() {
  if (!st_) return SQLITE_MISUSE;
  Bypass lifted(bypass_);
  return sqlite3_step(st_);
}

std::string Statement::text(int i) const {
  // The text is fetched before its length, because the fetch may convert the value and change its
  // size. Taking the length keeps NUL bytes inside the text.
  const unsigned char *t = sqlite3_column_text(st_, i);
  return t ? std::string((const char *)t, (size_t)sqlite3_column_bytes(st_, i))
           : std::string();
}
