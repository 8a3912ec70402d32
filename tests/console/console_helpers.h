// console_helpers.h - what the console tests share: capturing the standard
// output of a console operation, running the urlstat program on a given
// input, preparing the url table, and the expected report lines.
#ifndef TESTS_CONSOLE_HELPERS_H
#define TESTS_CONSOLE_HELPERS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbclient.h"
#include "test_server.h"

namespace consoletest {

// Runs fn with file descriptor 1 redirected to a temporary file and returns
// everything written to standard output (stdio and std::cout) meanwhile.
std::string captureStdout(const std::function<void()> &fn);

struct RunResult {
  std::string out;   // standard output, whole
  std::string err;   // standard error
  int status = -1;   // wait status
};

// Runs the urlstat program with MSQL_CONF_FILE=confPath (an empty confPath
// leaves it unset) and input on its standard input.  A run that does not
// end within 20 seconds is killed (and shows as a signal in status).
RunResult runConsole(const std::string &confPath, const std::string &input);

// One url row for prepareTable; an empty optional text is written as NULL
// when the matching null flag is set.
struct UrlRow {
  std::string name;
  int amount = 1;
  int cache = 0;
  int fId = 0;
  std::string urlTime = "2024-01-01 00:00:00";
  std::string urlExpires = "2099-01-01 00:00:00";
  std::string html = "";
  int controlNumber = 0;
};

// Sends one statement on sock and fails the current test when it fails.
void exec(int sock, const std::string &statement);
// Empties the url table of the connected database and inserts rows.
void prepareTable(int sock, const std::vector<UrlRow> &rows);
// SQL text literal: quotes with a backslash before quotes and backslashes.
std::string quoted(const std::string &text);

// The first value of every row of a select, in order ("NULL" for NULL).
std::vector<std::string> column(int sock, const std::string &select);
// The first value of the first row of a select; "<no row>" when none.
std::string value(int sock, const std::string &select);

// Text padded with blanks on the right up to width (never cut).
std::string pad(const std::string &text, size_t width);
// One line of the statistics report.
std::string statLine(const std::string &name, const std::string &value);
// The six lines and the empty line that one row shows in the report.
std::string statBlock(const std::vector<std::string> &values);

// A fresh urlstatd with the sample urlDB, and this process's client
// connected to it with urlDB selected.
class ConnectedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.log();
    testsrv::useServer(srv);
    sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg;
    ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  }
  void TearDown() override {
    if (sock >= 0) msqlClose(sock);
  }
  testsrv::TestServer srv;
  int sock = -1;
};

// The process id a pid file holds; 0 when there is none (yet).
pid_t pidFromFile(const std::string &path);

// Fixed texts of the dialogue.
extern const char kMenu[];
extern const char kOk[];
extern const char kStatHeader[];
extern const char kStatFooter[];
extern const char kNoRows[];
extern const char kStatSelect[];

}  // namespace consoletest

#endif  // TESTS_CONSOLE_HELPERS_H
