// panels_e2e_test.cpp - the panels end to end: a generated log imported by
// urlstat-import into a private urlstatd, each panel of the report's
// functions against the generator's own count of the same lines, a range
// against the sum of its days, the previous range's figures, the visitors
// within the sketch's bound, no address of the log anywhere in the
// database, the formats read back, and a database imported before the
// panels keeping its visits with a note for the days before them.
#include "dbclient.h"
#include "panels.h"
#include "readers.h"
#include "report_helpers.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char kSite[] = "http://panels.test";
// 2026-11-27 00:00:00 UTC: the log runs across the end of November.
const int64_t kStart = 1795737600;
// Four days in November and four in December, so ranges can end on, start at or cross the end of a
// month.
const int kDays = 8;

// The family, system and device the importer is expected to derive from text. Crawlers leave os
// and device empty because writeLog counts them in the crawler panel alone.
struct Agent {
  const char *text, *family, *os, *device;
  bool crawler;
};
// writeLog draws with rnd(5), so an entry added here is picked only once that number grows too.
// The same goes for the other tables and their counts: 6 referers, 7 methods, 9 statuses.
const Agent kAgents[] = {
    {"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", "Firefox",
     "Linux", "Other", false},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/126.0.0.0 Safari/537.36",
     "Chrome", "Windows", "Other", false},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
     "Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
     "Mobile Safari", "iOS", "iPhone", false},
    {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "Googlebot", "",
     "", true},
    {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "bingbot", "", "",
     true},
};
struct Referer {
  const char *text, *host, *url;  // host "" when it is none (direct, own site)
};
// The second and third are the site itself, reached by another scheme and by its alias in another
// case, so they count as no referrer. For the others the expected URL has lost its query string.
const Referer kReferers[] = {
    {"-", "", ""},
    {"https://panels.test/a?x=1", "", ""},
    {"http://WWW.panels.test/", "", ""},
    {"https://www.google.com/search?q=secret", "www.google.com", "https://www.google.com/search"},
    {"https://news.example.org/story/1?ref=feed", "news.example.org",
     "https://news.example.org/story/1"},
    {"https://www.bing.com/", "www.bing.com", "https://www.bing.com/"},
};
// GET is repeated to make it four picks in seven. BREW is a method the panels do not know,
// expected under OTHER.
const char *const kMethods[] = {"GET", "GET", "GET", "GET", "HEAD", "POST", "BREW"};
const int kStatuses[] = {200, 200, 200, 200, 304, 301, 404, 500, 503};
// Two names suffice: the earliest local time is 26 November 19:00 at -0500 and the latest is still
// within 5 December at +0100.
const char *const kMonths[] = {"Nov", "Dec"};

// The expected count of one item: requests, visits, bytes.
struct Count {
  // Every line adds to requests and bytes, but to visits only if it qualifies as one, so a 404
  // raises the first and the last alone.
  int64_t requests = 0, visits = 0, bytes = 0;
  void add(bool visit, int64_t b) {
    requests++;
    visits += visit;
    bytes += b;
  }
};
using Counts = std::map<std::string, Count>;

// What the importer should have stored, built from the same draws that write the lines and not by
// parsing them back, so an error in reading the log cannot hide in both.
struct Truth {
  // Per UTC day ("YYYY-MM-DD") and item of each panel.
  std::map<std::string, std::map<std::string, Counts>> panel;  // panel -> day -> item
  // Sets, so that a visitor who returns on the same day counts once and several days can be merged
  // without counting anyone twice.
  std::map<std::string, std::set<std::string>> visitors;       // day -> address|agent
  std::map<std::string, std::map<std::string, std::vector<int64_t>>> urls;  // day -> url -> req, nf, err
  std::set<std::string> addresses;
};

// Uses gmtime_r, so the result does not depend on the machine's time zone. Dates in this form sort
// as text in order of time, which truthOver relies on.
std::string dayOf(int64_t t) {
  time_t s = (time_t)t;
  struct tm tm;
  gmtime_r(&s, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Writes lines of a log to path with their truth: random picks from the
// tables above, half the lines logged at +0100, half at -0500.
Truth writeLog(const std::string &file, int lines, uint64_t seed) {
  Truth t;
  std::string text;
  uint64_t s = seed;
  // A linear congruential generator that wraps modulo 2^64, so a seed gives the same log on every
  // run. The low bits of such a generator repeat quickly, hence the shift. An added or moved draw
  // changes all the lines after it.
  auto rnd = [&s](uint64_t n) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (s >> 33) % n;
  };
  for (int i = 0; i < lines; i++) {
    // Spreads the lines evenly and in order: with 6000 lines over 691200 seconds there is one
    // about every 115 seconds, and the last falls before the eighth day ends.
    int64_t when = kStart + (int64_t)i * kDays * 86400 / lines;
    int offset = rnd(2) ? 3600 : -5 * 3600;
    // Adding the offset and then using gmtime_r gives the wall clock of that zone without touching
    // TZ.
    int64_t local = when + offset;
    time_t ls = (time_t)local;
    struct tm tm;
    gmtime_r(&ls, &tm);
    char time[64];
    snprintf(time, sizeof time, "%02d/%s/%04d:%02d:%02d:%02d %s", tm.tm_mday,
             kMonths[tm.tm_mon == 10 ? 0 : 1], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
             tm.tm_sec, offset > 0 ? "+0100" : "-0500");
    char address[32];
    // Up to 3000 addresses: a / 250 gives 0 to 11 for the third number and a % 250 + 1 gives 1 to
    // 250 for the last.
    unsigned a = (unsigned)rnd(3000);
    snprintf(address, sizeof address, "198.51.%u.%u", a / 250, a % 250 + 1);
    const Agent &agent = kAgents[rnd(5)];
    const Referer &ref = kReferers[rnd(6)];
    const char *method = kMethods[rnd(7)];
    int status = kStatuses[rnd(9)];
    int64_t bytes = status == 304 ? 0 : (int64_t)rnd(100000);
    std::string path = "/p/" + std::to_string(rnd(40)) + ".html";
    if (rnd(10) == 0) path = "/P/" + path.substr(3);  // another spelling, the same URL
    text += std::string(address) + " - - [" + time + "] \"" + method + " " + path +
            " HTTP/1.1\" " + std::to_string(status) + " " +
            (status == 304 ? "-" : std::to_string(bytes)) + " \"" + ref.text + "\" \"" +
            agent.text + "\"\n";

    // Taken from the UTC time, not from the date printed in the line: one stamped 26 November
    // 19:00 -0500 belongs to 27 November.
    std::string day = dayOf(when);
    // A visit is a GET or HEAD answered with 2xx or 304; everything else, such as a POST with 200,
    // is a request only.
    bool visit = (status / 100 == 2 || status == 304) &&
                 (std::string(method) == "GET" || std::string(method) == "HEAD");
    auto count = [&](const char *panel, const std::string &item) {
      t.panel[panel][day][item].add(visit, bytes);
    };
    // A panel with one unnamed item, the whole site's figures for the day, which the daily panel
    // is checked against.
    count("site", "");
    count("status", std::to_string(status));
    count("method", std::string(method) == "BREW" ? "OTHER" : method);
    if (ref.host[0]) {
      count("referrer", ref.host);
      count("referrer_url", ref.url);
    }
    // A crawler's line is left out of browsers, systems and devices, so the requests of those
    // panels add up to less than the site's.
    if (agent.crawler) {
      count("crawler", agent.family);
    } else {
      count("browser", agent.family);
      count("os", agent.os);
      count("device", agent.device);
    }
    char hour[8];
    snprintf(hour, sizeof hour, "%02d", (int)(when % 86400 / 3600));
    count("hour_utc", hour);
    // The hour as printed in the line, still filed under the UTC day: midnight UTC on the 27th
    // logged at -0500 counts as hour 19 of the 27th.
    snprintf(hour, sizeof hour, "%02d", tm.tm_hour);
    count("hour_log", hour);
    // Both spellings of the path are counted under the lowercase one.
    std::string url = std::string(kSite) + "/p/" + path.substr(3);
    auto &u = t.urls[day][url];
    if (u.empty()) u.assign(3, 0);
    u[0]++;
    u[1] += status == 404;
    u[2] += status >= 500;
    // A visitor is an address together with its agent, and only visits by agents other than
    // crawlers make one.
    if (visit && !agent.crawler) t.visitors[day].insert(std::string(address) + "|" + agent.text);
    t.addresses.insert(address);
  }
  reporttest::writeFile(file, text);
  return t;
}

// googletest builds a new fixture for each test, so every test has its own server and starts
// without the data of the others.
class Panels : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.log();
    testsrv::useServer(srv);
    logPath = srv.dir() + "/access.log";
    // A key of the test's own: the visitors' estimates, checked within
    // their error, are then the same in every run rather than those of a
    // key made anew each time.
    keyPath = srv.dir() + "/visitor.key";
    reporttest::writeFile(keyPath, "000102030405060708090a0b0c0d0e0f\n");
    ASSERT_EQ(chmod(keyPath.c_str(), 0600), 0);
  }
  void import(const std::vector<std::string> &files) {
    std::vector<std::string> args = {"-q", "--site", kSite, "--site-alias", "www.panels.test",
                                     "--visitor-key", keyPath};
    args.insert(args.end(), files.begin(), files.end());
    reporttest::Result r = reporttest::run(URLSTAT_IMPORT_PATH, args, srv.configPath());
    ASSERT_EQ(r.exit(), 0) << r.err;
  }
  // Computes one panel over first to last, both days included, on a connection of its own. A top
  // of 0 asks for every row. The name has to be one findPanel knows, since its result is
  // dereferenced; other failures are reported and the data comes back as far as it got.
  report::PanelData panel(const char *name, int64_t first, int64_t last, bool compare = false,
                          bool utc = false, long top = 0) {
    report::Database db;
    std::string error;
    report::PanelData out;
    EXPECT_TRUE(db.connect("", "urlDB", &error)) << error;
    report::PanelQuery q;
    q.ranged = true;
    q.period = {first, last};
    q.top = top;
    q.compare = compare;
    q.utcHours = utc;
    EXPECT_TRUE(report::computePanel(db, q, *report::findPanel(name), &out, &error)) << error;
    return out;
  }
  testsrv::TestServer srv;
  std::string logPath, keyPath;
};

int64_t dayNumber(const std::string &day) {
  int64_t d = 0;
  urlstat::parseDay(day, &d);
  return d;
}

// The panel's rows as item -> requests, visits, bytes.
Counts rowsOf(const report::PanelData &p) {
  // Keeps the first text and the first three values of a row; order, totals and the daily panel's
  // visitors are dropped. A repeated item would overwrite the earlier one, so a panel that split
  // an item into two rows shows up as a wrong count.
  Counts out;
  for (const report::PanelRow &r : p.rows) {
    Count &c = out[r.texts[0]];
    c.requests = r.values[0];
    c.visits = r.values[1];
    c.bytes = r.values[2];
  }
  return out;
}

Counts truthOver(const Truth &t, const char *panel, const std::string &first,
                 const std::string &last) {
  // Sums the days from first to last inclusive. An item without lines in the range is absent
  // rather than zero, as the panels are expected to leave it out.
  Counts out;
  auto it = t.panel.find(panel);
  if (it == t.panel.end()) return out;
  for (const auto &[day, items] : it->second)
    if (day >= first && day <= last)
      for (const auto &[item, c] : items) {
        Count &o = out[item];
        o.requests += c.requests;
        o.visits += c.visits;
        o.bytes += c.bytes;
      }
  return out;
}

// Comparing this text instead of the maps needs no operator== on Count and lets a failure print
// the differing items as requests/visits/bytes.
std::string show(const Counts &c) {
  std::string s;
  for (const auto &[item, n] : c)
    s += item + ": " + std::to_string(n.requests) + "/" + std::to_string(n.visits) + "/" +
         std::to_string(n.bytes) + "\n";
  return s;
}

TEST_F(Panels, EachPanelCountsWhatTheLogHolds) {
  Truth t = writeLog(logPath, 6000, 7);
  import({logPath});
  // Ranges of whole months, of days at either end and across the month's end.
  const std::pair<const char *, const char *> ranges[] = {
      {"2026-11-27", "2026-12-04"}, {"2026-11-01", "2026-11-30"}, {"2026-11-29", "2026-12-02"},
      {"2026-12-01", "2026-12-31"}, {"2026-12-03", "2026-12-03"}};
  struct Item {
    const char *report, *truth;
  } items[] = {{"methods", "method"},   {"referrers", "referrer"}, {"referring-urls", "referrer_url"},
               {"browsers", "browser"}, {"systems", "os"},         {"devices", "device"},
               {"crawlers", "crawler"}};
  for (const auto &[first, last] : ranges) {
    int64_t a = dayNumber(first), b = dayNumber(last);
    for (const Item &i : items) {
      Counts want = truthOver(t, i.truth, first, last);
      EXPECT_EQ(show(rowsOf(panel(i.report, a, b))), show(want)) << i.report << " " << first;
    }
    // Statuses: each code, and each class as the sum of its codes.
    Counts want = truthOver(t, "status", first, last), classes;
    for (const auto &[code, c] : want) {
      // The class key is the first digit and "xx", so 500 and 503 add up in 5xx. It cannot clash
      // with a code, which lets both go into one map to match the panel's rows.
      Count &k = classes[code.substr(0, 1) + "xx"];
      k.requests += c.requests;
      k.visits += c.visits;
      k.bytes += c.bytes;
    }
    want.insert(classes.begin(), classes.end());
    EXPECT_EQ(show(rowsOf(panel("statuses", a, b))), show(want)) << first;
    // Hours in both zones, every hour listed.
    for (bool utc : {false, true}) {
      Counts hours = truthOver(t, utc ? "hour_utc" : "hour_log", first, last);
      for (int h = 0; h < 24; h++) {
        char name[8];
        snprintf(name, sizeof name, "%02d", h);
        // Indexing creates a zero count for an hour without lines, because this panel lists all 24
        // hours.
        hours[name];
      }
      EXPECT_EQ(show(rowsOf(panel("hours", a, b, false, utc))), show(hours)) << first << utc;
    }
    // Not found and errors per URL, told apart without regard to case.
    std::map<std::string, int64_t> notFound, errors;
    for (const auto &[day, urls] : t.urls)
      if (day >= first && day <= last)
        for (const auto &[url, v] : urls) {
          // URLs that had no such answer in the range are skipped, as the panel should not list
          // them.
          if (v[1]) notFound[url] += v[1];
          if (v[2]) errors[url] += v[2];
        }
    for (const auto &[name, want2] : {std::make_pair("not-found", notFound),
                                      std::make_pair("errors", errors)}) {
      std::map<std::string, int64_t> got;
      for (const report::PanelRow &r : panel(name, a, b).rows) {
        // The database may hold either spelling of a URL, /P/ or /p/, so the row is lowercased
        // before it is compared.
        std::string url = r.texts[0];
        for (char &c : url) c = (char)tolower((unsigned char)c);
        // Assigned and not added: if the two spellings came back as separate rows, one would
        // replace the other and the comparison would fail.
        got[url] = r.values[0];
      }
      EXPECT_EQ(got, want2) << name << " " << first;
    }
  }
}

TEST_F(Panels, ARangeIsTheSumOfItsDaysAndComparesWithTheRangeBefore) {
  Truth t = writeLog(logPath, 4000, 11);
  import({logPath});
  int64_t first = dayNumber("2026-11-27"), last = first + kDays - 1;
  for (const char *name : {"statuses", "methods", "browsers", "referrers", "hours"}) {
    Counts sum;
    // Asks for each day by itself, then for the whole range. The range covers parts of two months,
    // so any month-wise shortcut has to agree with the single days.
    for (int64_t d = first; d <= last; d++)
      for (const auto &[item, c] : rowsOf(panel(name, d, d))) {
        Count &s = sum[item];
        s.requests += c.requests;
        s.visits += c.visits;
        s.bytes += c.bytes;
      }
    EXPECT_EQ(show(rowsOf(panel(name, first, last))), show(sum)) << name;
  }
  // The daily panel: each day's figures, and the four days before.
  report::PanelData daily = panel("daily", first + 4, last, true);
  ASSERT_TRUE(daily.compared);
  EXPECT_EQ(daily.previousPeriod.first, first);
  EXPECT_EQ(daily.previousPeriod.last, first + 3);
  ASSERT_EQ(daily.rows.size(), 4u);
  int64_t requests = 0, before = 0;
  for (const report::PanelRow &r : daily.rows) {
    const std::string &day = r.texts[0];
    const Count &c = t.panel["site"][day][""];
    EXPECT_EQ(r.values[0], c.requests) << day;
    EXPECT_EQ(r.values[1], c.visits) << day;
    EXPECT_EQ(r.values[2], c.bytes) << day;
    // Visitors are estimated, so they may differ by 2 percent; the extra 1 keeps the margin from
    // vanishing on small counts.
    EXPECT_NEAR((double)r.values[3], (double)t.visitors[day].size(),
                0.02 * (double)t.visitors[day].size() + 1)
        << day;
    // Each row is paired with the day at the same place in the previous range, four days earlier.
    const Count &p = t.panel["site"][urlstat::formatDay(dayNumber(day) - 4)][""];
    EXPECT_EQ(r.previous[0], p.requests) << day;
    requests += c.requests;
    before += p.requests;
  }
  EXPECT_EQ(daily.totals[0], requests);
  EXPECT_EQ(daily.previousTotals[0], before);
  // The range's visitors are those of its days merged, not their sum.
  std::set<std::string> all;
  // The union of the days' sets: someone seen on three days is one visitor here but three in a
  // sum, which would exceed the margin below.
  for (const auto &[day, v] : t.visitors)
    if (dayNumber(day) >= first + 4) all.insert(v.begin(), v.end());
  EXPECT_NEAR((double)daily.totals[3], (double)all.size(), 0.02 * (double)all.size());
}

// The rows and totals of a panel, in order, as text.
std::string listing(const report::PanelData &p) {
  // Unlike show, it keeps the order of the rows and includes the totals, so rows that swap places
  // on a tie make a difference.
  std::string s;
  for (const report::PanelRow &r : p.rows) {
    for (const std::string &t : r.texts) s += t + "|";
    for (int64_t v : r.values) s += std::to_string(v) + "|";
    s += "\n";
  }
  s += "total";
  for (int64_t v : p.totals) s += "|" + std::to_string(v);
  return s;
}

TEST_F(Panels, ATopNIsTheFirstRowsOfEveryRow) {
  // Days enough for ranges across months, with ties among small counts.
  writeLog(logPath, 5000, 23);
  import({logPath});
  const std::pair<const char *, const char *> ranges[] = {
      {"2026-11-27", "2026-12-04"}, {"2026-11-28", "2026-12-01"}, {"2026-12-02", "2026-12-02"},
      {"2026-11-01", "2026-11-30"}};
  for (const auto &[first, last] : ranges)
    for (const char *name : {"referring-urls", "referrers", "browsers", "methods", "not-found",
                             "errors", "crawlers"})
      for (long top : {1L, 2L, 3L, 25L}) {
        int64_t a = dayNumber(first), b = dayNumber(last);
        report::PanelData all = panel(name, a, b), some = panel(name, a, b, false, false, top);
        // Only ever shortens; resizing a panel with fewer rows than top would add empty ones. The
        // totals are left alone, so the limited panel must still total all rows, not just those it
        // shows.
        if (all.rows.size() > (size_t)top) all.rows.resize((size_t)top);
        EXPECT_EQ(listing(some), listing(all)) << name << " top " << top << " " << first;
      }
}

TEST_F(Panels, AReadAgainAddsNothing) {
  writeLog(logPath, 3000, 5);
  import({logPath});
  int64_t first = dayNumber("2026-11-27"), last = first + kDays - 1;
  std::string once = show(rowsOf(panel("statuses", first, last)));
  report::PanelData visitors = panel("daily", first, last);
  import({logPath});
  EXPECT_EQ(show(rowsOf(panel("statuses", first, last))), once);
  // The totals include the visitors, compared exactly this time: the same visitors added again
  // must leave the estimate unchanged.
  EXPECT_EQ(panel("daily", first, last).totals, visitors.totals);
}

// Every file below dir, with its bytes.
void filesBelow(const std::string &dir, std::vector<std::string> *paths) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  for (struct dirent *e; (e = readdir(d)) != nullptr;) {
    std::string name = e->d_name;
    // Following these two entries would make the recursion endless.
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    // With lstat a symbolic link is neither a directory nor a regular file here, so links are not
    // followed and cannot lead out of dir or round in a circle.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) filesBelow(path, paths);
    else if (S_ISREG(st.st_mode)) paths->push_back(path);
  }
  closedir(d);
}

TEST_F(Panels, NoAddressOfTheLogIsStoredAnywhere) {
  Truth t = writeLog(logPath, 3000, 3);
  import({logPath});
  // Keeps the search meaningful: 3000 draws from 3000 addresses should give about 1900 different
  // ones, so fewer than 1000 means the log is not what it should be.
  ASSERT_GT(t.addresses.size(), 1000u);
  // Every value of every table, on either engine.
  int sock = msqlConnect(nullptr);
  ASSERT_GE(sock, 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  std::string values;
  ResultHandle *tables = msqlListTables(sock);
  std::vector<std::string> names;
  for (Row r; tables && (r = msqlFetchRow(tables)) != nullptr;) names.push_back(r[0]);
  msqlFreeResult(tables);
  EXPECT_GT(names.size(), 10u);
  for (const std::string &name : names) {
    ASSERT_GE(msqlQuery(sock, ("select * from " + name).c_str()), 0) << name << msqlErrMsg;
    ResultHandle *res = msqlStoreResult();
    // Each value is followed by a newline, so two neighbouring values cannot run together into
    // something that looks like an address.
    for (Row r; res && (r = msqlFetchRow(res)) != nullptr;)
      for (int i = 0; i < res->fieldCount; i++) values += std::string(r[i] ? r[i] : "") + "\n";
    msqlFreeResult(res);
  }
  msqlClose(sock);
  // And the bytes of every file the server keeps (on SQLite its
  // databases, its logs), the log read left out.
  std::vector<std::string> files;
  filesBelow(srv.dir(), &files);
  std::string bytes;
  // The access log is the one file that holds the addresses by design and would match all of them.
  for (const std::string &f : files)
    if (f != logPath) bytes += testfiles::readFile(f);
  size_t found = 0;
  for (const std::string &a : t.addresses) {
    if (values.find(a) != std::string::npos || bytes.find(a) != std::string::npos) found++;
  }
  EXPECT_EQ(found, 0u) << "of " << t.addresses.size() << " addresses";
  // Without this an empty read of the tables would pass the test for the wrong reason.
  EXPECT_GT(values.size(), 10000u);  // the panels are there
}

TEST_F(Panels, FormatsHoldTheSameFigures) {
  writeLog(logPath, 2000, 13);
  import({logPath});
  std::vector<std::string> range = {"--during", "2026-11", "--panels", "all"};
  auto run = [&](const char *format) {
    std::vector<std::string> args = range;
    args.push_back("--format");
    args.push_back(format);
    reporttest::Result r = reporttest::report(args, srv.configPath());
    EXPECT_EQ(r.exit(), 0) << r.err;
    return r.out;
  };
  report::PanelData methods =
      panel("methods", dayNumber("2026-11-01"), dayNumber("2026-11-30"), true);

  readers::Json doc;
  std::string err;
  ASSERT_TRUE(readers::parseJson(run("json"), &doc, &err)) << err;
  std::vector<std::string> names, want;
  for (const readers::Json &p : doc["panels"].items) names.push_back(p["panel"].text);
  // The panels are expected in the order of panelTable, so a new panel there needs no change here,
  // only perhaps to the index used below.
  for (const report::PanelKind &s : report::panelTable()) want.push_back(s.name);
  EXPECT_EQ(names, want);
  const readers::Json &m = doc["panels"][6];
  ASSERT_EQ(m["panel"].text, "methods");
  // The previous range has the same number of days, not the same month: the 30 days before 1
  // November begin on 2 October.
  EXPECT_EQ(m["previous_range"]["since"].text, "2026-10-02");
  ASSERT_EQ(m["rows"].items.size(), methods.rows.size());
  for (size_t i = 0; i < methods.rows.size(); i++) {
    EXPECT_EQ(m["rows"][i]["method"].text, methods.rows[i].texts[0]);
    EXPECT_EQ(m["rows"][i]["requests"].text, std::to_string(methods.rows[i].values[0]));
  }
  EXPECT_EQ(m["totals"]["bytes"].text, std::to_string(methods.totals[2]));

  std::vector<std::vector<std::string>> csv;
  ASSERT_TRUE(readers::parseCsv(run("csv"), &csv, &err)) << err;
  std::vector<std::string> methodRows;
  // The records of all panels share one CSV, with the panel first and the kind of record second;
  // only the item records are rows. The size is checked first because rec[3] is read.
  for (const auto &rec : csv)
    if (rec.size() > 3 && rec[0] == "methods" && rec[1] == "item")
      methodRows.push_back(rec[2] + "=" + rec[3]);
  std::vector<std::string> wantRows;
  for (const auto &r : methods.rows)
    wantRows.push_back(r.texts[0] + "=" + std::to_string(r.values[0]));
  EXPECT_EQ(methodRows, wantRows);

  std::string text = run("text");
  // The newline in front requires each title to begin a line, so a mention within other text does
  // not count.
  for (const report::PanelKind &s : report::panelTable())
    EXPECT_NE(text.find(std::string("\n") + s.title), std::string::npos) << s.title;

  std::string html = run("html");
  EXPECT_NE(html.find("<polyline class=\"visits\""), std::string::npos);
  EXPECT_NE(html.find("<polyline class=\"visitors\""), std::string::npos);
  EXPECT_NE(html.find("id=\"not-found\""), std::string::npos);
  EXPECT_NE(html.find("Change from 2026-10-02 to 2026-10-31"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST_F(Panels, WrongPanelOptionsAreUsageErrors) {
  // Each of these must end with status 2, its message on the error stream and nothing on standard
  // output. An empty name between two commas is refused, not skipped.
  struct Case {
    std::vector<std::string> args;
    const char *says;
  } cases[] = {
      {{"--panel", "nope"}, "unknown panel 'nope'"},
      {{"--panels", "daily,,hours"}, "unknown panel ''"},
      {{"--panels", "all", "--match", "%x%"}, "--match goes with the visits panel alone"},
      {{"--panel", "hours", "--hours", "gmt"}, "--hours takes log or utc"},
  };
  for (const Case &c : cases) {
    reporttest::Result r = reporttest::report(c.args, srv.configPath());
    EXPECT_EQ(r.exit(), 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A database the panels never saw: each panel empty, with a note.
  reporttest::Result r = reporttest::report({"--panel", "browsers"}, srv.configPath());
  EXPECT_EQ(r.exit(), 0) << r.err;
  EXPECT_NE(r.out.find("the next urlstat-import makes and fills"), std::string::npos) << r.out;
}

TEST_F(Panels, ADatabaseImportedBeforeKeepsItsVisitsAndSaysWhereThePanelsBegin) {
  std::string error;
  // What an importer before the panels left: url_day alone.
  ASSERT_TRUE(reporttest::statement(srv,
                                    "create table url_day (url_name char(8192) not null, day "
                                    "date not null, visits int not null)",
                                    &error))
      << error;
  ASSERT_TRUE(reporttest::statement(
      srv, "insert into url_day (url_name, day, visits) values ('http://panels.test/old', "
           "'2026-10-15', 7)",
      &error))
      << error;
  writeLog(logPath, 1000, 17);
  import({logPath});
  // The old table's last day, 15 October, lies in this range, and the note has to name it as the
  // day up to which the panels have nothing.
  report::PanelData october = panel("daily", dayNumber("2026-10-01"), dayNumber("2026-10-31"));
  EXPECT_NE(october.note.find("up to 2026-10-15"), std::string::npos) << october.note;
  EXPECT_TRUE(panel("daily", dayNumber("2026-11-27"), dayNumber("2026-11-30")).note.empty());
  // The visits panel still finds the row inserted by hand, with its count of 7, so the import
  // added to the old table and did not replace it.
  report::PanelData visits = panel("visits", dayNumber("2026-10-01"), dayNumber("2026-10-31"));
  ASSERT_EQ(visits.rows.size(), 1u);
  EXPECT_EQ(visits.rows[0].texts[0], "http://panels.test/old");
  EXPECT_EQ(visits.rows[0].values[0], 7);
  // The same month through the report program, to see that the note reaches the printed text and
  // is no error.
  reporttest::Result r = reporttest::report({"--during", "2026-10", "--panel", "daily"},
                                            srv.configPath());
  EXPECT_EQ(r.exit(), 0) << r.err;
  EXPECT_NE(r.out.find("note: the panels begin"), std::string::npos) << r.out;
}

} // namespace
