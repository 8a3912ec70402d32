// filter_test.cpp - the URL each request counts for, the filters that
// decide whether it counts, the batch that gathers the counts, and the
// reader of logs (plain, compressed, positions, last lines).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "batch.h"
#include "files.h"
#include "logparse.h"
#include "progress.h"
#include "source.h"
#include "urlfilter.h"

namespace {

// Puts the importer's stages to work one at a time: hand-made records go through buildUrl and
// RequestFilter::judge, plain URLs with epoch seconds or day numbers go into Batch and PanelBatch,
// and small files in a temporary folder are read through LineSource. The record maker here fills
// in what a request needs to be judged, and a test overrides the fields it is about. Most
// expectations are tables of input and verdict, where the URL counts for something only if the
// verdict is Counted. The batch tests work out the wanted ids, order or totals independently and
// compare. The log tests share a fixture that gives them a folder and line collector.
imp::LogRecord request(const char *method, const char *target, int status,
                       const char *agent = "Mozilla/5.0", const char *vhost = "") {
  imp::LogRecord r;
  r.method = method;
  r.target = target;
  r.status = status;
  r.agent = agent;
  r.vhost = vhost;
  // ExcludeTimeAndLength uses this same second as its lower bound, so an untouched record lies
  // exactly on the edge of that window and must still count. Change both together.
  r.time = 1700000000;
  return r;
}

// The site is what a target without a host falls back on when the vhost is empty or "-". The url
// field is compared only for Counted rows, so the rejected ones leave it empty.
struct UrlCase {
  const char *target, *vhost, *site;
  bool strip;
  imp::Verdict verdict;
  const char *url;
};

const UrlCase kUrls[] = {
    {"/a/b.html", "", "http://www.example.com", false, imp::Verdict::Counted,
     "http://www.example.com/a/b.html"},
    {"/a?x=1#top", "", "https://shop.dk", false, imp::Verdict::Counted, "https://shop.dk/a?x=1"},
    {"/a?x=1", "", "https://shop.dk", true, imp::Verdict::Counted, "https://shop.dk/a"},
    {"/P", "WWW.Host.DK", "http://other", false, imp::Verdict::Counted, "http://www.host.dk/P"},
    {"/p", "-", "http://fallback", false, imp::Verdict::Counted, "http://fallback/p"},
    {"/p", "", "", false, imp::Verdict::NoHost, ""},
    {"HTTP://WWW.Dr.DK/Nyheder", "", "", false, imp::Verdict::Counted, "http://www.dr.dk/Nyheder"},
    {"http://a.dk", "", "", false, imp::Verdict::Counted, "http://a.dk/"},
    {"http:///x", "", "", false, imp::Verdict::BadUrl, ""},
    {"example.com:443", "", "http://s", false, imp::Verdict::BadUrl, ""},
    {"/o'brien%20_x", "", "http://s", false, imp::Verdict::Counted, "http://s/o'brien%20_x"},
    {"/bad\x01", "", "http://s", false, imp::Verdict::BadUrl, ""},
    // Bytes a log's escapes stand for: a quote, a backslash and bytes
    // above ASCII count as they are, a tab is no URL's.
    {"/a\"b\\c\xc3\xa9", "", "http://s", false, imp::Verdict::Counted, "http://s/a\"b\\c\xc3\xa9"},
    {"/a\tb", "", "http://s", false, imp::Verdict::BadUrl, ""},
    // One page, one URL (RFC 3986 6.2.2): escapes of unreserved
    // characters decoded, the others' hex in upper case, %2F kept; a raw
    // blank escaped.
    {"/%7Euser/%41%2d%2e%5F%30", "", "http://s", false, imp::Verdict::Counted, "http://s/~user/A-._0"},
    {"/a%2fb%3F%e9?q=%7e%26", "", "http://s", false, imp::Verdict::Counted, "http://s/a%2Fb%3F%E9?q=~%26"},
    {"/100%/%4", "", "http://s", false, imp::Verdict::Counted, "http://s/100%/%4"},
    {"/a b c", "", "http://s", false, imp::Verdict::Counted, "http://s/a%20b%20c"},
    {"http://A.dk/%7e", "", "", false, imp::Verdict::Counted, "http://a.dk/~"},
};

// The scheme of a request logged with the server's name and port.
TEST(BuildUrl, SchemeFromTheServersPort) {
  // Port 443 gives https and port 80 gives http, even where the site says https. Another port
  // stays in the URL, as in ":8080". With an empty port the scheme is taken from the site, and "-"
  // with no site ends in plain http.
  struct Case {
    const char *port, *site, *url;
  } cases[] = {
      {"443", "", "https://www.host.dk/p"},
      {"80", "https://s", "http://www.host.dk/p"},
      {"8080", "", "http://www.host.dk:8080/p"},
      {"", "https://s", "https://www.host.dk/p"},
      {"", "http://s", "http://www.host.dk/p"},
      {"-", "", "http://www.host.dk/p"},
  };
  for (const Case &c : cases) {
    imp::LogRecord r = request("GET", "/p", 200, "", "www.Host.dk");
    r.port = c.port;
    std::string url;
    ASSERT_EQ(imp::buildUrl(r, c.site, false, &url), imp::Verdict::Counted) << c.port;
    EXPECT_EQ(url, c.url) << c.port << " " << c.site;
  }
}

TEST(BuildUrl, Table) {
  for (const UrlCase &c : kUrls) {
    imp::LogRecord r = request("GET", c.target, 200, "", c.vhost);
    std::string url;
    EXPECT_EQ(imp::buildUrl(r, c.site, c.strip, &url), c.verdict) << c.target;
    if (c.verdict == imp::Verdict::Counted) {
      EXPECT_EQ(url, c.url) << c.target;
    }
  }
}

TEST(BuildUrl, SeparateQueryField) {
  imp::LogRecord r = request("GET", "/p", 200);
  // Some logs keep the query in a field of its own. Here it already starts with "?", and the
  // joined URL must hold a single one: "/p" and "?a=1" give "/p?a=1". Stripping has to drop this
  // field too, not just a query found inside the target.
  r.hasQueryField = true;
  r.query = "?a=1";
  std::string url;
  ASSERT_EQ(imp::buildUrl(r, "http://s", false, &url), imp::Verdict::Counted);
  EXPECT_EQ(url, "http://s/p?a=1");
  ASSERT_EQ(imp::buildUrl(r, "http://s", true, &url), imp::Verdict::Counted);
  EXPECT_EQ(url, "http://s/p");
}

struct FilterCase {
  const char *method;
  int status;
  const char *agent;
  imp::Verdict verdict;
};

TEST(RequestFilter, DefaultsCountSuccessfulPageViews) {
  imp::FilterOptions o;
  o.site = "http://s";
  // Has to be switched on for the crawler rows below; left alone, the option lets crawlers count,
  // as the next test shows with Googlebot.
  o.ignoreCrawlers = true;
  imp::RequestFilter f(o);
  // A refused row fails just one check, so its verdict does not depend on the order in which judge
  // makes them. Note that 304 counts while 301 does not, and that "get" in small letters is as
  // good as "GET".
  const FilterCase cases[] = {
      {"GET", 200, "Mozilla/5.0", imp::Verdict::Counted},
      {"HEAD", 204, "Mozilla/5.0", imp::Verdict::Counted},
      {"get", 304, "Mozilla/5.0", imp::Verdict::Counted},
      {"GET", 301, "Mozilla/5.0", imp::Verdict::Status},
      {"GET", 404, "Mozilla/5.0", imp::Verdict::Status},
      {"GET", 500, "Mozilla/5.0", imp::Verdict::Status},
      {"POST", 200, "Mozilla/5.0", imp::Verdict::Method},
      {"OPTIONS", 200, "Mozilla/5.0", imp::Verdict::Method},
      {"GET", 200, "Mozilla/5.0 (compatible; Googlebot/2.1)", imp::Verdict::Crawler},
      {"GET", 200, "curl/8.5.0", imp::Verdict::Crawler},
      {"GET", 200, "Mozilla/5.0 (compatible; YandexBot/3.0)", imp::Verdict::Crawler},
      {"GET", 200, "Mozilla/5.0 (Linux; Android 14) Chrome/126", imp::Verdict::Counted},
  };
  for (const FilterCase &c : cases) {
    std::string url;
    EXPECT_EQ(f.judge(request(c.method, "/x", c.status, c.agent), &url), c.verdict)
        << c.method << " " << c.status << " " << c.agent;
  }
}

TEST(RequestFilter, OptionsChangeTheSets) {
  imp::FilterOptions o;
  o.site = "http://s";
  // A list may mix ranges and classes: 301 falls in 200-399, 503 in 5xx, and 404 in the gap
  // between them, which is why it is refused below.
  ASSERT_TRUE(imp::parseStatusList("200-399,5xx", &o.statusRanges));
  // The parsed list replaces the default methods instead of adding to them: HEAD, which counts by
  // default, is refused afterwards.
  ASSERT_TRUE(imp::parseMethodList("post,get", &o.methods));
  imp::RequestFilter f(o);
  std::string url, error;
  EXPECT_EQ(f.judge(request("POST", "/x", 301), &url), imp::Verdict::Counted);
  EXPECT_EQ(f.judge(request("GET", "/x", 503), &url), imp::Verdict::Counted);
  EXPECT_EQ(f.judge(request("GET", "/x", 404), &url), imp::Verdict::Status);
  EXPECT_EQ(f.judge(request("HEAD", "/x", 200), &url), imp::Verdict::Method);
  // Crawlers count unless asked otherwise.
  EXPECT_EQ(f.judge(request("GET", "/x", 200, "Googlebot"), &url), imp::Verdict::Counted);

  // "all" is stored as an empty list, and an empty list lets through a method such as DELETE. Code
  // that reads the list must not take empty to mean that nothing is allowed.
  ASSERT_TRUE(imp::parseMethodList("all", &o.methods));
  EXPECT_TRUE(o.methods.empty());
  ASSERT_TRUE(imp::parseStatusList("all", &o.statusRanges));
  imp::RequestFilter all(o);
  EXPECT_EQ(all.judge(request("DELETE", "/x", 999), &url), imp::Verdict::Counted);

  std::vector<std::pair<int, int>> r;
  std::vector<std::string> m;
  // One bad entry spoils the list: "2xx," fails for the empty entry after its comma although "2xx"
  // alone is fine. A range must not run backwards, and 1000 is too large for a status.
  for (const char *bad : {"", "2x", "abc", "300-200", "1000", "2xx,"})
    EXPECT_FALSE(imp::parseStatusList(bad, &r)) << bad;
  for (const char *bad : {"", "GET,", "G T", "GET;HEAD"})
    EXPECT_FALSE(imp::parseMethodList(bad, &m)) << bad;
}

TEST(RequestFilter, ExcludeTimeAndLength) {
  imp::FilterOptions o;
  o.site = "http://s";
  o.haveSince = true;
  o.since = 1700000000;
  o.haveUntil = true;
  o.until = 1700000100;
  o.maxUrlLength = 20;
  imp::RequestFilter f(o);
  std::string url, error;
  ASSERT_TRUE(f.addExclude("\\.(png|css)$", &error)) << error;
  ASSERT_TRUE(f.addExclude("^http://s/admin/", &error)) << error;
  // An expression that does not compile is refused, and the two added before it stay in force, as
  // the Excluded verdicts below show.
  EXPECT_FALSE(f.addExclude("([", &error));
  imp::LogRecord r = request("GET", "/logo.png", 200);
  EXPECT_EQ(f.judge(r, &url), imp::Verdict::Excluded);
  r = request("GET", "/admin/x", 200);
  EXPECT_EQ(f.judge(r, &url), imp::Verdict::Excluded);
  r = request("GET", "/ok", 200);
  EXPECT_EQ(f.judge(r, &url), imp::Verdict::Counted);
  r.time = 1699999999;
  EXPECT_EQ(f.judge(r, &url), imp::Verdict::Time);
  r.time = 1700000100;
  // Both ends of the window belong to it: 1700000000 and 1700000100 count, one second outside
  // either does not.
  EXPECT_EQ(f.judge(r, &url), imp::Verdict::Counted);
  r.time = 1700000101;
  EXPECT_EQ(f.judge(r, &url), imp::Verdict::Time);
  r = request("GET", "/a-long-path-indeed", 200);
  EXPECT_EQ(f.judge(r, &url), imp::Verdict::TooLong);
}

TEST(Site, Normalized) {
  std::string s;
  // The closing slash has to go because buildUrl puts a path that starts with "/" right after the
  // site; with it kept, "/p" would become "//p".
  ASSERT_TRUE(imp::normalizeSite("HTTPS://WWW.Example.COM/", &s));
  EXPECT_EQ(s, "https://www.example.com");
  ASSERT_TRUE(imp::normalizeSite("http://127.0.0.1:8080", &s));
  EXPECT_EQ(s, "http://127.0.0.1:8080");
  for (const char *bad : {"www.example.com", "ftp://x", "http://", "http://a/b", "http://a b"})
    EXPECT_FALSE(imp::normalizeSite(bad, &s)) << bad;
}

TEST(Batch, CountsCaseBlindKeepingTheFirstSpelling) {
  imp::Batch b;
  // Days are whole multiples of 86400 seconds, so the first two visits fall on day 2 and the
  // others on day 3. URL 0 gets three visits, the last at 259201, and the rows are (0, day 2) = 2,
  // (0, day 3) = 1 and (1, day 3) = 1: three rows with a sum of 4.
  b.add("http://s/A", 86400 * 2 + 5);
  b.add("http://s/a", 86400 * 2 + 9);
  b.add("http://s/a", 86400 * 3 + 1);
  b.add("http://s/b", 86400 * 3 + 2);
  ASSERT_EQ(b.urls().size(), 2u);
  EXPECT_EQ(b.url(0), "http://s/A");
  EXPECT_EQ(b.urls()[0].visits, 3);
  EXPECT_EQ(b.urls()[0].last, 86400 * 3 + 1);
  EXPECT_EQ(b.visits(), 4);
  // The rows are searched for by URL and day, so their order is left open. The row count and the
  // sum after the loop make sure that a row missing from it is noticed.
  int64_t sum = 0;
  for (const imp::DayCount &d : b.days()) {
    sum += d.visits;
    if (d.url == 0 && d.day == 2) {
      EXPECT_EQ(d.visits, 2);
    }
    if (d.url == 0 && d.day == 3) {
      EXPECT_EQ(d.visits, 1);
    }
  }
  EXPECT_EQ(b.days().size(), 3u);
  EXPECT_EQ(sum, 4);
  b.clear();
  EXPECT_TRUE(b.empty());
}

TEST(Batch, FullAtItsBound) {
  // One URL on three days fills a bound of three, so the bound is not on the number of different
  // URLs: a single URL seen over a long period fills a batch as well.
  imp::Batch b(3);
  b.add("http://s/a", 0);
  b.add("http://s/a", 86400);
  EXPECT_FALSE(b.full());
  b.add("http://s/a", 86400 * 2);
  EXPECT_TRUE(b.full());
}

// The panels' counts of a batch: each URL-day's requests case-blind under
// the URL's first spelling (past the first growth of the tables), and
// each panel's item "" the sum of its items of the day, an empty item
// among them.
TEST(PanelBatch, CountsUrlDaysCaseBlindAndEachPanelsTotal) {
  imp::PanelBatch b;
  const int kPages = 3000;
  for (int i = 0; i < kPages; i++)
    for (int day : {5, 6}) {
      std::string url = "http://s/P" + std::to_string(i);
      b.countUrl(url, day, 200, 10);
      url[9] = 'p';
      b.countUrl(url, day, day == 5 ? 404 : 503, 1);
    }
  ASSERT_EQ(b.traffic().size(), 2u * kPages);
  ASSERT_EQ(b.urlNames().size(), (size_t)kPages);
  for (const imp::UrlTraffic &t : b.traffic()) {
    ASSERT_EQ(b.urlNames().url(t.url).substr(0, 10), "http://s/P");
    EXPECT_EQ(t.requests, 2);
    EXPECT_EQ(t.bytes, 11);
    EXPECT_EQ(t.notFound, t.day == 5 ? 1 : 0);
    EXPECT_EQ(t.errors, t.day == 6 ? 1 : 0);
  }

  struct Count {
    imp::Panel panel;
    const char *item;
    int64_t day;
    bool visit;
    int64_t bytes;
  } counts[] = {
      {imp::Panel::Site, "", 5, true, 100},        {imp::Panel::Site, "", 5, false, 7},
      {imp::Panel::Browser, "Firefox", 5, true, 100}, {imp::Panel::Browser, "Chrome", 5, false, 7},
      {imp::Panel::Browser, "Firefox", 6, true, 3},  {imp::Panel::Browser, "", 5, true, 1},
  };
  for (const Count &c : counts) b.count(c.panel, c.item, c.day, c.visit, c.bytes);
  // Keyed by panel, item and day, so two rows for the same key would overwrite each other unseen
  // here; comparing the number of items with the wanted size is what catches them.
  std::map<std::tuple<int, std::string, int64_t>, std::vector<int64_t>> got;
  for (const imp::PanelBatch::Item &i : b.items())
    got[{(int)i.panel, i.item, i.day}] = {i.counts.requests, i.counts.visits, i.counts.bytes};
  // Browser on day 5 has Firefox with 100 bytes, Chrome with 7 and an empty item with 1, so its ""
  // row is 3 requests, 2 visits and 108 bytes. Site is counted under "" directly and must not be
  // added to its own total a second time: 2 requests, not 4.
  std::map<std::tuple<int, std::string, int64_t>, std::vector<int64_t>> want = {
      {{(int)imp::Panel::Site, "", 5}, {2, 1, 107}},
      {{(int)imp::Panel::Browser, "Firefox", 5}, {1, 1, 100}},
      {{(int)imp::Panel::Browser, "Chrome", 5}, {1, 0, 7}},
      {{(int)imp::Panel::Browser, "Firefox", 6}, {1, 1, 3}},
      {{(int)imp::Panel::Browser, "", 5}, {3, 2, 108}},
      {{(int)imp::Panel::Browser, "", 6}, {1, 1, 3}},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(b.items().size(), want.size());  // one row for each
  b.clear();
  EXPECT_TRUE(b.empty());
}

// URLs are told apart eight bytes at a time: at every length and position,
// each byte value is the same URL as another exactly when the two are the
// same ASCII letter in either case.
TEST(Batch, EveryByteAtEveryPlaceIsToldApartAsTheConsoleDoes) {
  auto lowerByte = [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c;
  };
  // Lengths 1 to 24 cover URLs shorter than one eight-byte word, exactly one, two and three words
  // long, and those with a tail of 1 to 7 bytes after a full word.
  for (size_t len = 1; len <= 24; len++) {
    for (size_t at = 0; at < len; at++) {
      imp::Batch b;
      std::string base(len, 'm');
      std::vector<int> firstOf(256, -1);  // byte -> url id, as wanted
      std::vector<int> idOfFolded(256, -1);
      uint32_t expectUrls = 0;
      for (int c = 0; c < 256; c++) {
        std::string u = base;
        u[at] = (char)c;
        b.add(u, 0);
        unsigned char f = lowerByte((unsigned char)c);
        // 'm' and 'M' at the place give the base URL itself.
        if (idOfFolded[f] < 0) idOfFolded[f] = (int)expectUrls++;
        // Ids are expected in the order of first appearance. Bytes run upwards, so 'A' (65) takes
        // an id and 'a' (97) is later given the same one; the 256 bytes make 230 URLs.
        firstOf[c] = idOfFolded[f];
      }
      ASSERT_EQ(b.urls().size(), expectUrls) << "length " << len << " at " << at;
      for (int c = 0; c < 256; c++) {
        uint32_t id = (uint32_t)firstOf[c];
        std::string want = base;
        want[at] = (char)c;
        // The spelling kept is the first: the lower-case byte comes later
        // than its capital ('A' < 'a').
        if (c >= 'a' && c <= 'z') want[at] = (char)(c - 32);
        EXPECT_EQ(b.url(id), want) << "byte " << c << " length " << len << " at " << at;
        if (c >= 'A' && c <= 'Z') {
          // Remembered by hash across batches: one for both spellings.
          imp::Batch x, y;
          // Two separate batches are used because within one batch the second spelling would
          // merely join the first, which would not show that the hash itself ignores case.
          x.add(want, 0);
          want[at] = (char)(c + 32);
          y.add(want, 0);
          EXPECT_EQ(x.hashOf(0), y.hashOf(0)) << want;
        }
      }
      int64_t visits = 0;
      for (const imp::UrlCount &u : b.urls()) visits += u.visits;
      EXPECT_EQ(visits, 256);
    }
  }
}

// The order rows are sent in: the case-blind indexes' order, byte by
// byte with ASCII letters small, a prefix first.
TEST(Batch, FoldedOrderIsTheIndexOrder) {
  auto reference = [](const std::string &a, const std::string &b) {
    auto low = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : (int)c; };
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
      if (low((unsigned char)a[i]) != low((unsigned char)b[i]))
        return low((unsigned char)a[i]) < low((unsigned char)b[i]);
    return a.size() < b.size();
  };
  // '@', '[', '`' and '{' are the direct neighbours of the two letter ranges, where a fold that is
  // off by one would show. '\xc1', '\xda' and '\xe1' are 'A', 'Z' and 'a' with the top bit set,
  // and must not be folded like letters. The braces add no closing zero, so sizeof is the number
  // of characters.
  const char alphabet[] = {'A', 'a', 'Z', 'z', '@', '[', '`', '{', 'm', 'M', '/',
                           '\x80', '\xc1', '\xda', '\xe1', '\xff'};
  srand(11);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; i++) {
    std::string w(rand() % 21, ' ');
    for (char &c : w) c = alphabet[rand() % sizeof alphabet];
    words.push_back(w);
  }
  for (size_t i = 0; i + 1 < words.size(); i++)
    for (size_t j = i; j < i + 40 && j < words.size(); j++) {
      // A shared start first, so that later words and bytes decide.
      std::string a = words[i], b = words[i].substr(0, words[i].size() / 2) + words[j];
      // Asked in both directions, since a sort needs a strict order: for two equal words, such as
      // two empty ones, neither may come before the other.
      EXPECT_EQ(imp::foldedLess(a, b), reference(a, b)) << a << " / " << b;
      EXPECT_EQ(imp::foldedLess(b, a), reference(b, a)) << b << " / " << a;
    }
}

TEST(Crawlers, ListIsCaseBlind) {
  EXPECT_TRUE(imp::isCrawler("Mozilla/5.0 (compatible; BINGBOT/2.0)"));
  EXPECT_TRUE(imp::isCrawler("Wget/1.21"));
  EXPECT_FALSE(imp::isCrawler("Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0"));
  EXPECT_FALSE(imp::isCrawler(""));
}

TEST(ProgressBar, FitsItsWidthAndTellsTheRate) {
  // Half of 1000 is done after 2 seconds, which gives 50% and another 2 seconds to go; 200 lines
  // in that time make 100 lines/s.
  std::string s = imp::Progress::line("/var/log/apache2/access.log", 1000, 500, 200,
                                      2.0, 80);
  EXPECT_LE(s.size(), 80u);
  EXPECT_NE(s.find(" 50%"), std::string::npos) << s;
  EXPECT_NE(s.find("200 lines"), std::string::npos) << s;
  EXPECT_NE(s.find("100 lines/s"), std::string::npos) << s;
  EXPECT_NE(s.find("0:02 left"), std::string::npos) << s;
  // A total of 0 stands for a size not known, as with a pipe, so no percentage can be shown.
  std::string pipe = imp::Progress::line("-", 0, 5000, 10, 1.0, 40);
  EXPECT_LE(pipe.size(), 40u);
  EXPECT_EQ(pipe.find('%'), std::string::npos) << pipe;
}

TEST(Progress, FollowLineShowsRateAndLag) {
  // 20480 / 1024 gives the 20.0 KiB, and the rate of 56.4 is shown without its fraction. The name
  // gives way to the figures when space is short, and keeps its end, where the file's own name is.
  std::string s = imp::Progress::followLine("/var/log/nginx/access.log", 1234, 56.4,
                                            20480, 60);
  EXPECT_LE(s.size(), 60u);
  EXPECT_NE(s.find("1234 lines  56 lines/s  lag 20.0 KiB"), std::string::npos) << s;
  EXPECT_EQ(s.find("..."), 0u) << s;  // the name cut from the left
}

// ---- reading logs ------------------------------------------------------

class LogReading : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.ok());
    dir = folder.path();
  }
  std::string write(const std::string &name, const std::string &text) {
    std::string p = dir + "/" + name;
    testfiles::writeFile(p, text);
    return p;
  }
  std::string writeGz(const std::string &name, const std::string &text) {
    std::string p = dir + "/" + name;
    gzFile g = gzopen(p.c_str(), "wb");
    gzwrite(g, text.data(), (unsigned)text.size());
    // Closing writes out what zlib still holds and the end of the stream; before that the file
    // would read as a log cut short.
    gzclose(g);
    return p;
  }
  // Reads on from where the source stands and stops at the first status other than Line, so an
  // error ends the list just as the log's end does. Tests about errors call next() themselves.
  std::vector<std::string> lines(imp::LineSource &s) {
    std::vector<std::string> out;
    std::string_view l;
    while (s.next(&l) == imp::LineSource::Status::Line) out.emplace_back(l);
    return out;
  }
  testfiles::TempDir folder{"/tmp/import-src-"};
  std::string dir;
};

TEST_F(LogReading, PlainFileLeavesAnUnfinishedLastLine) {
  std::string p = write("a.log", "one\ntwo\nthr");
  imp::LineSource s;
  std::string error;
  ASSERT_TRUE(s.open(p, &error)) << error;
  std::string_view first;
  // Peeking does not use the line up: "one" is handed out again by the reading that follows.
  ASSERT_EQ(s.peekFirst(&first), imp::LineSource::Status::Line);
  EXPECT_EQ(first, "one");
  EXPECT_EQ(lines(s), (std::vector<std::string>{"one", "two"}));
  // 8 is the offset just past the newline of "two", so reading can resume there once "thr" is
  // complete. The last length of 4 includes the newline, while the hash is over the 3 characters
  // without it.
  EXPECT_EQ(s.position(), 8u);
  EXPECT_EQ(s.lastLength(), 4u);
  EXPECT_EQ(s.lastHash(), imp::hashBytes("two", 3));
  EXPECT_FALSE(s.compressed());
}

TEST_F(LogReading, CompressedLogReadsLikeThePlainOne) {
  std::string text;
  for (int i = 0; i < 50000; i++) text += "line number " + std::to_string(i) + "\n";
  text += "last without newline";
  std::string p = writeGz("a.log.gz", text);
  imp::LineSource s;
  std::string error;
  ASSERT_TRUE(s.open(p, &error)) << error;
  EXPECT_TRUE(s.compressed());
  std::vector<std::string> got = lines(s);
  ASSERT_EQ(got.size(), 50001u);
  EXPECT_EQ(got[49999], "line number 49999");
  EXPECT_EQ(got.back(), "last without newline");  // a finished stream
  EXPECT_EQ(s.position(), text.size());

  // Positioned by reading on.
  imp::LineSource again;
  ASSERT_TRUE(again.open(p, &error));
  // Offsets in a compressed log are those of the unpacked text, like position() above, not of the
  // file on disk.
  ASSERT_TRUE(again.skipTo(text.find("line number 40000")));
  std::string_view l;
  ASSERT_EQ(again.next(&l), imp::LineSource::Status::Line);
  EXPECT_EQ(l, "line number 40000");
  imp::LineSource beyond;
  ASSERT_TRUE(beyond.open(p, &error));
  EXPECT_FALSE(beyond.skipTo(text.size() + 1));
}

TEST_F(LogReading, DamagedCompressedLogIsAnError) {
  std::string text(200000, 'x');
  std::string p = writeGz("b.log.gz", text);
  // Cut the compressed file short.
  ASSERT_EQ(truncate(p.c_str(), 200), 0);
  imp::LineSource s;
  std::string error;
  // Opening still succeeds, as the start of the file is intact; the damage shows only when reading
  // reaches the cut. It must then end in Error, or the log would pass for one read to its end.
  ASSERT_TRUE(s.open(p, &error));
  std::string_view l;
  imp::LineSource::Status st;
  while ((st = s.next(&l)) == imp::LineSource::Status::Line) {}
  EXPECT_EQ(st, imp::LineSource::Status::Error);
  EXPECT_FALSE(s.error().empty());
}

TEST_F(LogReading, SeekingAPlainFile) {
  std::string p = write("c.log", "aaa\nbbb\nccc\n");
  imp::LineSource s;
  std::string error;
  ASSERT_TRUE(s.open(p, &error));
  ASSERT_TRUE(s.skipTo(4));
  EXPECT_EQ(lines(s), (std::vector<std::string>{"bbb", "ccc"}));
  imp::LineSource t;
  ASSERT_TRUE(t.open(p, &error));
  // The file has 12 bytes, so 13 lies beyond its end and is refused, which tells a caller that a
  // remembered position no longer fits the file.
  EXPECT_FALSE(t.skipTo(13));
  EXPECT_FALSE(t.open(dir + "/missing.log", &error));
  EXPECT_NE(error.find("missing.log"), std::string::npos);
}

TEST_F(LogReading, OverlongLineIsHandedOutCut) {
  std::string longLine(imp::LineSource::kMaxLine + 100, 'y');
  std::string p = write("d.log", "a\n" + longLine + "\nb\n");
  imp::LineSource s;
  std::string error;
  ASSERT_TRUE(s.open(p, &error));
  std::string_view l;
  bool cut = false;
  ASSERT_EQ(s.next(&l, &cut), imp::LineSource::Status::Line);
  EXPECT_FALSE(cut);
  ASSERT_EQ(s.next(&l, &cut), imp::LineSource::Status::Line);
  EXPECT_TRUE(cut);
  // What exceeds kMaxLine is dropped and not handed out as a line of its own: the next line is
  // "b".
  EXPECT_EQ(l.size(), imp::LineSource::kMaxLine);
  ASSERT_EQ(s.next(&l, &cut), imp::LineSource::Status::Line);
  EXPECT_EQ(l, "b");
  // The position counts the bytes in the file, the dropped ones included: 2 for "a" and its
  // newline, the long line and its newline, and 2 for "b". Counting the cut length instead would
  // leave it 100 bytes short.
  EXPECT_EQ(s.position(), 2 + longLine.size() + 1 + 2);
}

} // namespace
