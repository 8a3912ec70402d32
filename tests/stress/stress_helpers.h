// stress_helpers.h - what the stress tests share: a client that speaks the
// protocol by hand (to play a hostile one), a look at the server process
// through /proc, and a server run to its end with its own configuration.
//
// Every wait is bounded, so a server that misbehaves fails a test rather
// than hanging it.
#ifndef TESTS_STRESS_STRESS_HELPERS_H
#define TESTS_STRESS_STRESS_HELPERS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace stress {

// A client socket driven by hand.  Closed when it goes.
class RawClient {
 public:
  // Connects to a UNIX socket, or to 127.0.0.1:port; ok() tells whether
  // it did.
  static RawClient toUnix(const std::string &path);
  static RawClient toTcp(int port);
  RawClient() = default;
  RawClient(RawClient &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RawClient &operator=(RawClient &&other) noexcept;
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;
  ~RawClient();

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool sendBytes(const std::string &bytes);
  // A length prefix (little-endian) and the payload.
  bool sendPacket(const std::string &payload);
  // The next packet's payload; "<closed>" when the stream ended (or was
  // reset), "<timeout>" when nothing came for ms.
  std::string readPacket(int ms = 5000);
  // Reads and drops everything until the server ends the stream; false
  // when it is still open after ms.
  bool closedByPeer(int ms = 5000);
  // Greeting, the user-name line of user, the verdict "0:".
  bool login(const std::string &user);
  // login, then request 2 for db.
  bool loginTo(const std::string &user, const std::string &db);
  // Sends request (a select of one row) and reads its whole reply: true
  // when it was one row.
  bool selectOneRow(const std::string &request);

 private:
  explicit RawClient(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The 4 bytes of a length prefix for len.
std::string lengthPrefix(int len);
// The login name of this process's user.
std::string myName();

// A field of /proc/PID/status ("VmRSS", "Threads") in its own unit, or -1.
long procStatus(pid_t pid, const char *field);
// The CPU time (user and system) the process has used so far, in seconds.
double cpuSeconds(pid_t pid);
// Waits up to ms for the process to have at most n threads; the count.
long waitForThreads(pid_t pid, long n, int ms);
// Waits up to ms for text to appear in what log() returns; true when it did.
template <typename Log> bool waitForLog(Log log, const std::string &text, int ms);
// Counts the times text occurs in s.
size_t occurrences(const std::string &s, const std::string &text);

void sleepMs(int ms);

// A server started by hand on a configuration of one's own (for what the
// shared fixture can't do: several servers on one socket, one data
// folder); its output goes to logPath.  With a gateFd (a pipe's reading
// end) the child waits for one byte on it before it starts the server.
struct Launch {
  pid_t pid = -1;
  std::string logPath;
};
Launch launch(const std::string &configPath, const std::string &logPath,
              int gateFd = -1);
// Waits up to ms for the launch to end; its wait status, or -1 when it is
// still running.
int waitLaunch(Launch *l, int ms);
// Writes a configuration file: the given general and system lines.
void writeConfig(const std::string &path, const std::vector<std::string> &lines);

// Implementation of the template above.
template <typename Log>
bool waitForLog(Log log, const std::string &text, int ms) {
  for (int waited = 0; waited <= ms; waited += 20) {
    if (log().find(text) != std::string::npos) return true;
    sleepMs(20);
  }
  return false;
}

} // namespace stress

#endif // TESTS_STRESS_STRESS_HELPERS_H
