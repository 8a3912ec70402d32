// splitter.cpp - see splitter.h.
#include "splitter.h"

#include <cctype>

namespace urlsql {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// "\g" at position i of line, not the start of a longer word such as "\go".
bool goAt(const std::string &line, size_t i) {
  // compare() stops at the end of the line, so a lone backslash there simply does not match.
  if (line.compare(i, 2, "\\g") != 0) return false;
  if (i + 2 == line.size()) return true;
  char next = line[i + 2];
  return !(std::isalnum(static_cast<unsigned char>(next)) || next == '_');
}

}  // namespace

void Splitter::feed(const std::string &line, std::vector<Piece> *out) {
  ++lineNo_;
  // Keeps the line break inside a statement or text; before a statement there is nothing to join.
  if (begun_) buffer_ += '\n';
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (inText_) {
      buffer_ += c;
      // Both characters are taken together, so the quote in 'it\'s' does not end the text.
      if (c == '\\' && i + 1 < line.size()) {
        buffer_ += line[i + 1];
        i += 2;
        continue;
      }
      if (c == '\'') inText_ = false;
      ++i;
      continue;
    }
    if (line.compare(i, 2, "--") == 0) break;  // a comment to the line end
    if (!begun_) {
      // Stray terminators are skipped here, so ";;" gives no empty statements.
      if (blank(c) || c == ';') {
        ++i;
        continue;
      }
      if (c == '\\') {
        // A command takes the whole rest of the line, including any ';' or "--" in it.
        std::string command = trimmed(line.substr(i));
        out->push_back(Piece{Piece::Command, command, lineNo_});
        return;
      }
      begun_ = true;
      buffer_.clear();
      startLine_ = lineNo_;
    }
    // Scanning goes on after the terminator, so one line can give several pieces.
    if (c == ';') {
      complete(out);
      ++i;
    } else if (c == '\\' && goAt(line, i)) {
      complete(out);
      i += 2;
    } else {
      if (c == '\'') inText_ = true;
      buffer_ += c;
      ++i;
    }
  }
}

void Splitter::complete(std::vector<Piece> *out) {
  out->push_back(Piece{Piece::Statement, trimmed(buffer_), startLine_});
  buffer_.clear();
  begun_ = false;
}

bool Splitter::finish(Piece *piece) {
  // A statement with an unclosed text is handed out as well.
  bool had = begun_;
  if (had) *piece = Piece{Piece::Statement, trimmed(buffer_), startLine_};
  reset();
  lineNo_ = 0;
  return had;
}

// lineNo_ is left alone, so numbering runs on after a dropped statement; only finish() restarts
// it.
void Splitter::reset() {
  buffer_.clear();
  begun_ = false;
  inText_ = false;
}

}  // namespace urlsql
