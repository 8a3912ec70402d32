// report_helpers.h - what the tests of urlstat-report share: running the
// built programs, and a database with the visits of a log written by hand,
// whose every count the tests know.
#ifndef TESTS_REPORT_HELPERS_H
#define TESTS_REPORT_HELPERS_H

#include <string>
#include <vector>

#include "files.h"
#include "test_server.h"

namespace reporttest {

struct Result {
  std::string out, err;
  int status = -1;  // wait status
  int exit() const;
};

// Runs program with args; MSQL_CONF_FILE is conf.  With columns > 0 it
// runs on a terminal (a pseudo-terminal of that width), whose output is
// out.  Killed when it has not ended within 30 seconds.
Result run(const std::string &program, const std::vector<std::string> &args,
           const std::string &conf, int columns = 0);
Result report(const std::vector<std::string> &args, const std::string &conf,
              int columns = 0);

// A line of a Combined log: a GET of target at time ("15/Dec/2026:10:00:00
// +0000"), answered 200.
std::string line(const std::string &target, const std::string &time);

// The URL of 3000 x's of the hand-written log.
std::string longUrl();

// Starts srv, empties the sample's url table and imports the hand-written
// log (see report_helpers.cpp: the site http://report.test, visits from
// 2026-11-30 to 2027-01-01).  False with the reason in *error.
bool prepareHandWritten(testsrv::TestServer &srv, std::string *error);

// Runs one statement on srv's urlDB; false with the reason in *error.
bool statement(const testsrv::TestServer &srv, const std::string &sql, std::string *error);

// Writes text to path (files.h).
using testfiles::writeFile;

} // namespace reporttest

#endif // TESTS_REPORT_HELPERS_H
