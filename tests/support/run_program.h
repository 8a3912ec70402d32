// run_program.h - a built program run to its end by a test, on an input of
// the test's choosing, with everything it wrote kept.
//
// What a caller may count on: the program's standard input is a file that
// holds exactly the given input (so it is not a terminal), its standard
// output and standard error come back whole and apart, and the wait is
// bounded: a run that has not ended in time is killed with SIGKILL, which
// shows in the wait status.  The temporary files are gone when it returns.
#ifndef TESTS_SUPPORT_RUN_PROGRAM_H
#define TESTS_SUPPORT_RUN_PROGRAM_H

#include <functional>
#include <string>
#include <vector>

namespace testrun {

struct ProgramRun {
  std::string out;  // standard output, whole
  std::string err;  // standard error, whole
  int status = -1;  // wait status; -1 when the program could not be started
};

// Runs the program at path with argv (argv[0] first) and input on its
// standard input.  inChild, when given, runs in the child just before the
// program (to set its environment, say).  The temporary files are named
// after stem ("stem-in...", "stem-out...", "stem-err...").  Killed after
// about `seconds` seconds.
ProgramRun runProgram(const std::string &path, const std::vector<std::string> &argv,
                      const std::string &input, const char *stem,
                      const std::function<void()> &inChild = {}, int seconds = 20);

}  // namespace testrun

#endif  // TESTS_SUPPORT_RUN_PROGRAM_H
