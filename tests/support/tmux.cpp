// tmux.cpp - see tmux.h.
#include "tmux.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace testtmux {

std::string shellQuote(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added,
    // and a new one opened: it's becomes 'it'\''s'. An empty string becomes '' and still counts as
    // an argument.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string sh(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  // A failed popen looks the same as a command that printed nothing; the exit status is not
  // reported either.
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool haveTmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

Tmux::Tmux(const std::string &socketName)
    : tmux_("tmux -L " + shellQuote(socketName) + " -f /dev/null ") {}

int Tmux::newSession(const std::string &session, int width, int height,
                     const std::string &command) {
  if (empty()) return -1;
  // session goes in unquoted, so it must be a plain shell word; command is quoted to reach tmux as
  // one argument.
  return system((tmux_ + "new-session -d -s " + session + " -x " +
                 std::to_string(width) + " -y " + std::to_string(height) + " " +
                 shellQuote(command))
                    .c_str());
}

std::string Tmux::screen(const std::string &session, bool history) {
  if (empty()) return "";
  // "-S -" starts the capture at the beginning of the history.
  return sh(tmux_ + "capture-pane -p " + (history ? "-S - " : "") + "-t " +
            session);
}

bool Tmux::waitFor(const std::string &session, const std::string &text,
                   int tries, bool history, size_t times) {
  for (int i = 0; i < tries; ++i) {
    std::string s = screen(session, history);
    size_t found = 0;
    // Matches may overlap, as the search resumes one character on: "aa" is found twice in "aaa".
    // Counting stops at times.
    for (size_t at = s.find(text); at != std::string::npos && found < times;
         at = s.find(text, at + 1))
      ++found;
    if (found >= times) return true;
    usleep(50000);
  }
  return false;
}

void Tmux::keys(const std::string &session, const std::string &keys) {
  // keys is left unquoted so that the shell splits "3 Enter" into two keys.
  if (!empty()) sh(tmux_ + "send-keys -t " + session + " " + keys);
}

void Tmux::typeLiteral(const std::string &session, const std::string &text) {
  // With -l tmux looks up no key names, so "Enter" is typed as five letters.
  if (!empty()) sh(tmux_ + "send-keys -t " + session + " -l " + shellQuote(text));
}

void Tmux::killServer() {
  if (!empty()) sh(tmux_ + "kill-server 2>/dev/null");
}

}  // namespace testtmux
