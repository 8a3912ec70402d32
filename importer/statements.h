// statements.h - rows of a multi-row insert or upsert, sent as few
// statements as one request allows.
#ifndef IMPORTER_STATEMENTS_H
#define IMPORTER_STATEMENTS_H

#include <string>
#include <utility>

#include "sqltext.h"

namespace imp {

// Rows of one multi-row insert, sent as statements of at most
// URLSTAT_MAX_STATEMENT characters: prefix, rows separated by commas,
// suffix.
class RowStatements {
 public:
  RowStatements(std::string prefix, std::string suffix)
      : prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}

  // Adds one row "(...)"; sends the statement so far when the row would
  // not fit.  run(statement, &affected) sends one statement.
  template <typename Run> bool add(const std::string &row, Run &&run) {
    if (!text_.empty() &&
        text_.size() + 2 + row.size() + suffix_.size() > URLSTAT_MAX_STATEMENT) {
      if (!flush(run)) return false;
    }
    if (text_.empty()) {
      text_.reserve(URLSTAT_MAX_STATEMENT);
      text_ = prefix_;
    } else {
      text_ += ", ";
    }
    text_ += row;
    return true;
  }

  template <typename Run> bool flush(Run &&run) {
    if (text_.empty()) return true;
    text_ += suffix_;
    long affected = 0;
    // run may take the text (it is begun anew either way).
    bool ok = run(text_, &affected);
    affected_ += affected;
    text_.clear();
    return ok;
  }

  long affected() const { return affected_; }

 private:
  std::string prefix_, suffix_, text_;
  long affected_ = 0;
};

} // namespace imp

#endif // IMPORTER_STATEMENTS_H
