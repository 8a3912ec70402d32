// loggen.cpp - see loggen.h.
#include "loggen.h"

#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>

namespace loggen {

// Produces a repeatable synthetic access log in Combined format and tallies the visits it should
// yield. The constructor builds a table of paths and a cumulative popularity curve. Each next()
// then spaces a timestamp, draws a page and the request's other fields, formats the line, and
// records qualifying requests by lower-cased URL and by UTC day. appendLines() drives next() to
// extend a file, so the tallies and clock carry on across calls.
const char LogGenerator::kSite[] = "http://www.example.net";

namespace {

const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char *const kBrowsers[] = {
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/126.0.0.0 Safari/537.36",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, "
    "like Gecko) Version/17.5 Safari/605.1.15"};

// next() indexes this list and kBrowsers with random() % 4, so both must keep at least four
// entries.
const char *const kCrawlers[] = {
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
    "Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)",
    "curl/8.5.0"};

const char *const kSections[] = {"nyheder", "sport", "kultur", "viden",
                                 "debat",   "rejser", "mad",   "bolig"};

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
void civil(int64_t z, int *y, int *m, int *d) {
  // Shifts the epoch to 0000-03-01, so that a leap day falls at the end of its counted year. Day
  // 20454 becomes 739922: era 5, year of era 25, day of year 306, month index 10, which comes out
  // as 2026-01-01.
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = (unsigned)(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t yy = (int64_t)yoe + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *d = (int)(doy - (153 * mp + 2) / 5 + 1);
  *m = (int)(mp < 10 ? mp + 3 : mp - 9);
  *y = (int)(yy + (*m <= 2));
}

std::string lower(const std::string &s) {
  std::string out = s;
  // The cast matters because tolower is undefined for negative char values other than EOF.
  for (char &c : out) c = (char)tolower((unsigned char)c);
  return out;
}

} // namespace

LogGenerator::LogGenerator(const Options &options)
    : o_(options), state_(options.seed * 0x9E3779B97F4A7C15ULL + 1) {
  paths_.reserve(o_.urls);
  char buf[160];
  // The index is part of each path after the first, which keeps paths distinct. The rarer forms
  // are tested first: 5 gives /rejser/o'brien-5.html and 7 gives /bolig/100%25_sure_7.html, which
  // exercise quotes, percent signs and underscores.
  for (size_t i = 0; i < o_.urls; i++) {
    const char *section = kSections[i % 8];
    if (i == 0)
      snprintf(buf, sizeof buf, "/");
    else if (i % 997 == 5)
      snprintf(buf, sizeof buf, "/%s/o'brien-%zu.html", section, i);
    else if (i % 991 == 7)
      snprintf(buf, sizeof buf, "/%s/100%%25_sure_%zu.html", section, i);
    else if (i % 7 == 3)
      snprintf(buf, sizeof buf, "/%s/artikel.php?id=%zu", section, i);
    else
      snprintf(buf, sizeof buf, "/%s/%zu/side-%zu.html", section, i / 100, i);
    paths_.push_back(buf);
  }
  cdf_.resize(o_.urls);
  double sum = 0;
  for (size_t i = 0; i < o_.urls; i++) {
    // Weights fall with rank. With zipf 1 and three URLs the running sums 1, 1.5 and 1.833 scale
    // to 0.545, 0.818 and 1, so a draw of 0.6 picks index 1.
    sum += 1.0 / std::pow((double)(i + 1), o_.zipf);
    cdf_[i] = sum;
  }
  for (double &c : cdf_) c /= sum;
}

// Results depend only on the seed and the number of earlier draws, so adding, removing or
// reordering a draw in next() changes the lines that follow.
uint64_t LogGenerator::random() {
  // splitmix64
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

void LogGenerator::next(std::string *line) {
  uint64_t n = produced_++;
  double span = (double)o_.days * 86400.0;
  // Spreads lines evenly: 1000000 lines over 365 days are 31.536 seconds apart. Calls beyond
  // o_.lines keep that spacing past the span.
  int64_t t = o_.start + (int64_t)(span * (double)n / (double)o_.lines);

  size_t page = (size_t)(std::lower_bound(cdf_.begin(), cdf_.end(), uniform()) -
                         cdf_.begin());
  if (page >= paths_.size()) page = paths_.size() - 1;
  std::string path = paths_[page];
  // Now and then a visitor spells the address with capitals.
  if (random() % 50 == 0)
    for (size_t i = 1; i < path.size() && i < 4; i++)
      path[i] = (char)toupper((unsigned char)path[i]);

  bool crawler = random() % 10 == 0;
  const char *agent = crawler ? kCrawlers[random() % 4] : kBrowsers[random() % 4];
  uint64_t m = random() % 100;
  const char *method = m < 90 ? "GET" : m < 95 ? "HEAD" : m < 99 ? "POST" : "OPTIONS";
  uint64_t s = random() % 100;
  int status = s < 80 ? 200 : s < 88 ? 304 : s < 92 ? 301 : s < 97 ? 404 : s < 99 ? 500 : 206;
  // A 304 has no body, so it takes no size draw and is logged with a dash.
  long bytes = status == 304 ? 0 : (long)(random() % 90000) + 200;

  // The server's clock runs at +0100.
  int64_t local = t + 3600;
  // Rounds down for times before 1970 too: local -1 gives day -1 and second 86399.
  int64_t day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secs = local - day * 86400;
  int y, mo, d;
  civil(day, &y, &mo, &d);
  unsigned ip = (unsigned)(random() & 0xffffff);
  char head[160];
  snprintf(head, sizeof head, "10.%u.%u.%u - - [%02d/%s/%04d:%02d:%02d:%02d +0100] \"",
           (ip >> 16) & 255, (ip >> 8) & 255, ip & 255, d, kMonths[mo - 1], y,
           (int)(secs / 3600), (int)(secs / 60 % 60), (int)(secs % 60));
  line->assign(head);
  *line += method;
  *line += ' ';
  *line += path;
  *line += " HTTP/1.1\" ";
  *line += std::to_string(status);
  *line += ' ';
  *line += status == 304 ? "-" : std::to_string(bytes);
  *line += " \"";
  *line += page % 3 == 0 ? "-" : "https://www.example.net/";
  *line += "\" \"";
  *line += agent;
  *line += "\"\n";

  // Counts 200, 206 and 304 for GET and HEAD; the first letter is enough to tell these from POST
  // and OPTIONS.
  bool counted = (status / 100 == 2 || status == 304) &&
                 (method[0] == 'G' || method[0] == 'H');
  if (!counted) return;
  std::string url = std::string(kSite) + path;
  // Spellings that differ only in case share one entry, whose url keeps the first counted
  // spelling.
  std::string key = lower(url);
  UrlTruth &u = truth_[key];
  if (u.visits == 0) u.url = url;
  u.visits++;
  if (t > u.last) u.last = t;
  // Days are tallied in UTC although the line shows +0100: a visit at 23:30 UTC on 1 January is
  // logged as 00:30 on 2 January but counted under 1 January.
  int64_t utcDay = t / 86400;
  int uy, um, ud;
  civil(utcDay, &uy, &um, &ud);
  char dayText[16];
  snprintf(dayText, sizeof dayText, "%04d-%02d-%02d", uy, um, ud);
  days_[{key, dayText}]++;
}

bool appendLines(LogGenerator &gen, uint64_t n, const std::string &path) {
  FILE *f = fopen(path.c_str(), "a");
  // Returns before the generator advances, so a failed open adds nothing to the tallies.
  if (!f) return false;
  std::string line;
  for (uint64_t i = 0; i < n; i++) {
    gen.next(&line);
    fwrite(line.data(), 1, line.size(), f);
  }
  return fclose(f) == 0;
}

} // namespace loggen
