// stress_helpers.cpp - see stress_helpers.h.
#include "stress_helpers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#ifndef URLSTATD_PATH
#error "URLSTATD_PATH must name the built server"
#endif

namespace stress {

// Drives a server from outside its process: starts it, talks its packet protocol over a raw
// socket, and reads its memory, threads and CPU time from /proc. Each RawClient owns one
// descriptor, which is -1 after a failed connect. Requests leave through sendPacket and sendBytes,
// and replies come back through readPacket, which reports trouble as text in angle brackets, so
// the login and select steps need only compare strings. A process begun by launch is reaped
// through waitLaunch, which then marks its record as ended.
void sleepMs(int ms) {
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Lowest byte first on any host: 131072 is 0x00020000 and gives 00 00 02 00. Negative lengths pass
// through too: -1 gives four ff bytes.
std::string lengthPrefix(int len) {
  unsigned v = (unsigned)len;
  char p[4] = {(char)(v & 0xff), (char)((v >> 8) & 0xff),
               (char)((v >> 16) & 0xff), (char)((v >> 24) & 0xff)};
  return std::string(p, 4);
}

std::string myName() {
  static const std::string name = [] {
    struct passwd *pw = getpwuid(geteuid());
    return std::string(pw ? pw->pw_name : "");
  }();
  return name;
}

RawClient RawClient::toUnix(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd >= 0 &&
      connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    fd = -1;
  }
  return RawClient(fd);
}

RawClient RawClient::toTcp(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 &&
      connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    fd = -1;
  }
  return RawClient(fd);
}

RawClient &RawClient::operator=(RawClient &&other) noexcept {
  // Assigning to itself must not close the descriptor it keeps. Otherwise the old socket is closed
  // first and the other side gives up its own, so that one object closes it.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

bool RawClient::sendBytes(const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // a false return instead of a SIGPIPE that would end the test.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

bool RawClient::sendPacket(const std::string &payload) {
  return sendBytes(lengthPrefix((int)payload.size()) + payload);
}

std::string RawClient::readPacket(int ms) {
  // Gives 1 for all n bytes, 0 for end of stream or a read error, -1 when poll reports nothing.
  // The time limit starts anew for each wait, so a trickling packet may take longer than ms.
  auto readExact = [&](char *dst, size_t n) -> int {
    size_t got = 0;
    while (got < n) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, ms) != 1) return -1;
      ssize_t r = read(fd_, dst + got, n - got);
      if (r <= 0) return 0;
      got += (size_t)r;
    }
    return 1;
  };
  unsigned char p[4];
  int r = readExact(reinterpret_cast<char *>(p), 4);
  if (r <= 0) return r < 0 ? "<timeout>" : "<closed>";
  int len = (int)((unsigned)p[0] | ((unsigned)p[1] << 8) | ((unsigned)p[2] << 16) |
                  ((unsigned)p[3] << 24));
  // Checked before allocating; a length of 0 is refused as well, so callers may look at the first
  // character of any result.
  if (len < 1 || len > 131072) return "<bad length " + std::to_string(len) + ">";
  std::string s((size_t)len, '\0');
  r = readExact(&s[0], s.size());
  if (r <= 0) return r < 0 ? "<timeout>" : "<closed>";
  return s;
}

bool RawClient::closedByPeer(int ms) {
  char buf[65536];
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    // Replies still queued are read and dropped, as the end of the stream only shows after them. A
    // reset also counts as closed.
    ssize_t r = read(fd_, buf, sizeof buf);
    if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
    if (r < 0) return false;
  }
  return false;
}

bool RawClient::login(const std::string &user) {
  if (readPacket().compare(0, 5, "0:23:") != 0) return false;
  return sendPacket(user + "\n") && readPacket() == "0:\n";
}

bool RawClient::loginTo(const std::string &user, const std::string &db) {
  return login(user) && sendPacket("2:" + db + "\n") && readPacket() == "0:\n";
}

// The reply is a "1:" packet, the rows up to "-100:", then a second list with its own "-100:".
// That list is read too, or the next request would find its remains.
bool RawClient::selectOneRow(const std::string &request) {
  if (!sendPacket(request) || readPacket().compare(0, 2, "1:") != 0) return false;
  int rows = 0;
  for (std::string p = readPacket(); p != "-100:\n"; p = readPacket()) {
    if (p[0] == '<' || p.compare(0, 3, "-1:") == 0) return false;
    rows++;
  }
  for (std::string p = readPacket(); p != "-100:\n"; p = readPacket())
    if (p[0] == '<') return false;
  return rows == 1;
}

long procStatus(pid_t pid, const char *field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return atol(line.c_str() + n + 1);
  return -1;
}

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold blanks; the fields count from after it.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the parenthesis and the blank after it, so the first field read is number 3.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; rest >> field; i++) {
    if (i == 14) utime = atof(field.c_str());
    if (i == 15) {
      stime = atof(field.c_str());
      break;
    }
  }
  // Fields 14 and 15 count clock ticks: at 100 a second, 150 and 50 make 2.0 seconds.
  return (utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// Returns the last count seen, so the caller must compare it; a process that is gone gives -1 at
// once.
long waitForThreads(pid_t pid, long n, int ms) {
  long t = procStatus(pid, "Threads");
  for (int waited = 0; t > n && waited < ms; waited += 20) {
    sleepMs(20);
    t = procStatus(pid, "Threads");
  }
  return t;
}

size_t occurrences(const std::string &s, const std::string &text) {
  size_t n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
    n++;
  return n;
}

Launch launch(const std::string &configPath, const std::string &logPath,
              int gateFd) {
  Launch l;
  l.logPath = logPath;
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    if (gateFd >= 0) {
      // Held here until the parent writes a byte for this child: the
      // servers of a race start as close together as the machine allows.
      char c;
      while (read(gateFd, &c, 1) < 0 && errno == EINTR) {
      }
    }
    execl(URLSTATD_PATH, URLSTATD_PATH, "--config", configPath.c_str(),
          (char *)nullptr);
    // Reached only when execl fails; _exit keeps the child from running the test program's exit
    // handlers.
    _exit(127);
  }
  l.pid = child;
  return l;
}

// With ms 0 it checks just once. A result of -1 means still running or already reaped; otherwise
// it is the raw wait status.
int waitLaunch(Launch *l, int ms) {
  if (l->pid <= 0) return -1;
  for (int waited = 0; waited <= ms; waited += 10) {
    int status = 0;
    if (waitpid(l->pid, &status, WNOHANG) == l->pid) {
      // Once reaped, the pid may be reused by the system, so it must not be waited for or
      // signalled again.
      l->pid = -1;
      return status;
    }
    sleepMs(10);
  }
  return -1;
}

void writeConfig(const std::string &path, const std::vector<std::string> &lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const std::string &line : lines) out << line << "\n";
}

} // namespace stress
