// lineinput.h - where the monitor's lines come from: a terminal with line
// editing and history (libedit), a file or pipe, or the text of -e.
#ifndef MONITOR_LINEINPUT_H
#define MONITOR_LINEINPUT_H

#include <cstdio>
#include <sstream>
#include <string>

namespace urlsql {

class LineSource {
 public:
  enum Result { Line, End, Interrupted, Failed };
  virtual ~LineSource() = default;
  // Reads the next line, without its line end, into *line.  A terminal
  // shows prompt first; Interrupted means Ctrl-C was typed at the prompt;
  // Failed that the input can't be read on (*line says why).
  virtual Result read(const std::string &prompt, std::string *line) = 0;
  // Keeps a statement or command the user entered in the history.
  virtual void remember(const std::string &) {}
};

// Lines of an open file (standard input or a file given by name).  A
// carriage return before the line end is dropped.  A read error, or a
// line longer than the longest statement the client sends (kLineLimit),
// is Failed: nothing of such a line is kept beyond the limit.
class StreamSource : public LineSource {
 public:
  static const size_t kLineLimit = 131071;
  explicit StreamSource(FILE *file) : file_(file) {}
  Result read(const std::string &prompt, std::string *line) override;

 private:
  FILE *file_;
};

// Lines of a text, such as the argument of -e.
class TextSource : public LineSource {
 public:
  explicit TextSource(const std::string &text) : in_(text) {}
  Result read(const std::string &prompt, std::string *line) override;

 private:
  std::istringstream in_;
};

// The terminal, through libedit: line editing, and a history that is read
// from historyFile at the start and written back after every entry (an
// empty name keeps the history in memory only).  Ctrl-C at the prompt
// drops the line and reads on; at other times it has its usual effect.
class TerminalSource : public LineSource {
 public:
  explicit TerminalSource(const std::string &historyFile);
  Result read(const std::string &prompt, std::string *line) override;
  void remember(const std::string &entry) override;

 private:
  std::string historyFile_;
  std::string last_;
};

// The history file: $URLSQL_HISTORY when it is set (empty: none), otherwise
// .urlsql_history in the home folder.
std::string historyFilePath();

}  // namespace urlsql

#endif  // MONITOR_LINEINPUT_H
