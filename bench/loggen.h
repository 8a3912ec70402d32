// loggen.h - realistic web server access logs with their exact counts.
//
// A LogGenerator writes Combined Log Format lines of one site
// (http://www.example.net): URL popularity after Zipf's law over a set of
// pages (some with query strings, some spelled with capitals now and then,
// a few with quotes, percent signs and underscores), visits spread evenly
// over a span of days in a +0100 time zone, crawlers among the visitors,
// and mixed statuses and methods.  Alongside it keeps the truth: the
// visits each URL gets under the importer's default rules (status 2xx or
// 304, method GET or HEAD, crawlers counted) and the same per UTC day,
// with URLs told apart without regard to letter case, as the console does.
//
// The same seed and options give the same lines, so a log can be written
// in parts (an import, then lines appended to it).
#ifndef BENCH_LOGGEN_H
#define BENCH_LOGGEN_H

#include <stdint.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace loggen {

struct Options {
  uint64_t lines = 1000000;  // planned length: spreads the days over it
  size_t urls = 50000;
  int days = 30;
  uint64_t seed = 1;
  int64_t start = 1793577600;  // 2026-11-02 00:00:00 UTC
  double zipf = 1.0;
};

struct UrlTruth {
  std::string url;   // spelling first seen
  int64_t visits = 0;
  int64_t last = 0;  // latest counted visit, UTC seconds
};

class LogGenerator {
 public:
  explicit LogGenerator(const Options &options);
  // Writes the next line (with its newline) into *line and counts it.
  void next(std::string *line);
  uint64_t produced() const { return produced_; }

  // Counted visits per URL, keyed by the URL in lower case.
  const std::unordered_map<std::string, UrlTruth> &truth() const { return truth_; }
  // Counted visits per URL (lower case) and day ("YYYY-MM-DD").
  const std::map<std::pair<std::string, std::string>, int64_t> &dayTruth() const {
    return days_;
  }
  static const char kSite[];

 private:
  uint64_t random();
  double uniform() { return (double)(random() >> 11) / 9007199254740992.0; }

  Options o_;
  uint64_t state_;
  uint64_t produced_ = 0;
  std::vector<std::string> paths_;
  std::vector<double> cdf_;
  std::unordered_map<std::string, UrlTruth> truth_;
  std::map<std::pair<std::string, std::string>, int64_t> days_;
};

// Appends the next n lines of gen to the file path (made when missing);
// false when it can't be written.
bool appendLines(LogGenerator &gen, uint64_t n, const std::string &path);

} // namespace loggen

#endif // BENCH_LOGGEN_H
