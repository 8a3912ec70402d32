// monitor_helpers.h - what the tests of urlsql share: running the program
// with arguments and an input, and making its timings comparable.
#ifndef TESTS_MONITOR_HELPERS_H
#define TESTS_MONITOR_HELPERS_H

#include <map>
#include <string>
#include <vector>

namespace monitortest {

struct Result {
  std::string out;  // standard output, whole
  std::string err;  // standard error, whole
  int status = -1;  // wait status
  // The exit status, or -1 when the program did not exit by itself.
  int exit() const;
};

// Runs urlsql with args and input on its standard input (a file, so not a
// terminal).  MSQL_CONF_FILE is confPath (unset when empty), MSQL_DEBUG is
// unset, and env adds or replaces further variables.  A run that does not
// end within 20 seconds is killed.
Result urlsql(const std::vector<std::string> &args, const std::string &input,
           const std::string &confPath,
           const std::map<std::string, std::string> &env = {});

// Text with every elapsed time, such as "(0.4 ms)" or "(1.25 s)", written
// "(T)".
std::string withoutTimes(const std::string &text);

// Writes content to dir/name (such as a test server's folder, removed with
// it) and returns the path.
std::string writeTempFile(const std::string &dir, const std::string &name,
                          const std::string &content);

}  // namespace monitortest

#endif  // TESTS_MONITOR_HELPERS_H
