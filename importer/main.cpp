// main.cpp - urlstat-import: web server access logs into the url table.
//
// Reads each log given, counts the visits that pass the filters per URL
// and per URL and day, and adds them to the database in batches.  Each
// batch goes in one transaction together with the log's new position, so
// a run that is stopped at any moment and run again counts every line
// exactly once.  See docs/importer.md for the formats, options and tables.
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "batch.h"
#include "dbclient.h"
#include "identity.h"
#include "logparse.h"
#include "panelbatch.h"
#include "panelstore.h"
#include "progress.h"
#include "source.h"
#include "store.h"
#include "urlfilter.h"

namespace {

const char kProgram[] = "urlstat-import";
// Examples shown on standard error of each class of lines not counted for
// a fault of their own (not read, no URL, too long, outside the range).
const int kShownPerClass = 3;

void usage(FILE *to) {
  fprintf(to,
          "Usage: urlstat-import [options] FILE...\n"
          "\n"
          "Adds the visits of web server access logs to the url table of\n"
          "urlDB.  FILE may be '-' for standard input; compressed logs\n"
          "(gzip) are read as they are.  A log read before is read on from\n"
          "where the last run stopped.\n"
          "\n"
          "  -f, --format FORMAT   combined (default), common, vhost_combined,\n"
          "                        squid, or an Apache LogFormat string\n"
          "  --site URL            scheme and host put before logged paths\n"
          "                        (http://www.example.com); %%v gives it per line\n"
          "  --strip-query         count URLs without their query string\n"
          "  --status LIST         statuses counted (default 2xx,304; 'all')\n"
          "  --methods LIST        methods counted (default GET,HEAD; 'all')\n"
          "  --ignore-crawlers     pass over requests of known crawlers\n"
          "  --exclude REGEX       pass over URLs matching REGEX (repeatable)\n"
          "  --since TIME          count visits at or after TIME (UTC,\n"
          "                        YYYY-MM-DD[ HH:MM[:SS]])\n"
          "  --until TIME          count visits at or before TIME (a date\n"
          "                        alone: to the end of that day)\n"
          "  --site-alias HOST     another host of the site: its referrers are\n"
          "                        the site's own (repeatable)\n"
          "  --visitor-key FILE    the secret that visitors are hashed under\n"
          "                        (default ~/.local/state/urlstat/visitor.key,\n"
          "                        made the first time)\n"
          "  --crawlers-as-visitors  count crawlers among the unique visitors\n"
          "  --agents FILE         uap-core's regexes.yaml (default\n"
          "                        /usr/share/uap-core/regexes.yaml)\n"
          "  --expires-after DAYS  url_expires = last visit + DAYS (default 30)\n"
          "  --mark-top-ten        run the console's top-ten marking pass at the end\n"
          "  --follow              keep reading the log as it grows and across its\n"
          "                        rotation, committing at least once a second,\n"
          "                        until Ctrl-C or SIGTERM\n"
          "  --database NAME       the database (default urlDB)\n"
          "  --host HOST           the server's host over TCP (default: the\n"
          "                        local server's UNIX socket)\n"
          "  --batch N             URL-days gathered per transaction\n"
          "                        (default 200000)\n"
          "  --no-progress         no progress bar, even on a terminal\n"
          "  -q, --quiet           no summary\n"
          "  --help                print this text\n"
          "  --version             print the version\n"
          "\n"
          "Exit status: 0 done, 1 a log or the database failed, 2 bad usage.\n");
}

int usageError(const std::string &message) {
  fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  fprintf(stderr, "Try '%s --help'.\n", kProgram);
  return 2;
}

struct Options {
  std::string format = "combined";
  std::string database = "urlDB";
  std::string host;
  imp::FilterOptions filter;
  std::vector<std::string> excludes;
  int expiresDays = 30;
  bool markTopTen = false;
  bool follow = false;
  size_t batchDays = 200000;
  bool progress = true, quiet = false;
  std::vector<std::string> files;
  // The panels.
  std::vector<std::string> siteAliases;
  std::string visitorKey = panels::defaultVisitorKeyPath();
  std::string agents = panels::kUapRegexes;
  bool crawlersAsVisitors = false;
};

bool wholeNumber(const char *text, long min, long max, long *out) {
  char *end = nullptr;
  long v = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// -1 to go on, otherwise the exit status.
int parseOptions(int argc, char **argv, Options *o) {
  bool filesOnly = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](const char **v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    const char *v = nullptr;
    if (filesOnly || a == "-" || a.empty() || a[0] != '-') {
      o->files.push_back(a);
    } else if (a == "--") {
      filesOnly = true;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--version") {
      printf("%s (urlstat) %s\n", kProgram, DBCLIENT_VERSION);
      return 0;
    } else if (a == "-f" || a == "--format") {
      if (!value(&v)) return usageError(a + " needs a value");
      o->format = v;
    } else if (a == "--site") {
      if (!value(&v)) return usageError(a + " needs a value");
      if (!imp::normalizeSite(v, &o->filter.site))
        return usageError(std::string("--site wants http://HOST or https://HOST, not '") + v + "'");
    } else if (a == "--strip-query") {
      o->filter.stripQuery = true;
    } else if (a == "--status") {
      if (!value(&v)) return usageError(a + " needs a value");
      if (!imp::parseStatusList(v, &o->filter.statusRanges))
        return usageError(std::string("bad status list '") + v + "'");
    } else if (a == "--methods") {
      if (!value(&v)) return usageError(a + " needs a value");
      if (!imp::parseMethodList(v, &o->filter.methods))
        return usageError(std::string("bad method list '") + v + "'");
    } else if (a == "--ignore-crawlers") {
      o->filter.ignoreCrawlers = true;
    } else if (a == "--exclude") {
      if (!value(&v)) return usageError(a + " needs a value");
      o->excludes.push_back(v);
    } else if (a == "--since" || a == "--until") {
      if (!value(&v)) return usageError(a + " needs a value");
      urlstat::Epoch t;
      bool dateOnly;
      if (!urlstat::parseDateTime(v, &t, &dateOnly))
        return usageError(a + " wants YYYY-MM-DD[ HH:MM[:SS]], not '" + v + "'");
      if (a == "--since") {
        o->filter.haveSince = true;
        o->filter.since = t;
      } else {
        o->filter.haveUntil = true;
        o->filter.until = dateOnly ? t + 86399 : t;
      }
    } else if (a == "--expires-after") {
      long d;
      if (!value(&v) || !wholeNumber(v, 0, 36500, &d))
        return usageError("--expires-after wants a number of days, 0 to 36500");
      o->expiresDays = (int)d;
    } else if (a == "--site-alias") {
      if (!value(&v)) return usageError(a + " needs a value");
      if (panels::hostOf(v).empty()) return usageError(std::string("--site-alias wants a host, not '") + v + "'");
      o->siteAliases.push_back(v);
    } else if (a == "--visitor-key") {
      if (!value(&v) || !*v) return usageError(a + " needs a file");
      o->visitorKey = v;
    } else if (a == "--agents") {
      if (!value(&v) || !*v) return usageError(a + " needs a file");
      o->agents = v;
    } else if (a == "--crawlers-as-visitors") {
      o->crawlersAsVisitors = true;
    } else if (a == "--mark-top-ten") {
      o->markTopTen = true;
    } else if (a == "--follow") {
      o->follow = true;
    } else if (a == "--database") {
      if (!value(&v)) return usageError(a + " needs a value");
      o->database = v;
    } else if (a == "--host") {
      if (!value(&v)) return usageError(a + " needs a value");
      o->host = v;
    } else if (a == "--batch") {
      long n;
      if (!value(&v) || !wholeNumber(v, 1, 10000000, &n))
        return usageError("--batch wants a number from 1 to 10000000");
      o->batchDays = (size_t)n;
    } else if (a == "--no-progress") {
      o->progress = false;
    } else if (a == "-q" || a == "--quiet") {
      o->quiet = true;
    } else {
      return usageError("unknown option '" + a + "'");
    }
  }
  if (o->files.empty()) return usageError("no log to read");
  if (o->follow && (o->files.size() != 1 || o->files[0] == "-"))
    return usageError("--follow reads one log, a file");
  if (o->filter.haveSince && o->filter.haveUntil && o->filter.since > o->filter.until)
    return usageError("--since lies after --until");
  return -1;
}

// Set by SIGINT and SIGTERM while a log is followed: the signal, which
// ends the importer once the batch in hand is committed.
volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int sig) { stopSignal = sig; }

// How often a followed log is looked at when it has nothing new.
const long kFollowPollNs = 20 * 1000000L;

void sleepNs(long ns) {
  struct timespec ts = {0, ns};
  nanosleep(&ts, nullptr);
}

void notice(const std::string &name, const std::string &text) {
  fprintf(stderr, "%s: %s: %s\n", kProgram, name.c_str(), text.c_str());
}

class Importer {
 public:
  Importer(const Options &o, imp::Store *store, const imp::LineParser &parser,
           const imp::RequestFilter &filter)
      : o_(o), store_(store), parser_(parser), filter_(filter),
        batch_(o.batchDays), progress_(o.progress && isatty(2)),
        sending_(o.batchDays) {}
  // Two batches at most are in memory: the one being read and the one
  // being applied.

  // Reads one log.  False when it failed; *fatal when the database did
  // (no further log is tried).  Its lines are read, parsed and counted on
  // a thread of their own (the reader) while this thread applies the
  // batch before; this thread is the only one that uses the connection.
  // With --follow it returns when the log was rotated (*rotated: the
  // file now at path is read next) or a stop signal came.
  bool importFile(const std::string &path, bool *fatal, bool *rotated);

  imp::Summary summary;
  // Counts every request into the batches' panels too.
  void countPanels(imp::PanelCounter *counter) { panels_ = counter; }

 private:
  // The reader: counts the lines of src from where it stands on, with
  // from the log's state in the database and to its state so far, handing
  // each full batch over to be applied; settled before it returns.
  bool readLines(imp::LineSource *src, const std::string &path,
                 imp::SourceState from, imp::SourceState to, bool *fatal,
                 bool *rotated);
  // The reader, with --follow at the log's end: hands over what was read
  // since the last batch, then tells whether the file at path is no
  // longer src's (replaced or truncated), so that src is done.
  bool caughtUp(imp::LineSource *src, const std::string &path, imp::SourceState *from,
                imp::SourceState *to, uint64_t lineNo, bool *fatal, bool *replaced);
  // The reader: hands the batch over with src's position as to's.
  bool handOver(imp::LineSource *src, imp::SourceState *from, imp::SourceState *to,
                uint64_t lineNo, bool *fatal);
  // The reader: hands the batch over to be applied while the next one is
  // read; from becomes to.  False when the batch before failed.
  bool flush(imp::SourceState *from, const imp::SourceState &to, bool *fatal);
  // The reader: waits until the batch handed over is applied.  False when
  // it failed.
  bool settle(bool *fatal);
  // This thread: applies each batch handed over, in order, until the
  // reader is done.
  void applyBatches();

  const Options &o_;
  imp::Store *store_;
  const imp::LineParser &parser_;
  const imp::RequestFilter &filter_;
  imp::Batch batch_;
  imp::Progress progress_;
  imp::PanelCounter *panels_ = nullptr;
  // Examples shown so far, per class.
  std::map<std::string, int> shown_;
  // Shows line lineNo of path as an example of why, unless enough were.
  void example(const char *why, const std::string &path, uint64_t lineNo,
               std::string_view line, const std::string &detail = "");

  // Between the reader and this thread: handed_ says that sending_ (with
  // sendFrom_ and sendTo_) waits to be applied or is being applied; while
  // it does, only this thread touches sending_ and the send* results,
  // otherwise only the reader does.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool handed_ = false, readerDone_ = false, trim_ = false;
  imp::Batch sending_;
  imp::SourceState sendFrom_, sendTo_;
  bool sendOk_ = true;
  std::string sendError_, sendPath_;
  imp::ApplyResult sendResult_;
  // Hashes of the URLs applied in this run (this thread's).
  std::unordered_set<uint64_t> applied_;
  static const size_t kRemembered = 4000000;
};

bool Importer::settle(bool *fatal) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !handed_; });
  }
  if (trim_) {
    // The batch's memory goes back to the system, so that what the
    // process holds stays that of two batches however long the log.
    malloc_trim(0);
    trim_ = false;
  }
  summary.urlsNew += sendResult_.urlsNew;
  summary.urlsUpdated += sendResult_.urlsUpdated;
  sendResult_ = imp::ApplyResult();
  if (!sendOk_) {
    notice(sendPath_, sendError_);
    *fatal = true;
    sendOk_ = true;
    return false;
  }
  return true;
}

bool Importer::flush(imp::SourceState *from, const imp::SourceState &to,
                     bool *fatal) {
  if (!settle(fatal)) return false;
  std::swap(sending_, batch_);
  batch_.clear();
  sendFrom_ = *from;
  sendTo_ = to;
  *from = to;
  from->known = true;
  sendPath_ = to.path;
  trim_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handed_ = true;
  }
  changed_.notify_all();
  return true;
}

void Importer::applyBatches() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return handed_ || readerDone_; });
      if (!handed_) return;
    }
    sendOk_ = store_->apply(sending_, sendFrom_, sendTo_, o_.expiresDays,
                            applied_, &sendResult_, &sendError_);
    // Its URLs have rows now; remembered (up to a bound) so that later
    // batches need not offer them as new.
    if (sendOk_)
      for (uint32_t i = 0; i < sending_.urls().size() && applied_.size() < kRemembered; i++)
        applied_.insert(sending_.hashOf(i));
    sending_.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handed_ = false;
    }
    changed_.notify_all();
  }
}

bool Importer::importFile(const std::string &path, bool *fatal, bool *rotated) {
  std::string error;
  auto src = std::make_unique<imp::LineSource>();
  if (!src->open(path, &error)) {
    fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return false;
  }
  // A followed log grows in place and is measured by its size: a
  // compressed log is neither, and a pipe or device has no size, so that
  // each of its ends would look like a truncation and be read again.
  if (o_.follow) {
    struct stat info;
    if (src->compressed() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      fprintf(stderr, "%s: --follow: %s is not a plain uncompressed file\n", kProgram,
              path.c_str());
      *fatal = true;
      return false;
    }
  }
  std::string_view first;
  imp::LineSource::Status st = src->peekFirst(&first);
  if (st == imp::LineSource::Status::Error) {
    fprintf(stderr, "%s: %s\n", kProgram, src->error().c_str());
    return false;
  }
  // A followed log that has no whole line yet is waited for.
  while (st == imp::LineSource::Status::End && o_.follow && !stopSignal) {
    sleepNs(kFollowPollNs);
    struct stat now;
    if (stat(path.c_str(), &now) == 0 &&
        (now.st_ino != src->inode() || now.st_dev != src->device())) {
      *rotated = true;
      return true;
    }
    src->resume();
    st = src->peekFirst(&first);
  }
  if (st == imp::LineSource::Status::Error) {
    fprintf(stderr, "%s: %s\n", kProgram, src->error().c_str());
    return false;
  }
  if (st == imp::LineSource::Status::End) return true;  // no whole line yet
  std::vector<std::string> keys = imp::logKeys(first);
  std::vector<imp::SourceState> recorded;
  if (!store_->loadSources(keys, &recorded, &error)) {
    notice(path, error);
    *fatal = true;
    return false;
  }
  imp::Identity id;
  if (path == "-") {
    // Standard input can't be read twice: it is taken for the first log
    // recorded with its first line, and read on from there if it is.
    if (!recorded.empty()) id = {imp::Identity::Kind::Continues, recorded[0]};
    else id.state.fingerprint = keys[0];
  } else if (!imp::identify(path, src.get(), keys, recorded, &id, &error)) {
    notice(path, error);
    return false;
  }
  if (id.spent) {
    // Read from for a look at a position that was not the log's.
    src = std::make_unique<imp::LineSource>();
    if (!src->open(path, &error)) {
      fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return false;
    }
  }
  imp::SourceState from = id.kind == imp::Identity::Kind::New ? imp::SourceState() : id.state;
  imp::SourceState to = from;
  to.fingerprint = id.state.fingerprint;
  to.path = path;
  to.device = std::to_string((unsigned long long)src->device());
  to.inode = std::to_string((unsigned long long)src->inode());

  if (id.kind == imp::Identity::Kind::EarlierCopy) {
    notice(path, "ends before the position recorded for " + from.path +
                     " (an earlier copy of it): nothing to count");
    return true;
  }
  if (id.kind == imp::Identity::Kind::Changed) {
    notice(path, "differs from the text read before, before the position "
                 "recorded for it; not read");
    return false;
  }
  if (from.known) {
    if (!from.path.empty() && from.path != path)
      notice(path, "the log read before as " + from.path + "; read on from there");
  }
  if (from.known && !id.positioned) {
    // The last line counted must still be where it was.
    std::string_view line;
    bool reached = from.position >= from.lastLength &&
                   src->skipTo(from.position - from.lastLength) &&
                   src->next(&line) == imp::LineSource::Status::Line &&
                   src->position() == from.position;
    if (!src->error().empty()) {
      fprintf(stderr, "%s: %s\n", kProgram, src->error().c_str());
      return false;
    }
    if (!reached) {
      notice(path, "ends before the position recorded for it (an earlier "
                   "copy of a log read before): nothing to count");
      return true;
    }
    if (imp::hexHash(src->lastHash()) != from.lastHash) {
      notice(path, "begins as a log read before but differs from it before "
                   "the position recorded for it; not read");
      return false;
    }
  } else if (!from.known) {
    std::string other = store_->pathOfInode(to.device, to.inode);
    if (!other.empty() && path != "-")
      notice(path, "new content in the file read before as " + other +
                       " (truncated or replaced); counted from its start");
  }

  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readerDone_ = false;
  }
  std::thread reader([&] {
    ok = readLines(src.get(), path, from, to, fatal, rotated);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      readerDone_ = true;
    }
    changed_.notify_all();
  });
  applyBatches();
  reader.join();
  return ok;
}

void Importer::example(const char *why, const std::string &path, uint64_t lineNo,
                       std::string_view line, const std::string &detail) {
  int &n = shown_[why];
  if (n >= kShownPerClass) return;
  n++;
  std::string shown(line.substr(0, 120));
  for (char &c : shown)
    if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';  // no terminal controls
  fprintf(stderr, "%s: %s:%llu: %s%s: %s%s\n", kProgram, path.c_str(),
          (unsigned long long)lineNo, why, detail.c_str(), shown.c_str(),
          line.size() > 120 ? "..." : "");
}

bool Importer::handOver(imp::LineSource *src, imp::SourceState *from,
                        imp::SourceState *to, uint64_t lineNo, bool *fatal) {
  to->position = src->position();
  to->lastLength = src->lastLength();
  to->lastHash = imp::hexHash(src->lastHash());
  to->lines = lineNo;
  return flush(from, *to, fatal);
}

bool Importer::caughtUp(imp::LineSource *src, const std::string &path,
                        imp::SourceState *from, imp::SourceState *to, uint64_t lineNo,
                        bool *fatal, bool *replaced) {
  if ((src->position() != from->position || !batch_.empty()) &&
      !handOver(src, from, to, lineNo, fatal))
    return false;
  // As tail -F does: a file of another inode at path (the log rotated)
  // or one shorter than what was read (truncated) takes over once this
  // one has nothing more; while path is missing, this one is read on.
  struct stat now;
  *replaced = stat(path.c_str(), &now) == 0 &&
              (now.st_ino != src->inode() || now.st_dev != src->device() ||
               (uint64_t)now.st_size < src->position());
  return true;
}

bool Importer::readLines(imp::LineSource *src, const std::string &path,
                         imp::SourceState from, imp::SourceState to,
                         bool *fatal, bool *rotated) {
  imp::LineSource::Status st;
  progress_.start(path, src->fileSize());
  uint64_t lineNo = to.lines;
  uint64_t linesThisFile = 0;
  std::string url;
  imp::LogRecord rec;
  std::string_view line;
  bool cut = false;
  bool ok = true;
  double lastFlush = imp::nowSeconds();
  bool replaced = false;
  for (;;) {
    st = src->next(&line, &cut);
    if (st == imp::LineSource::Status::End && o_.follow && !stopSignal) {
      // At the log's end: what came is committed now, then the log is
      // looked at again shortly, or left when another file took its place
      // and this one has nothing more.
      bool wasReplaced = replaced;
      if (!caughtUp(src, path, &from, &to, lineNo, fatal, &replaced)) {
        progress_.finish(src->fileRead(), linesThisFile);
        return false;
      }
      lastFlush = imp::nowSeconds();
      progress_.follow(linesThisFile, 0);
      if (replaced && wasReplaced) {
        *rotated = true;
        break;
      }
      if (!replaced) sleepNs(kFollowPollNs);
      src->resume();
      continue;
    }
    if (st != imp::LineSource::Status::Line) break;
    lineNo++;
    linesThisFile++;
    summary.linesRead++;
    imp::ParseError pe = cut ? imp::ParseError::Format : parser_.parse(line, &rec);
    if (pe != imp::ParseError::None) {
      summary.skipped[imp::parseErrorText(pe)]++;
      example(imp::parseErrorText(pe), path, lineNo, line);
    } else {
      imp::Verdict v = filter_.judge(rec, &url);
      if (panels_) panels_->count(rec, v, url, &batch_.panels);
      if (v == imp::Verdict::Counted) {
        summary.counted++;
        batch_.add(url, rec.time);
      } else {
        summary.skipped[imp::verdictText(v)]++;
        if (v == imp::Verdict::TooLong)
          example(imp::verdictText(v), path, lineNo, url,
                  " (" + std::to_string(url.size()) + " bytes, url_name holds " +
                      std::to_string(filter_.options().maxUrlLength) +
                      (filter_.options().stripQuery ? ")" : "; --strip-query counts it without its query)"));
        else if (v == imp::Verdict::BadUrl || v == imp::Verdict::NoHost ||
                 v == imp::Verdict::Time)
          example(imp::verdictText(v), path, lineNo, line);
      }
    }
    // A followed log commits at least once a second however fast it grows.
    bool due = o_.follow && (linesThisFile & 255) == 0 &&
               (stopSignal || imp::nowSeconds() - lastFlush >= 1.0);
    if (batch_.full() || due) {
      lastFlush = imp::nowSeconds();
      if (!handOver(src, &from, &to, lineNo, fatal)) {
        progress_.finish(src->fileRead(), linesThisFile);
        return false;
      }
    }
    if (!o_.follow) {
      progress_.update(src->fileRead(), linesThisFile);
    } else if (progress_.enabled() && (linesThisFile & 255) == 0) {
      // The lag asks the log's size: once in 256 lines, and only for a
      // progress line that is drawn (the log's end draws it anyway).
      uint64_t size = src->sizeNow();
      progress_.follow(linesThisFile, size - std::min(size, src->position()));
    }
    if (stopSignal) break;
  }
  if (st == imp::LineSource::Status::Error) {
    fprintf(stderr, "%s: %s\n", kProgram, src->error().c_str());
    ok = false;
  }
  // What was read before a read error still counts.
  if ((src->position() != from.position || !batch_.empty()) &&
      !handOver(src, &from, &to, lineNo, fatal))
    ok = false;
  if (!settle(fatal)) ok = false;
  progress_.finish(src->fileRead(), linesThisFile);
  return ok;
}

} // namespace

int main(int argc, char **argv) {
  // Large blocks (a batch's tables and text, the statements) are mapped
  // and unmapped on their own rather than kept in the heap once freed, so
  // the memory held stays that of the batches in hand.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  Options o;
  int status = parseOptions(argc, argv, &o);
  if (status >= 0) return status;

  imp::LineParser parser;
  std::string error;
  if (!parser.compile(o.format, &error)) return usageError("format: " + error);
  if (!parser.hasHost() && o.filter.site.empty())
    return usageError("the format names no host (%v): give --site URL");

  double started = imp::nowSeconds();
  imp::Store store;
  size_t maxUrl = urlstat::schema::kUrlNameLength;
  std::vector<std::string> merged;
  if (!store.connect(o.host.empty() ? nullptr : o.host.c_str(), o.database, &error) ||
      !store.prepare(&maxUrl, &merged, &error)) {
    fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  for (const std::string &m : merged) fprintf(stderr, "%s: %s\n", kProgram, m.c_str());
  o.filter.maxUrlLength = maxUrl;
  imp::RequestFilter filter(o.filter);
  for (const std::string &x : o.excludes)
    if (!filter.addExclude(x, &error))
      return usageError("--exclude '" + x + "': " + error);

  // The panels: user agents, referrers, the visitor key, their tables.
  panels::Classifier agents;
  if (!agents.load(o.agents, &error)) {
    fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  panels::VisitorKey key;
  if (!key.load(o.visitorKey, &error)) {
    fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  panels::ReferrerClassifier referrers;
  if (!o.filter.site.empty()) referrers.addOwnHost(o.filter.site);
  for (const std::string &alias : o.siteAliases) referrers.addOwnHost(alias);
  imp::PanelStore panelStore(key.fingerprint());
  if (!panelStore.prepare(store.socket(), &error)) {
    fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  store.attachPanels(&panelStore);
  imp::PanelOptions panelOptions;
  panelOptions.filter = o.filter;
  panelOptions.crawlersAsVisitors = o.crawlersAsVisitors;
  imp::PanelCounter counter(panelOptions, key, referrers, &agents);

  Importer importer(o, &store, parser, filter);
  importer.countPanels(&counter);
  if (o.follow) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStopSignal;
    // The connection's reads and writes go on; the threads look at the
    // flag between lines and batches.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }
  int exitStatus = 0;
  for (const std::string &f : o.files) {
    bool fatal = false, rotated = true;
    // A followed log is read again from its path each time it rotates.
    while (rotated && !stopSignal) {
      rotated = false;
      if (!importer.importFile(f, &fatal, &rotated)) exitStatus = 1;
      if (fatal) break;
    }
    if (fatal) break;
  }
  if (exitStatus == 0 && o.markTopTen && !store.markTopTen(&error)) {
    fprintf(stderr, "%s: --mark-top-ten: %s\n", kProgram, error.c_str());
    exitStatus = 1;
  }
  importer.summary.elapsed = imp::nowSeconds() - started;
  if (!o.quiet) importer.summary.print(stdout);
  if (stopSignal) {
    // Everything read is committed: the signal ends the importer as its
    // own end would have.
    fflush(nullptr);
    signal(stopSignal, SIG_DFL);
    raise(stopSignal);
  }
  return exitStatus;
}
