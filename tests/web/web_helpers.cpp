// web_helpers.cpp - see web_helpers.h.
#include "web_helpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "files.h"

namespace webtest {

// Runs programs as child processes and talks HTTP/1.1 to a server over plain loopback sockets.
// Children are forked by spawn with their standard error in a temporary file; Web::start also
// reads the child's output through a pipe to learn its port, so port() means something only after
// a successful start. For requests, exchange collects a reply until the server closes, while
// EventStream keeps its connection open and decodes events as bytes arrive. Timed waits use this
// monotonic clock, so setting the system time can't stretch or cut them.
double seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

namespace {

pid_t spawn(const char *program, const std::vector<std::string> &args, const std::string &conf,
            int outFd, const std::string &errPath) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(err, 2);
    // Both variables come from conf: "/tmp/t/my.conf" makes the state directory "/tmp/t/state".
    // Without a slash, npos + 1 wraps to 0 and the result is the relative "state".
    setenv("MSQL_CONF_FILE", conf.c_str(), 1);
    // The importer's visitor key beside the server's files, as the report
    // tests keep it, not in $HOME.
    setenv("XDG_STATE_HOME", (conf.substr(0, conf.rfind('/') + 1) + "state").c_str(), 1);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    // Reached only when execv failed. _exit leaves out the exit handlers and stdio buffers copied
    // from the parent.
    _exit(127);
  }
  return pid;
}

bool hasListen(const std::vector<std::string> &args) {
  for (const std::string &a : args)
    if (a == "--listen" || a.rfind("--listen=", 0) == 0) return true;
  return false;
}

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const std::string &data) {
  for (size_t done = 0; done < data.size();) {
    // A server may answer and close before it has read the whole request. MSG_NOSIGNAL turns that
    // into an error here instead of a SIGPIPE that would end the tests, and the caller can go on
    // to read the reply.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += (size_t)n;
  }
}

// Reads what arrives within ms into *into; false at the end or an error.
bool readSome(int fd, std::string *into, int ms) {
  pollfd p = {fd, POLLIN, 0};
  // A timeout also returns true, with *into unchanged, so callers loop against a deadline of their
  // own.
  if (poll(&p, 1, ms) <= 0) return true;
  char buf[16384];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into->append(buf, (size_t)n);
  return true;
}

std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Chunked transfer coding undone; text as it is when it is not chunked.
std::string unchunk(const std::string &text) {
  std::string out;
  size_t at = 0;
  // "5\r\nhello\r\n0\r\n\r\n": the size line ends at 1, five bytes are taken from 3, and the next
  // size line starts at 1 + 2 + 5 + 2 = 10, where 0 ends the loop.
  while (at < text.size()) {
    size_t eol = text.find("\r\n", at);
    if (eol == std::string::npos) break;
    size_t n = strtoul(text.substr(at, eol - at).c_str(), nullptr, 16);
    if (n == 0) break;
    out += text.substr(eol + 2, n);
    at = eol + 2 + n + 2;
  }
  return out;
}

} // namespace

bool Web::start(const std::vector<std::string> &args, const std::string &conf,
                std::string *error) {
  errPath_ = testfiles::tempFile("urlstat-web-err-");
  int out[2];
  if (pipe(out) != 0) return false;
  std::vector<std::string> all = args;
  // Port 0 lets the system pick a free port; the real one is read from the child's output below.
  if (!hasListen(all)) all.insert(all.begin(), {"--listen", "127.0.0.1:0"});
  pid_ = spawn(URLSTAT_WEB_PATH, all, conf, out[1], errPath_);
  // The parent's copy of the write end must go, or the read below would never see the end of
  // output when the child exits early.
  close(out[1]);
  std::string line;
  for (double end = seconds() + 10; seconds() < end && line.find('\n') == std::string::npos;)
    if (!readSome(out[0], &line, 100)) break;
  close(out[0]);
  size_t at = line.find("://127.0.0.1:");
  if (at == std::string::npos) {
    *error = "urlstat-web did not start: " + line + errors();
    // Only after errors() has been read, since stop() removes that file.
    stop();
    return false;
  }
  port_ = atoi(line.c_str() + at + 13);
  return true;
}

// SIGTERM, then SIGKILL after 10 s; the wait status.
int end(pid_t pid) {
  kill(pid, SIGTERM);
  int status = -1;
  bool ended = false;
  for (double until = seconds() + 10; seconds() < until && !ended;) {
    // With WNOHANG, waitpid gives 0 while the child still runs. Once it gives pid the child is
    // reaped, and the number must not be signalled again.
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return status;
}

Child::~Child() { stop(); }

bool Child::start(const char *program, const std::vector<std::string> &args,
                  const std::string &conf) {
  errPath_ = testfiles::tempFile("urlstat-child-err-");
  int devnull = open("/dev/null", O_WRONLY);
  pid_ = spawn(program, args, conf, devnull, errPath_);
  close(devnull);
  return pid_ > 0;
}

int Child::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop(). It also keeps
  // -1 from kill(), where it would mean every process that may be signalled.
  if (pid_ <= 0) return -1;
  int status = end(pid_);
  pid_ = -1;
  if (!errPath_.empty()) unlink(errPath_.c_str());
  return status;
}

std::string Child::errors() const { return testfiles::readFile(errPath_); }

int runToEnd(const std::vector<std::string> &args, const std::string &conf, std::string *err) {
  std::string errPath = testfiles::tempFile("urlstat-web-err-");
  int devnull = open("/dev/null", O_WRONLY);
  pid_t pid = spawn(URLSTAT_WEB_PATH, args, conf, devnull, errPath);
  close(devnull);
  int status = -1;
  bool ended = false;
  for (double end = seconds() + 10; seconds() < end && !ended;) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  *err = testfiles::readFile(errPath);
  unlink(errPath.c_str());
  // A child ended by a signal gives -1 too; 127 can mean that the program could not be executed.
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Reply exchange(int port, const std::string &raw) {
  Reply r;
  int fd = connectTo(port);
  if (fd < 0) return r;
  sendAll(fd, raw);
  std::string text;
  for (double end = seconds() + 10; seconds() < end;)
    if (!readSome(fd, &text, 100)) break;
  close(fd);
  size_t head = text.find("\r\n\r\n");
  if (text.compare(0, 5, "HTTP/") != 0 || head == std::string::npos) return r;
  // The status follows the nine characters of "HTTP/1.1 ".
  r.status = atoi(text.c_str() + 9);
  size_t at = text.find("\r\n") + 2;
  while (at < head) {
    size_t eol = text.find("\r\n", at);
    std::string line = text.substr(at, eol - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      // A header sent twice keeps its last value.
      r.headers[lower(line.substr(0, colon))] = v == std::string::npos ? "" : line.substr(v);
    }
    at = eol + 2;
  }
  r.body = text.substr(head + 4);
  // The lookup adds an empty "transfer-encoding" entry when the reply had none.
  if (lower(r.headers["transfer-encoding"]) == "chunked") r.body = unchunk(r.body);
  return r;
}

Reply get(int port, const std::string &path, const std::vector<std::string> &headers) {
  std::string raw = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: close\r\n";
  for (const std::string &h : headers) raw += h + "\r\n";
  // Extra headers are given without CR LF. "Connection: close" matters: exchange would otherwise
  // read on until its 10 s are over.
  return exchange(port, raw + "\r\n");
}

EventStream::~EventStream() {
  if (fd_ >= 0) close(fd_);
}

bool EventStream::open(int port, const std::string &path, std::string *error) {
  fd_ = connectTo(port);
  if (fd_ < 0) {
    *error = "can't connect";
    return false;
  }
  // Returns without waiting for the reply; the status line reaches head_ through next().
  sendAll(fd_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nAccept: text/event-stream\r\n\r\n");
  return true;
}

bool EventStream::next(std::string *name, std::string *data, int ms) {
  double end = seconds() + ms / 1000.0;
  for (;;) {
    if (!headersDone_) {
      size_t head = buffer_.find("\r\n\r\n");
      if (head != std::string::npos) {
        head_ = buffer_.substr(0, head);
        buffer_.erase(0, head + 4);
        headersDone_ = true;
      }
    }
    // The chunks' framing is dropped: lines of the events are found in the
    // bytes between, which hold no CR LF of their own.
    if (headersDone_) {
      std::string plain;
      for (size_t at = 0; at < buffer_.size();) {
        size_t eol = buffer_.find("\r\n", at);
        if (eol == std::string::npos) break;
        size_t n = strtoul(buffer_.substr(at, eol - at).c_str(), nullptr, 16);
        // An incomplete chunk stays in buffer_ until a later read brings the rest.
        if (eol + 2 + n + 2 > buffer_.size()) break;
        plain += buffer_.substr(eol + 2, n);
        at = eol + 2 + n + 2;
        pending_ += plain;
        plain.clear();
        buffer_.erase(0, at);
        at = 0;
      }
      size_t end_of_event;
      // An event may span chunks, or several may share one; what is left in pending_ serves the
      // next call without a read.
      while ((end_of_event = pending_.find("\n\n")) != std::string::npos) {
        std::string ev = pending_.substr(0, end_of_event);
        pending_.erase(0, end_of_event + 2);
        name->clear();
        data->clear();
        size_t at = 0;
        while (at <= ev.size()) {
          size_t eol = ev.find('\n', at);
          std::string line = ev.substr(at, eol == std::string::npos ? eol : eol - at);
          if (line.rfind("event: ", 0) == 0) *name = line.substr(7);
          if (line.rfind("data: ", 0) == 0) *data += (data->empty() ? "" : "\n") + line.substr(6);
          if (eol == std::string::npos) break;
          at = eol + 1;
        }
        // Blocks without an "event: " line, such as the server's "retry: 1000" and keep-alive
        // comments, are passed over.
        if (!name->empty()) return true;
      }
    }
    int left = (int)((end - seconds()) * 1000);
    if (left <= 0) return false;
    // Short reads let the deadline be looked at again; after a timeout, the bytes received so far
    // are kept for the next call.
    if (!readSome(fd_, &buffer_, std::min(left, 100))) return false;
  }
}

} // namespace webtest
