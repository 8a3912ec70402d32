// The scripted fake server of the client tests; see scripted_peer.h.
#include "scripted_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "dbclient.h"

namespace testpeer {
namespace {

// Plays the server's side of a conversation from a list of steps on a background thread, while the
// test drives the client on its own. ScriptedPeer uses one end of a socket pair,
// ScriptedUnixServer the single connection it accepts, and both leave the work to runSteps, which
// records the packets read and notes a closed stream or a failed read. finish() joins the thread
// before it returns the records, so they need no lock. The remaining functions write configuration
// files and load them into the client library.
constexpr int kWaitMs = 10000;

bool waitReadable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  for (;;) {
    // The limit holds for each wait, not for a whole script. A hang-up also makes poll return
    // above 0, and the read that follows then reports it.
    int r = poll(&p, 1, kWaitMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// Reads exactly n bytes; false on end of stream, error or time-out.
bool readExact(int fd, char *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (!waitReadable(fd)) return false;
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += (size_t)r;
  }
  return true;
}

void sendAll(int fd, const std::string &bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed client into an error return; SIGPIPE would by default
    // end the whole test process.
    ssize_t w = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the client went away; the test sees that itself
    off += (size_t)w;
  }
}

// Plays the steps on fd; closes fd at the end.
void runSteps(int fd, const std::vector<Step> &steps,
              std::vector<std::string> &recorded, bool &sawClose,
              bool &readFailed) {
  for (const Step &s : steps) {
    // A break inside the switch leaves only the switch, so this flag carries the end of the script
    // out to the loop.
    bool stop = false;
    switch (s.kind) {
      case Step::SendPacket:
        sendAll(fd, frame(s.data));
        break;
      case Step::SendBytes:
        sendAll(fd, s.data);
        break;
      case Step::Pause:
        std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
        break;
      case Step::ReadPacket: {
        unsigned char prefix[4];
        if (!readExact(fd, reinterpret_cast<char *>(prefix), 4)) {
          readFailed = true;
          stop = true;
          break;
        }
        // Little-endian: the bytes 05 01 00 00 give 261. The casts come before the shifts so that
        // a high last byte doesn't shift into the sign bit of an int.
        uint32_t len = (uint32_t)prefix[0] | ((uint32_t)prefix[1] << 8) |
                       ((uint32_t)prefix[2] << 16) | ((uint32_t)prefix[3] << 24);
        // Checked before the payload is allocated, so a garbled prefix can't ask for gigabytes.
        // Exactly 4 MiB still passes.
        if (len > 4u * 1024 * 1024) {
          readFailed = true;
          stop = true;
          break;
        }
        std::string payload(len, '\0');
        if (len && !readExact(fd, &payload[0], len)) {
          readFailed = true;
          stop = true;
          break;
        }
        // Only whole packets get here; one of length 0 is recorded as an empty string.
        recorded.push_back(payload);
        break;
      }
      case Step::WaitClose: {
        char buf[4096];
        for (;;) {
          // Silence for kWaitMs ends the step with sawClose unchanged. Data that arrives is
          // dropped and starts the wait anew.
          if (!waitReadable(fd)) break;
          ssize_t r = read(fd, buf, sizeof buf);
          if (r < 0 && errno == EINTR) continue;
          // A read error, such as a reset connection, counts as a close just like end of stream.
          if (r <= 0) {
            sawClose = true;
            break;
          }
        }
        break;
      }
      case Step::ClosePeer:
        stop = true;
        break;
    }
    if (stop) break;
  }
  close(fd);
}

}  // namespace

Step sendPacket(const std::string &payload) { return {Step::SendPacket, payload, 0}; }
Step sendBytes(const std::string &raw) { return {Step::SendBytes, raw, 0}; }
Step readPacket() { return {Step::ReadPacket, std::string(), 0}; }
Step pause(int ms) { return {Step::Pause, std::string(), ms}; }
Step closePeer() { return {Step::ClosePeer, std::string(), 0}; }
Step waitClose() { return {Step::WaitClose, std::string(), 0}; }

// The greeting, the client's answer, then the verdict. The answer is read as a packet, so it is
// the first entry in what finish() returns.
std::vector<Step> handshake(const std::string &serverText) {
  return {sendPacket("0:23:" + serverText + "\n"), readPacket(),
          sendPacket("0:\n")};
}

std::string frame(const std::string &payload) {
  // The prefix counts the payload alone: "abc" becomes 03 00 00 00 followed by the three letters.
  uint32_t n = (uint32_t)payload.size();
  std::string out;
  out.push_back((char)(n & 0xff));
  out.push_back((char)((n >> 8) & 0xff));
  out.push_back((char)((n >> 16) & 0xff));
  out.push_back((char)((n >> 24) & 0xff));
  return out + payload;
}

// ---- ScriptedPeer ---------------------------------------------------------

ScriptedPeer::ScriptedPeer(std::vector<Step> steps) : steps_(std::move(steps)) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
    throw std::runtime_error("socketpair failed");
  clientFd_ = sv[0];
  peerFd_ = sv[1];
  // Started last, since run() uses peerFd_ and the steps at once.
  thread_ = std::thread([this] { run(); });
}

void ScriptedPeer::run() {
  runSteps(peerFd_, steps_, recorded_, sawClose_, readFailed_);
}

ScriptedPeer::~ScriptedPeer() {
  if (!joined_) {
    // Unblock a thread still waiting on the client before joining it.
    shutdown(peerFd_, SHUT_RDWR);
    thread_.join();
  }
}

void ScriptedPeer::closeClient() {
  if (clientFd_ >= 0) close(clientFd_);
  // The -1 makes a second call do nothing, where closing the old number again could hit a
  // descriptor opened since.
  clientFd_ = -1;
}

std::vector<std::string> ScriptedPeer::finish() {
  if (!joined_) {
    // Waits for the script to end. If it ends in waitClose, close the client's side first, or this
    // lasts until that step times out.
    thread_.join();
    joined_ = true;
  }
  return recorded_;
}

// ---- ScriptedUnixServer -----------------------------------------------

ScriptedUnixServer::ScriptedUnixServer(const std::string &path,
                                       std::vector<Step> steps)
    : path_(path), steps_(std::move(steps)) {
  listenFd_ = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The size must stay below that of sun_path, which leaves room for the terminating zero copied
  // below.
  if (path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("socket path too long");
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file left at this path would make bind fail.
  unlink(path.c_str());
  if (bind(listenFd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 4) != 0)
    throw std::runtime_error("bind/listen failed on " + path);
  // The socket is already listening here, so a client may connect as soon as the constructor
  // returns, even before the thread reaches accept.
  thread_ = std::thread([this] { run(); });
}

void ScriptedUnixServer::run() {
  // When no client comes in time, the thread ends with accepted_ unset and no step played.
  if (!waitReadable(listenFd_)) return;
  int fd = accept(listenFd_, nullptr, nullptr);
  if (fd < 0) return;
  accepted_ = true;
  runSteps(fd, steps_, recorded_, sawClose_, readFailed_);
}

ScriptedUnixServer::~ScriptedUnixServer() {
  if (!joined_) {
    // Wakes a thread still waiting for a client. One that already has a connection plays its
    // script on, and the join waits for it.
    shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
  }
  // Closed only after the join, so the thread can't be left polling a descriptor number that has
  // been reused.
  close(listenFd_);
  unlink(path_.c_str());
}

std::vector<std::string> ScriptedUnixServer::finish() {
  if (!joined_) {
    thread_.join();
    joined_ = true;
  }
  return recorded_;
}

// ---- Files and configuration ------------------------------------------

std::string makeTempDir() {
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dbct.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return std::string(buf.data());
}

std::string writeFile(const std::string &dir, const std::string &name,
                      const std::string &text) {
  std::string path = dir + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return path;
}

std::string loadClientConfig(const std::string &dir, const std::string &text) {
  // Numbers the files client1.conf, client2.conf and so on across the process, so a later
  // configuration doesn't overwrite an earlier one.
  static int counter = 0;
  std::string path =
      writeFile(dir, "client" + std::to_string(++counter) + ".conf", text);
  msqlLoadConfigFile(path.c_str());
  return path;
}

void pointClientAtSocket(const std::string &dir, const std::string &socketPath) {
  loadClientConfig(dir, "[general]\nunix_port " + socketPath + "\n");
}

}  // namespace testpeer
