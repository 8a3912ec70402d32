// lineinput.cpp - see lineinput.h.
#include "lineinput.h"

#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <editline/readline.h>

namespace urlsql {

namespace {

// Supplies the monitor with lines from a stream, a text or the terminal, all through the same
// read. The Result tells what line holds: the input without its line end for Line, or, when a
// stream gives Failed, the error message. The terminal source also keeps the history, loading it
// when constructed and writing it out on each remember.
const int kHistorySize = 1000;

volatile sig_atomic_t interrupted = 0;
// Only sets a flag, since little else may be done inside a signal handler.
void onInterrupt(int) { interrupted = 1; }

}  // namespace

LineSource::Result StreamSource::read(const std::string &, std::string *line) {
  line->clear();
  int c;
  while ((c = getc_unlocked(file_)) != EOF && c != '\n') {
    if (line->size() == kLineLimit) {
      *line = "a line longer than " + std::to_string(kLineLimit) +
              " bytes, the longest statement there can be";
      return Failed;
    }
    line->push_back(static_cast<char>(c));
  }
  if (c == EOF) {
    if (ferror(file_)) {
      *line = strerror(errno);
      return Failed;
    }
    // A last line without a line end is still returned as a Line; End follows on the next call.
    if (line->empty()) return End;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return Line;
}

LineSource::Result TextSource::read(const std::string &, std::string *line) {
  if (!std::getline(in_, *line)) return End;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return Line;
}

std::string historyFilePath() {
  if (const char *path = getenv("URLSQL_HISTORY")) return path;
  const char *home = getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const struct passwd *pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  // An empty path means no history file: it is then neither read nor written.
  if (home == nullptr) return "";
  return std::string(home) + "/.urlsql_history";
}

TerminalSource::TerminalSource(const std::string &historyFile)
    : historyFile_(historyFile) {
  rl_readline_name = const_cast<char *>("urlsql");
  using_history();
  stifle_history(kHistorySize);
  if (!historyFile_.empty()) read_history(historyFile_.c_str());
}

LineSource::Result TerminalSource::read(const std::string &prompt,
                                        std::string *line) {
  // Only while the prompt waits: Ctrl-C ends the wait (no SA_RESTART)
  // instead of the program.
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  // Cleared before the handler goes in, so that an earlier Ctrl-C doesn't cancel this prompt.
  interrupted = 0;
  sigaction(SIGINT, &sa, &old);
  char *text = readline(prompt.c_str());
  sigaction(SIGINT, &old, nullptr);
  // Tested before text, because an interrupted wait may also return null, which would pass for the
  // end of input.
  if (interrupted) {
    free(text);
    return Interrupted;
  }
  if (text == nullptr) return End;
  line->assign(text);
  free(text);
  return Line;
}

void TerminalSource::remember(const std::string &entry) {
  // Repeating the last entry adds nothing, so running one statement several times leaves a single
  // history line.
  if (entry.empty() || entry == last_) return;
  last_ = entry;
  add_history(entry.c_str());
  if (historyFile_.empty()) return;
  // The file may hold what was typed, passwords in statements included:
  // for the user alone.
  mode_t mask = umask(077);
  write_history(historyFile_.c_str());
  umask(mask);
}

}  // namespace urlsql
