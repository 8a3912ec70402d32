// console_helpers.cpp - see console_helpers.h.
#include "console_helpers.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "dbclient.h"
#include "files.h"
#include "run_program.h"
#include "test_server.h"

namespace consoletest {

const char kMenu[] =
    "                              Hovedmenu\n"
    "\n"
    "1)  Vis statistik\n"
    "2)  Afslut hovedmenu\n"
    "3)  Luk system\n"
    "\n"
    "Indtast menuvalg: ";
const char kOk[] = "Query OK (altered by Vemlo)!!!!! \n";
const char kStatHeader[] = "*-*-*-*-*-*-*-*-*- URL STATISTICS *-*-*-*-*-*-*-*-*\n";
const char kStatFooter[] =
    "*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*\n";
const char kNoRows[] = "Der findes ingen resultater \n";
// The column order has to match the names in statBlock, which pairs values with names by position.
const char kStatSelect[] =
    "select url_name, amount, cache, f_id, url_time, url_expires from url "
    "order by amount desc";

using testfiles::readFile;
using testfiles::tempFile;

// The buffers of std::cout and stdio are flushed before the switch, so earlier text goes to the
// real output, and again before switching back, so that fn's text lands in the file. Redirecting
// descriptor 1 itself catches both kinds of output in the order they were flushed.
std::string captureStdout(const std::function<void()> &fn) {
  std::string path = tempFile("console-out");
  std::cout.flush();
  fflush(stdout);
  int saved = dup(1);
  // There is no O_CREAT, so tempFile must already have made the file.
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  dup2(fd, 1);
  close(fd);
  fn();
  std::cout.flush();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out = readFile(path);
  unlink(path.c_str());
  return out;
}

RunResult runConsole(const std::string &confPath, const std::string &input) {
  testrun::ProgramRun done =
      testrun::runProgram(URLSTAT_PATH, {"urlstat"}, input, "console", [&] {
        if (confPath.empty())
          unsetenv("MSQL_CONF_FILE");
        else
          setenv("MSQL_CONF_FILE", confPath.c_str(), 1);
        // An inherited MSQL_DEBUG would put the trace banner into the standard output that the
        // tests compare.
        unsetenv("MSQL_DEBUG");
      });
  RunResult result;
  result.out = done.out;
  result.err = done.err;
  result.status = done.status;
  return result;
}

// ASSERT_NE returns from exec alone, so the caller carries on after a failed statement unless it
// checks for the failure itself.
void exec(int sock, const std::string &statement) {
  ASSERT_NE(msqlQuery(sock, statement.c_str()), -1)
      << statement << ": " << msqlErrMsg;
}

// Backslashes are escaped as well as quotes, or a text ending in one would swallow the closing
// quote: it's becomes 'it\'s' and a\b becomes 'a\\b'.
std::string quoted(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

void prepareTable(int sock, const std::vector<UrlRow> &rows) {
  exec(sock, "delete from url");
  for (const UrlRow &r : rows) {
    exec(sock,
         "insert into url(url_name, amount, cache, f_id, url_time, "
         "url_expires, f_html, control_number) Values(" +
             quoted(r.name) + ", " + std::to_string(r.amount) + ", " +
             std::to_string(r.cache) + ", " + std::to_string(r.fId) + ", " +
             quoted(r.urlTime) + ", " + quoted(r.urlExpires) + ", " +
             quoted(r.html) + ", " + std::to_string(r.controlNumber) + ")");
  }
}

std::vector<std::string> column(int sock, const std::string &select) {
  std::vector<std::string> values;
  // ASSERT_NE cannot be used in a function that returns a value, so a failed query is recorded and
  // the code goes on; a null result then gives an empty list.
  EXPECT_NE(msqlQuery(sock, select.c_str()), -1) << select << ": "
                                                 << msqlErrMsg;
  ResultHandle *result = msqlStoreResult();
  if (result == nullptr) return values;
  while (Row row = msqlFetchRow(result))
    values.push_back(row[0] ? row[0] : "NULL");
  msqlFreeResult(result);
  return values;
}

std::string value(int sock, const std::string &select) {
  std::vector<std::string> values = column(sock, select);
  return values.empty() ? "<no row>" : values[0];
}

std::string pad(const std::string &text, size_t width) {
  // Without the length test, a longer text would make the unsigned subtraction wrap to a huge
  // count.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// A name and value that fit make 41 characters before the newline: 15, then 6 around the dash,
// then 20. Longer ones push the rest to the right.
std::string statLine(const std::string &name, const std::string &val) {
  return pad(name, 15) + " -    " + pad(val, 20) + "\n";
}

std::string statBlock(const std::vector<std::string> &values) {
  static const char *names[] = {"url_name", "amount",   "cache",
                                "f_id",     "url_time", "url_expires"};
  std::string out;
  for (size_t i = 0; i < 6 && i < values.size(); ++i)
    out += statLine(names[i], values[i]);
  return out + "\n";
}

pid_t pidFromFile(const std::string &path) {
  std::ifstream in(path);
  // Stays 0 when the file cannot be opened. Callers must test for 0 before using kill, which would
  // take it as their own process group.
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

}  // namespace consoletest
