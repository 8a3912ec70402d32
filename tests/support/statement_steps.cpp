/*
 * Runs SQL through the client library and turns what comes back into plain strings that a test can
 * compare. query() and rowsOf() take the same path: msqlQuery, msqlStoreResult, the rows, then the
 * columns, and msqlFreeResult last, once all texts are copied out. runSteps() feeds a table of
 * steps through rowsOf() and checks each outcome.
 */
#include "statement_steps.h"

#include <gtest/gtest.h>
#include <string.h>

#include "dbclient.h"

namespace teststeps {

std::string Reply::joined() const {
  std::string out;
  for (const std::string &r : rows) out += (out.empty() ? "" : ";") + r;
  return out;
}

Reply query(int sock, const std::string &sql) {
  Reply r;
  r.rc = msqlQuery(sock, sql.c_str());
  if (r.rc < 0) {
    r.err = msqlErrMsg;
    return r;
  }
  ResultHandle *h = msqlStoreResult();
  // No stored result is not a failure here: rc stands and rows and fields stay empty.
  if (!h) return r;
  for (Row row; (row = msqlFetchRow(h)) != nullptr;) {
    std::string line;
    for (int i = 0; i < h->fieldCount; i++) {
      if (i) line += "|";
      line += row[i] ? row[i] : "NULL";
    }
    r.rows.push_back(line);
  }
  for (FieldInfo *f; (f = msqlFetchField(h)) != nullptr;)
    r.fields.push_back({f->table ? f->table : "", f->name ? f->name : "", f->type,
                        f->length, f->flags});
  msqlFreeResult(h);
  return r;
}

std::string rowsOf(int sock, const std::string &sql, int *rc, std::string *err,
                   std::string *fields) {
  *rc = msqlQuery(sock, sql.c_str());
  // On this path *fields keeps its old contents; *err is written only here.
  if (*rc < 0) {
    *err = msqlErrMsg;
    return "";
  }
  ResultHandle *h = msqlStoreResult();
  std::string out;
  if (!h) return out;
  for (Row row; (row = msqlFetchRow(h)) != nullptr;) {
    if (!out.empty()) out += ";";
    for (int i = 0; i < h->fieldCount; i++) {
      if (i) out += "|";
      out += row[i] ? row[i] : "NULL";
    }
  }
  if (fields) {
    fields->clear();
    for (FieldInfo *f; (f = msqlFetchField(h)) != nullptr;) {
      if (!fields->empty()) *fields += ",";
      *fields += std::string(msqlTypeName(f->type)) + "/" + std::to_string(f->length);
    }
  }
  msqlFreeResult(h);
  return out;
}

void runSteps(int sock, const std::vector<Step> &steps) {
  for (const Step &st : steps) {
    int rc;
    std::string err;
    std::string got = rowsOf(sock, st.sql, &rc, &err);
    // A fatal failure returns from runSteps() only; the calling test goes on unless it checks for
    // it.
    ASSERT_EQ(rc, st.rc) << st.sql << "\n" << err;
    if (rc < 0) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(err.rfind(st.expect, 0), 0u) << st.sql << "\n" << err;
    } else if (strncmp(st.sql, "select", 6) == 0) {
      EXPECT_EQ(got, st.expect) << st.sql;
    }
  }
}

}  // namespace teststeps
