// source.cpp - see source.h.
#include "source.h"

#include <signal.h>
#include <string.h>
#include <time.h>

#include <chrono>

#include "dbclient.h"
#include "output.h"

namespace web {

namespace {

// Answers kept at most, and their bytes; past either they are all dropped
// (a new generation drops them anyway).
const size_t kMaxKept = 512;
const size_t kMaxKeptBytes = 32 << 20;

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The first row's values of a statement on sock, joined; false when it
// failed.
bool firstRow(int sock, const char *statement, std::string *out) {
  if (msqlQuery(sock, statement) < 0) return false;
  ResultHandle *res = msqlStoreResult();
  if (res == nullptr) return false;
  out->clear();
  if (Row r = msqlFetchRow(res))
    for (int i = 0; i < res->fieldCount; i++) *out += std::string(r[i] ? r[i] : "-") + "/";
  msqlFreeResult(res);
  return true;
}

} // namespace

std::string errorJson(const std::string &text) {
  return "{\"error\": " + report::jsonString(text) + "}";
}

struct Source::Pending {
  std::string key;
  Job job;
  bool done = false;
  Answer answer;
};

Source::Source(Settings settings) : settings_(std::move(settings)) {}

Source::~Source() { stop(); }

void Source::dropKept() {
  kept_.clear();
  keptBytes_ = 0;
}

void Source::start() { thread_ = std::thread([this] { loop(); }); }

void Source::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Source::stopping() {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_;
}

void Source::pause(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

Source::State Source::state() {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

Source::State Source::waitChange(const State &seen, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms),
                    [&] { return stop_ || !(state_ == seen); });
  return state_;
}

Source::Answer Source::ask(const std::string &key, Job job) {
  auto p = std::make_shared<Pending>();
  p->key = key;
  p->job = std::move(job);
  std::unique_lock<std::mutex> lock(mu_);
  auto kept = kept_.find(key);
  if (kept != kept_.end()) return kept->second;
  if (stop_) {
    Answer a;
    a.status = 503;
    a.body = errorJson("urlstat-web is stopping");
    return a;
  }
  jobs_.push_back(p);
  wake_.notify_one();
  changed_.wait(lock, [&] { return p->done; });
  return p->answer;
}

void Source::setAway(bool away, const std::string &reason) {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_.away == away && state_.reason == reason) return;
  state_.away = away;
  state_.reason = reason;
  dropKept();
  changed_.notify_all();
}

bool Source::connect(std::string *reason) {
  disconnect();
  auto db = std::make_unique<report::Database>();
  bool ok = db->connect(settings_.host, settings_.database, reason);
  if (ok) {
    pollSock_ = msqlConnect(settings_.host.empty() ? nullptr : settings_.host.c_str());
    if (pollSock_ < 0 || msqlSelectDB(pollSock_, settings_.database.c_str()) < 0) {
      *reason = std::string("can't reach the server: ") + msqlErrMsg;
      ok = false;
    }
  }
  // Each connect installs the library's SIGPIPE handler, which closes its
  // socket on a failed write; the reply's read then closes the same number
  // again, which by then may be an HTTP connection of another thread.  With
  // SIGPIPE ignored the write fails and the read closes the socket once.
  signal(SIGPIPE, SIG_IGN);
  if (!ok) {
    db.reset();
    disconnect();
    return false;
  }
  db_ = std::move(db);
  return true;
}

void Source::disconnect() {
  db_.reset();
  if (pollSock_ >= 0) msqlClose(pollSock_);
  pollSock_ = -1;
}

bool Source::poll(std::string *marker) {
  if (pollSock_ < 0) return false;
  // After "gone away" the library has closed the socket, whose number may
  // soon name an HTTP connection: it is never used again.
  auto gone = [this] {
    if (strcmp(msqlErrMsg, "MSQL server has gone away") != 0) return false;
    pollSock_ = -1;
    return true;
  };
  // The importer moves its positions in the transaction of each batch.
  if (firstRow(pollSock_, "select count(*), sum(lines), max(updated) from import_source",
               marker))
    return true;
  if (gone()) return false;
  if (firstRow(pollSock_, "select count(*), sum(amount) from url", marker)) return true;
  if (gone()) return false;
  *marker = "-";  // neither table yet
  return true;
}

void Source::run(Pending &p) {
  Answer a;
  std::string json, error;
  bool ok = db_ && p.job(*db_, &json, &error);
  if (!ok) {
    // A failure may be the server's going: connect again and try once more,
    // so that what is told is either "away" or the job's own error.
    std::string reason;
    if (!connect(&reason)) {
      setAway(true, reason);
      a.status = 503;
      a.body = errorJson("urlstatd is away: " + reason);
    } else {
      json.clear();
      error.clear();
      ok = p.job(*db_, &json, &error);
      if (!ok) {
        a.status = 500;
        a.body = errorJson(error);
      }
    }
  }
  if (ok) a.body = std::move(json);
  std::lock_guard<std::mutex> lock(mu_);
  if (ok) {
    if (kept_.size() >= kMaxKept || keptBytes_ + a.body.size() > kMaxKeptBytes) dropKept();
    keptBytes_ += p.key.size() + a.body.size();
    kept_[p.key] = a;
  }
  p.answer = a;
  p.done = true;
  changed_.notify_all();
}

void Source::watch() {
  std::lock_guard<std::mutex> lock(mu_);
  watchers_++;
  wake_.notify_one();
}

void Source::unwatch() {
  std::lock_guard<std::mutex> lock(mu_);
  watchers_--;
}

bool Source::isAway() {
  std::lock_guard<std::mutex> lock(mu_);
  return state_.away || !db_;
}

void Source::lookForChanges() {
  std::string marker;
  if (!poll(&marker)) {
    disconnect();
    setAway(true, std::string("can't reach the server: ") + msqlErrMsg);
    return;
  }
  if (marker == marker_) return;
  marker_ = marker;
  // A first import makes the tables the Database looked for when it
  // connected: it reads their list again (connecting again if that fails).
  std::string why;
  if (!db_ || (!db_->refreshTables(&why) && !connect(&why))) {
    setAway(true, why);
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  state_.generation++;
  dropKept();
  changed_.notify_all();
}

void Source::loop() {
  const double interval = settings_.pollMs / 1000.0;
  double lastPoll = -10, lastConnect = -10;
  for (;;) {
    std::shared_ptr<Pending> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // With streams open the data is looked at every interval; with none,
      // only when a job comes, just before it is answered.
      auto ready = [this] { return stop_ || !jobs_.empty(); };
      if (!ready()) {
        if (watchers_ > 0) {
          double wait = lastPoll + interval - now();
          if (wait > 0)
            wake_.wait_for(lock, std::chrono::microseconds((int64_t)(wait * 1e6)), ready);
        } else {
          wake_.wait(lock, [&] { return ready() || watchers_ > 0; });
        }
      }
      if (stop_) {
        for (auto &p : jobs_) {
          p->answer.status = 503;
          p->answer.body = errorJson("urlstat-web is stopping");
          p->done = true;
        }
        jobs_.clear();
        changed_.notify_all();
        break;
      }
      if (!jobs_.empty()) {
        job = jobs_.front();
        jobs_.pop_front();
      }
    }
    bool away = isAway();
    if (away && now() - lastConnect >= 1.0) {
      lastConnect = now();
      std::string reason;
      if (connect(&reason)) {
        marker_.clear();
        if (poll(&marker_)) {
          setAway(false, "");
          away = false;
          lastPoll = now();
        }
      } else {
        setAway(true, reason);
      }
    }
    if (!away && now() - lastPoll >= interval) {
      lastPoll = now();
      lookForChanges();
      away = isAway();
    }
    if (!job) continue;
    {
      // Another job of the same key may have been answered meanwhile.
      std::lock_guard<std::mutex> lock(mu_);
      auto kept = kept_.find(job->key);
      if (kept != kept_.end()) {
        job->answer = kept->second;
        job->done = true;
        changed_.notify_all();
        continue;
      }
    }
    if (away) {
      job->answer.status = 503;
      job->answer.body = errorJson("urlstatd is away: " + state().reason);
      std::lock_guard<std::mutex> lock(mu_);
      job->done = true;
      changed_.notify_all();
    } else {
      run(*job);
    }
  }
  disconnect();
}

} // namespace web
