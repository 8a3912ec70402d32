// run_program.cpp - see run_program.h.
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"

namespace testrun {

// Runs the program in a child whose standard streams are three temporary files, polls for its end,
// then reads the files back. With files instead of pipes the child can write any amount without
// the parent draining it. The wait is polled every 10 ms, so 20 seconds make 2000 rounds.
ProgramRun runProgram(const std::string &path, const std::vector<std::string> &argv,
                      const std::string &input, const char *stem,
                      const std::function<void()> &inChild, int seconds) {
  const std::string s = stem;
  const std::string inPath = testfiles::tempFile((s + "-in").c_str());
  const std::string outPath = testfiles::tempFile((s + "-out").c_str());
  const std::string errPath = testfiles::tempFile((s + "-err").c_str());
  testfiles::writeFile(inPath, input);
  ProgramRun run;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Runs after the redirection, so anything it prints lands in the captured output.
    if (inChild) inChild();
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(path.c_str(), args.data());
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  if (pid > 0) {
    // Bounded wait: a program that loops on its input must not hang the run.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < seconds * 100 && done == 0; ++i) {
      done = waitpid(pid, &status, WNOHANG);
      if (done == 0) usleep(10000);
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      // Reaps the killed child and puts the signal into status.
      waitpid(pid, &status, 0);
    }
    run.status = status;
  }
  run.out = testfiles::readFile(outPath);
  run.err = testfiles::readFile(errPath);
  unlink(inPath.c_str());
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

}  // namespace testrun
