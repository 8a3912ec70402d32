// web_helpers.h - what the tests of urlstat-web share: the program run as
// a child on a free port of 127.0.0.1, and HTTP spoken by hand over
// loopback, so that a test can send exactly the bytes it means (too many
// headers, a path with "..", a body where none belongs).
#ifndef TESTS_WEB_HELPERS_H
#define TESTS_WEB_HELPERS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace webtest {

// A program running beside a test (urlstat-import --follow), with
// MSQL_CONF_FILE=conf and its standard error kept.
class Child {
 public:
  ~Child();
  bool start(const char *program, const std::vector<std::string> &args, const std::string &conf);
  // SIGTERM (SIGKILL after 10 s) and the wait status; -1 when none ran.
  int stop();
  pid_t pid() const { return pid_; }
  // What it wrote on standard error so far.
  std::string errors() const;

 protected:
  pid_t pid_ = -1;
  std::string errPath_;
};

// urlstat-web as a child process.
class Web : public Child {
 public:
  // Starts it with args (and --listen 127.0.0.1:0 unless args have a
  // --listen) and MSQL_CONF_FILE=conf; waits for its "serving" line.
  // False with what it printed in *error when it ended or said nothing in
  // 10 s.
  bool start(const std::vector<std::string> &args, const std::string &conf,
             std::string *error);
  int port() const { return port_; }

 private:
  int port_ = 0;
};

// Runs urlstat-web to its end (for refusals at start); its standard error
// in *err, the exit status returned (-1 when it did not end in 10 s).
int runToEnd(const std::vector<std::string> &args, const std::string &conf, std::string *err);

struct Reply {
  int status = 0;  // 0: the connection ended with no status line
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Sends raw (a whole request) to port and reads the reply until the server
// closes the connection (raw should say "Connection: close").
Reply exchange(int port, const std::string &raw);
// GET path with Host 127.0.0.1:port and the extra header lines given.
Reply get(int port, const std::string &path, const std::vector<std::string> &headers = {});

// An open event stream: its events one by one.
class EventStream {
 public:
  ~EventStream();
  bool open(int port, const std::string &path, std::string *error);
  // The next event's name and data, waiting at most ms; false on timeout
  // or end.
  bool next(std::string *name, std::string *data, int ms);
  // The reply's status line and headers, once the first event has come.
  const std::string &head() const { return head_; }

 private:
  std::string head_;
  int fd_ = -1;
  std::string buffer_;   // as received, in chunks
  std::string pending_;  // the events' text not yet handed out
  bool headersDone_ = false;
};

// Seconds of the monotonic clock.
double seconds();

} // namespace webtest

#endif // TESTS_WEB_HELPERS_H
