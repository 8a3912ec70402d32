// Helpers shared by the catalog request tests: row packets, output capture,
// descriptor checks and a pseudo-terminal.
#ifndef TESTS_CATALOG_CATALOG_HELPERS_H
#define TESTS_CATALOG_CATALOG_HELPERS_H

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "scripted_peer.h"

namespace cattest {

// A data-row payload: each value as "length:bytes".
inline std::string row(std::initializer_list<std::string> values) {
  std::string out;
  for (const std::string &v : values) out += std::to_string(v.size()) + ":" + v;
  return out;
}

inline const std::string kEnd = "-100:\n";

// The peer's side of one request: read the request line, then send reply.
inline std::vector<testpeer::Step> script(const std::vector<std::string> &reply) {
  std::vector<testpeer::Step> steps = {testpeer::readPacket()};
  for (const std::string &p : reply) steps.push_back(testpeer::sendPacket(p));
  return steps;
}

// True when fd is no longer an open descriptor (the client closed it).
inline bool isClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Closes the client's end of a scripted connection that the client left
// open.  The client keeps read-ahead per descriptor number, and the next
// socketpair gets the same number, so that buffer is dropped as well.
inline void closeClient(testpeer::ScriptedPeer &peer) {
  dropSocketBuffer(peer.clientFd());
  peer.closeClient();
}

// Redirects stdout or stderr into a temporary file while alive; text()
// ends the capture and returns what was written.
class Capture {
 public:
  explicit Capture(FILE *stream) : stream_(stream), fd_(fileno(stream)) {
    fflush(stream_);
    file_ = tmpfile();
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  ~Capture() { text(); }
  std::string text() {
    if (done_) return result_;
    done_ = true;
    fflush(stream_);
    dup2(saved_, fd_);
    close(saved_);
    rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file_)) > 0) result_.append(buf, n);
    fclose(file_);
    return result_;
  }

 private:
  FILE *stream_;
  int fd_;
  FILE *file_ = nullptr;
  int saved_ = -1;
  bool done_ = false;
  std::string result_;
};

// A pseudo-terminal pair in raw mode: the client is handed master(), and
// whatever it writes there can be read, byte for byte, on slave().
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char *name = ptsname(master_);
    if (!name) return;
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    termios t;
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // Everything the client wrote to master() so far: a marker is written
  // behind it and the slave side is read up to that marker, so no waiting
  // on time is needed.
  std::string written() {
    const std::string marker = "#END-OF-CLIENT-OUTPUT#";
    if (write(master_, marker.data(), marker.size()) != (ssize_t)marker.size()) return "?";
    std::string got;
    char c;
    while (got.size() < marker.size() ||
           got.compare(got.size() - marker.size(), marker.size(), marker) != 0) {
      if (read(slave_, &c, 1) != 1) return got;
      got += c;
    }
    return got.substr(0, got.size() - marker.size());
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace cattest

#endif
