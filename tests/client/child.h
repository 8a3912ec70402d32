// child.h - runs a piece of a test in a forked process, with its standard
// output and error captured, for cases that need the client library's
// process-wide state fresh.
#ifndef TESTS_CLIENT_CHILD_H
#define TESTS_CLIENT_CHILD_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs body in a child whose stdout and stderr go to files in dir; the
// child exits with body's result.
inline ChildResult runChild(const std::string &dir, const std::function<int()> &body) {
  static int n = 0;
  std::string outPath = dir + "/child" + std::to_string(++n) + ".out";
  std::string errPath = dir + "/child" + std::to_string(n) + ".err";
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    close(o);
    close(e);
    int rc = body();
    fflush(stdout);
    fflush(stderr);
    _exit(rc);
  }
  ChildResult r;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  return r;
}

#endif
