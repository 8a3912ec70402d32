// monitor_helpers.cpp - see monitor_helpers.h.
#include "monitor_helpers.h"

#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#ifndef URLSQL_PATH
#error "URLSQL_PATH must name the built monitor"
#endif

namespace monitortest {

using testfiles::readFile;
using testfiles::tempFile;

int Result::exit() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

Result urlsql(const std::vector<std::string> &args, const std::string &input,
           const std::string &confPath,
           const std::map<std::string, std::string> &env) {
  const std::string inPath = tempFile("urlsql-in");
  const std::string outPath = tempFile("urlsql-out");
  const std::string errPath = tempFile("urlsql-err");
  testfiles::writeFile(inPath, input);
  Result run;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (confPath.empty())
      unsetenv("MSQL_CONF_FILE");
    else
      setenv("MSQL_CONF_FILE", confPath.c_str(), 1);
    unsetenv("MSQL_DEBUG");
    for (const auto &e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
    std::vector<char *> argv{const_cast<char *>("urlsql")};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(URLSQL_PATH, argv.data());
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 2000 && done == 0; ++i) {
      done = waitpid(pid, &status, WNOHANG);
      if (done == 0) usleep(10000);
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    run.status = status;
  }
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  unlink(inPath.c_str());
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

std::string withoutTimes(const std::string &text) {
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
