// statement_steps.h - a session of statements through the client library,
// each with the outcome it must give, for the dialect's end-to-end tests.
// The caller owns the connection; nothing here connects, selects or
// closes.  The client library is process-wide, so a test calls these from
// one thread.
#ifndef TESTS_SUPPORT_STATEMENT_STEPS_H
#define TESTS_SUPPORT_STATEMENT_STEPS_H

#include <string>
#include <vector>

namespace teststeps {

// One statement and what it must give.
struct Step {
  const char *sql;
  int rc;             // expected result of msqlQuery
  const char *expect; // rows joined by ';' (values by '|'), or the start of
                      // the reason when rc is -1
};

// A column of a stored result, its texts copied.
struct Field {
  std::string table, name;
  int type, length, flags;
};

// What a statement gave: msqlQuery's result, the reason of a failure, and
// a select's rows (values joined by '|', NULL for a null) and columns.
struct Reply {
  int rc = 0;
  std::string err;
  std::vector<std::string> rows;
  std::vector<Field> fields;
  // The rows joined by ';'.
  std::string joined() const;
};

// Runs sql on sock and stores whatever it gives.
Reply query(int sock, const std::string &sql);

// Runs sql on sock.  Sets *rc to msqlQuery's result and, when it is
// negative, *err to the reason.  Returns the stored rows joined as
// Step::expect has them (a NULL as "NULL"); when fields is given, the
// columns' types and lengths go into it ("INT/4,CHAR/40").
std::string rowsOf(int sock, const std::string &sql, int *rc, std::string *err,
                   std::string *fields = nullptr);

// Runs steps in order on sock: each must give its rc, a failure a reason
// that starts with its expect, a select exactly its expect.  Stops at the
// first step whose rc is wrong (a fatal failure of the test).
void runSteps(int sock, const std::vector<Step> &steps);

}  // namespace teststeps

#endif
