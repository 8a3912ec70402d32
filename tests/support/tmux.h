// tmux.h - a terminal for a test: a private tmux server (its own socket
// name, no configuration file read) whose sessions run a program, take
// keys and show their screen.
//
// What a caller may count on: nothing here touches the user's own tmux
// server; every wait is bounded; and a Tmux that was never given a socket
// name does nothing at all, so a TearDown may kill its server whether or
// not SetUp got that far.  Whether tmux is there at all is haveTmux()'s to
// tell (a test skips without it).
#ifndef TESTS_SUPPORT_TMUX_H
#define TESTS_SUPPORT_TMUX_H

#include <cstddef>
#include <string>

namespace testtmux {

// s quoted for the shell: in single quotes, a quote inside written '\''.
std::string shellQuote(const std::string &s);

// Runs command with /bin/sh and returns its standard output.
std::string sh(const std::string &command);

// True when a tmux program is on PATH.
bool haveTmux();

class Tmux {
 public:
  Tmux() = default;
  // The tmux server of socket name socketName (tmux -L), not started yet:
  // the first session starts it.
  explicit Tmux(const std::string &socketName);

  bool empty() const { return tmux_.empty(); }

  // Starts session `session`, width x height, detached, running command
  // (a shell command line); the status of the tmux command, 0 when it
  // started.
  int newSession(const std::string &session, int width, int height,
                 const std::string &command);
  // What the session's pane shows; with history, the lines scrolled off
  // its top as well.
  std::string screen(const std::string &session, bool history = false);
  // Polls the screen every 50 ms, tries times at most, until text shows on
  // it at least `times` times; false when it never did.
  bool waitFor(const std::string &session, const std::string &text, int tries,
               bool history = false, size_t times = 1);
  // Sends keys named as tmux send-keys names them ("3 Enter", "C-c").
  void keys(const std::string &session, const std::string &keys);
  // Types text as it stands, each character a key.
  void typeLiteral(const std::string &session, const std::string &text);
  // Ends the server and its sessions (if it runs).
  void killServer();

 private:
  std::string tmux_;  // "tmux -L NAME -f /dev/null ", or "" for none
};

}  // namespace testtmux

#endif  // TESTS_SUPPORT_TMUX_H
