// source.h - the one thread that talks to urlstatd.
//
// The client library is single-threaded and process-wide, so every
// statement of the process runs on this thread: the HTTP threads hand it
// jobs (ask) and wait for their answers.  Answers are kept per key until
// the data changes, so a hundred dashboards of one view cost one query.
//
// The thread also watches the database for change: it reads the importer's
// positions (import_source; the url table's total visits when there is
// none) every poll interval while a stream watches, and otherwise before a
// job when they were read longer ago than that; when they moved the
// generation goes up, the kept answers are dropped and the streams waiting
// in waitChange wake.  With nothing open it sends urlstatd nothing.
// When urlstatd can't be reached the source is away: jobs are answered 503
// at once, a connect is tried again each second, and the streams learn of
// it, and of its end, through waitChange.
//
// Threading: every public function may be called from any thread; the
// Database and the poll connection are used on the source's thread only.
#ifndef WEB_SOURCE_H
#define WEB_SOURCE_H

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "query.h"

namespace web {

class Source {
 public:
  struct Settings {
    std::string host;              // "" for the local server's UNIX socket
    std::string database = "urlDB";
    int pollMs = 100;              // how often the importer's positions are read
  };
  // What a job returns: an HTTP status and a JSON body.
  struct Answer {
    int status = 200;
    std::string body;
  };
  // What the streams watch.
  struct State {
    uint64_t generation = 0;  // goes up each time the data changed
    bool away = false;        // urlstatd can't be reached
    std::string reason;       // why, when away
    bool operator==(const State &o) const {
      return generation == o.generation && away == o.away;
    }
  };
  // Makes a job's JSON on the source's thread; false with the reason.
  using Job = std::function<bool(report::Database &db, std::string *json, std::string *error)>;

  explicit Source(Settings settings);
  ~Source();
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;

  void start();
  // Ends the thread; jobs not yet run are answered 503, and every
  // waitChange returns.
  void stop();

  // The answer for key: the kept one of this generation, or job's, run on
  // the source's thread.  200 with the JSON, 503 when urlstatd is away,
  // 500 (JSON {"error": ...}) when the job failed.
  Answer ask(const std::string &key, Job job);

  State state();
  // Waits until the state is no longer seen, stop() was called, or ms
  // passed; returns the state then.
  State waitChange(const State &seen, int ms);
  bool stopping();
  // Sleeps ms, or less when stop() is called.
  void pause(int ms);
  // An event stream begins and ends: the data is looked at every poll
  // interval while any is open.
  void watch();
  void unwatch();

 private:
  struct Pending;
  void loop();
  bool connect(std::string *reason);
  void disconnect();
  // Reads the importer's positions; false when the server is gone.
  bool poll(std::string *marker);
  // Reads the positions; a new generation when they moved, away when the
  // server has gone.
  void lookForChanges();
  bool isAway();
  void setAway(bool away, const std::string &reason);
  void run(Pending &p);

  Settings settings_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable wake_;     // the source's thread: a job or stop
  std::condition_variable changed_;  // the streams: a new state or stop
  bool stop_ = false;
  int watchers_ = 0;  // event streams open
  State state_;
  std::deque<std::shared_ptr<Pending>> jobs_;
  std::map<std::string, Answer> kept_;  // of state_.generation
  size_t keptBytes_ = 0;                // of kept_'s keys and bodies
  void dropKept();                      // REQUIRES: mu_ held

  // The source's thread only.
  std::unique_ptr<report::Database> db_;
  int pollSock_ = -1;
  std::string marker_;
};

// {"error": text} with text escaped.
std::string errorJson(const std::string &text);

} // namespace web

#endif // WEB_SOURCE_H
