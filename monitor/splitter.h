// splitter.h - cuts the monitor's input into statements and backslash
// commands.
//
// Input arrives one line at a time.  A statement may run over several lines
// and ends at a ';' or at "\g" outside a quoted text; the terminator is not
// part of the statement.  A line (or the rest of a line after a statement)
// that starts with a backslash while no statement is begun is a command:
// "\d url", "\q".  Texts stand in single quotes, in which a backslash makes
// the next character literal, as in the server's dialect; "--" outside a
// text starts a comment that runs to the end of the line.
//
// Knows nothing of the server: the monitor runs what it hands out.
#ifndef MONITOR_SPLITTER_H
#define MONITOR_SPLITTER_H

#include <string>
#include <vector>

namespace urlsql {

struct Piece {
  enum Kind { Statement, Command };
  Kind kind = Statement;
  // A statement's text without its terminator and without comments, its
  // lines joined by '\n' and blanks at either end removed; or a command's
  // line from the backslash on, blanks at the end removed.
  std::string text;
  int line = 0;  // number of the line the piece starts on, from 1
};

class Splitter {
 public:
  // Feeds the next line (without its line end).  Every statement and
  // command the line completes is appended to out, in order.
  void feed(const std::string &line, std::vector<Piece> *out);
  // True while a statement has begun and not ended: the monitor shows its
  // continuation prompt.
  bool pending() const { return begun_; }
  // True while a quoted text has begun and not ended.
  bool inText() const { return inText_; }
  // At the end of the input: the statement begun and not ended, as a piece
  // of its own, and the splitter starts afresh.  False when there is none.
  bool finish(Piece *piece);
  // Drops the statement begun (Ctrl-C at the prompt).
  void reset();

 private:
  void complete(std::vector<Piece> *out);

  std::string buffer_;   // the statement so far
  bool begun_ = false;   // buffer_ holds more than blanks
  bool inText_ = false;  // inside a quoted text (which may span lines)
  int startLine_ = 0;
  int lineNo_ = 0;
};

}  // namespace urlsql

#endif  // MONITOR_SPLITTER_H
