// monitor_helpers.cpp - see monitor_helpers.h.
#include "monitor_helpers.h"

#include "files.h"
#include "run_program.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <regex>

#ifndef URLSQL_PATH
#error "URLSQL_PATH must name the built monitor"
#endif

namespace monitortest {

// Runs the built urlsql with a controlled environment and hands back its output, error text and
// wait status as a Result, from which exit() takes the exit status. The other helpers prepare
// files for such runs and make their output comparable.
int Result::exit() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

Result urlsql(const std::vector<std::string> &args, const std::string &input,
           const std::string &confPath,
           const std::map<std::string, std::string> &env) {
  std::vector<std::string> argv{"urlsql"};
  argv.insert(argv.end(), args.begin(), args.end());
  testrun::ProgramRun done =
      testrun::runProgram(URLSQL_PATH, argv, input, "urlsql", [&] {
        if (confPath.empty())
          unsetenv("MSQL_CONF_FILE");
        else
          setenv("MSQL_CONF_FILE", confPath.c_str(), 1);
        unsetenv("MSQL_DEBUG");
        // These come last and overwrite, so a test can still give MSQL_CONF_FILE or MSQL_DEBUG a
        // value of its own.
        for (const auto &e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
      });
  Result run;
  run.out = done.out;
  run.err = done.err;
  run.status = done.status;
  return run;
}

std::string withoutTimes(const std::string &text) {
  // Static, so the pattern is compiled once. It needs a decimal point: "(3 s)" would stay as it
  // is.
  static const std::regex time(R"(\([0-9]+\.[0-9]+ m?s\))");
  return std::regex_replace(text, time, "(T)");
}

std::string writeTempFile(const std::string &dir, const std::string &name,
                          const std::string &content) {
  const std::string path = dir + "/" + name;
  testfiles::writeFile(path, content);
  return path;
}

}  // namespace monitortest
