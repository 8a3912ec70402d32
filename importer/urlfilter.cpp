// urlfilter.cpp - see urlfilter.h.
#include "urlfilter.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace imp {

// Decides which log requests count as page views and builds the URL each one counts for.
// RequestFilter::judge runs its checks in a fixed order and stops at the first that fails;
// buildUrl comes in the middle, so the length and exclude checks see the finished, normalised URL.
// The list parsers and normalizeSite turn option text into the forms judge and buildUrl expect:
// number ranges, upper-case methods, a site without a trailing slash. normalizeUrl applies the
// same path and query rules to a URL that is already whole.
const char *const kCrawlerWords[] = {
    "bot",        "crawl",     "spider",  "slurp",   "archiver",
    "facebookexternalhit",     "mediapartners",      "bingpreview",
    "yandex",     "baiduspider", "duckduckgo", "semrush", "ahrefs",
    "petalbot",   "curl/",     "wget/",   "python-requests", "go-http-client",
    "headlesschrome", "feedfetcher", "pingdom", "uptimerobot", nullptr};

namespace {

// Only hay is folded, so needle must be lower case and not empty: a capital in a crawler word
// would never match.
bool containsFolded(std::string_view hay, const char *needle) {
  size_t n = strlen(needle);
  // Without this a needle longer than hay would have no place to start; below, i + n <= hay.size()
  // keeps each hay[i + k] in range.
  if (n > hay.size()) return false;
  char first = needle[0];
  for (size_t i = 0; i + n <= hay.size(); i++) {
    if (tolower((unsigned char)hay[i]) != first) continue;
    size_t k = 1;
    while (k < n && tolower((unsigned char)hay[i + k]) == needle[k]) k++;
    if (k == n) return true;
  }
  return false;
}

bool startsFolded(std::string_view s, const char *prefix) {
  size_t n = strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower((unsigned char)s[i]) != prefix[i]) return false;
  return true;
}

// Unlike tolower this ignores the locale, so the bytes of UTF-8 text pass through unchanged.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + ('a' - 'A')) : c; }

void appendLower(std::string *out, std::string_view s) {
  for (char c : s) out->push_back(asciiLower(c));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(unsigned char c) {
  return isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// The scheme and host of a request logged with the server's name: the
// scheme from the server's port (443 https, 80 http, another port kept
// in the URL), else that of the site, else http.
void appendServer(std::string *url, const LogRecord &rec, const std::string &site) {
  std::string_view port = rec.port;
  // Without a port the site decides; an empty site compares unequal, which gives http.
  bool https = port.empty() || port == "-" ? site.compare(0, 8, "https://") == 0
                                           : port == "443";
  *url = https ? "https://" : "http://";
  appendLower(url, rec.vhost);
  if (!port.empty() && port != "-" && port != "80" && port != "443") {
    url->push_back(':');
    url->append(port.data(), port.size());
  }
}

} // namespace

void appendNormalized(std::string *out, std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t i = 0;
  while (i < s.size()) {
    // The bytes up to the next escape or blank go as they are, at once.
    size_t j = i;
    while (j < s.size() && s[j] != '%' && s[j] != ' ') j++;
    out->append(s.data() + i, j - i);
    if (j == s.size()) break;
    i = j;
    if (s[i] == ' ') {
      out->append("%20");
      i++;
      continue;
    }
    // Both digits must lie inside s, so a cut-off "%4" at the end is no escape. lo is also -1 when
    // hi is, so one test below covers both digits.
    int hi = i + 2 < s.size() ? hexDigit(s[i + 1]) : -1;
    int lo = hi >= 0 ? hexDigit(s[i + 2]) : -1;
    if (lo < 0) {
      out->push_back('%');  // no escape: stays as it is
      i++;
      continue;
    }
    // "%7e" gives 7 * 16 + 14 = 126, '~', and is written as that character; "%2f" gives 47, '/',
    // and is written as "%2F".
    unsigned char byte = (unsigned char)(hi * 16 + lo);
    if (unreserved(byte)) {
      out->push_back((char)byte);
    } else {
      out->push_back('%');
      out->push_back(kHex[hi]);
      out->push_back(kHex[lo]);
    }
    // Goes past the whole escape, so its result is not read again: "%2541" stays "%2541" and does
    // not turn into "A".
    i += 3;
  }
}

bool isCrawler(std::string_view agent) {
  // The null pointer that ends kCrawlerWords stops the loop, so new words go before it.
  for (const char *const *w = kCrawlerWords; *w; w++)
    if (containsFolded(agent, *w)) return true;
  return false;
}

const char *verdictText(Verdict v) {
  switch (v) {
  case Verdict::Counted: return "counted";
  case Verdict::Status: return "status not counted";
  case Verdict::Method: return "method not counted";
  case Verdict::Crawler: return "crawler";
  case Verdict::Excluded: return "excluded";
  case Verdict::Time: return "outside --since/--until";
  case Verdict::NoHost: return "no host for the URL";
  case Verdict::BadUrl: return "bad URL";
  case Verdict::TooLong: return "URL too long";
  }
  // Reached only by a value outside the enum; a new Verdict needs its own case above.
  return "?";
}

// On false, *out may still hold the ranges read before the bad item.
bool parseStatusList(const std::string &text,
                     std::vector<std::pair<int, int>> *out) {
  out->clear();
  if (text == "all") {
    out->push_back({0, 999});
    return true;
  }
  size_t start = 0;
  // <= rather than < lets the empty item after a trailing comma be seen, and number() then refuses
  // it; empty text fails the same way.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos
                                              ? std::string::npos
                                              : comma - start);
    if (item.size() == 3 && isdigit((unsigned char)item[0]) &&
        (item[1] == 'x' || item[1] == 'X') && (item[2] == 'x' || item[2] == 'X')) {
      // "2xx" gives c = 200 and the range 200 to 299.
      int c = (item[0] - '0') * 100;
      out->push_back({c, c + 99});
    } else {
      size_t dash = item.find('-');
      std::string a = item.substr(0, dash);
      // A single status becomes a range of one, "304" giving {304, 304}. In "200-300-400" the
      // second part is "300-400", too long for number().
      std::string b = dash == std::string::npos ? a : item.substr(dash + 1);
      auto number = [](const std::string &s, int *v) {
        if (s.empty() || s.size() > 3) return false;
        for (char c : s)
          if (!isdigit((unsigned char)c)) return false;
        *v = atoi(s.c_str());
        return true;
      };
      int lo, hi;
      if (!number(a, &lo) || !number(b, &hi) || lo > hi) return false;
      out->push_back({lo, hi});
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !out->empty();
}

// The empty list left by "all" is what judge takes as every method. An empty item, as in
// "GET,,HEAD", fails the whole list.
bool parseMethodList(const std::string &text, std::vector<std::string> *out) {
  out->clear();
  if (text == "all") return true;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos
                                              ? std::string::npos
                                              : comma - start);
    if (item.empty()) return false;
    for (char &c : item) {
      if (!isalpha((unsigned char)c) && c != '-' && c != '_') return false;
      c = (char)toupper((unsigned char)c);
    }
    out->push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool normalizeSite(const std::string &text, std::string *out) {
  size_t sep = text.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = text.substr(0, sep);
  for (char &c : scheme) c = (char)tolower((unsigned char)c);
  if (scheme != "http" && scheme != "https") return false;
  std::string host = text.substr(sep + 3);
  // buildUrl puts a path that starts with '/' straight after the site, so the slash must go. Only
  // one is removed; any other fails the character check below, which also keeps out a site with a
  // path.
  if (!host.empty() && host.back() == '/') host.pop_back();
  if (host.empty()) return false;
  for (char c : host)
    if (!isalnum((unsigned char)c) && c != '.' && c != '-' && c != ':' &&
        c != '[' && c != ']' && c != '_')
      return false;
  std::string lower;
  appendLower(&lower, host);
  *out = scheme + "://" + lower;
  return true;
}

std::string normalizeUrl(std::string_view url) {
  size_t sep = url.find("://");
  // The search starts after "://" so that its slashes aren't taken for the path. Text without a
  // scheme is normalised from its first byte; a URL with a host but no path is returned as it is.
  size_t path = sep == std::string_view::npos ? 0 : url.find('/', sep + 3);
  if (path == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, path));
  appendNormalized(&out, url.substr(path));
  return out;
}

std::string urlKey(std::string_view url) {
  std::string k;
  k.reserve(url.size());
  appendLower(&k, url);
  return k;
}

// *url is usable only when the result is Counted; with BadUrl it can hold a half-built or refused
// URL.
Verdict buildUrl(const LogRecord &rec, const std::string &site,
                 bool stripQuery, std::string *url) {
  std::string_view t = rec.target;
  url->clear();
  std::string_view rest;
  if (startsFolded(t, "http://") || startsFolded(t, "https://")) {
    size_t sep = t.find("://") + 3;
    size_t slash = t.find('/', sep);
    std::string_view hostPart =
        t.substr(sep, slash == std::string_view::npos ? std::string_view::npos
                                                      : slash - sep);
    if (hostPart.empty()) return Verdict::BadUrl;
    appendLower(url, t.substr(0, sep));
    appendLower(url, hostPart);
    rest = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  } else if (!t.empty() && t[0] == '/') {
    if (!rec.vhost.empty() && rec.vhost != "-") {
      appendServer(url, rec, site);
    } else if (!site.empty()) {
      *url = site;
    } else {
      return Verdict::NoHost;
    }
    rest = t;
  } else {
    // Targets such as "*" or "host:443" end here.
    return Verdict::BadUrl;
  }
  // The fragment is cut before the query is looked for, so a '?' behind '#' is never taken for a
  // query: "/a#b?c" becomes "/a".
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (stripQuery) {
    size_t q = rest.find('?');
    if (q != std::string_view::npos) rest = rest.substr(0, q);
  }
  appendNormalized(url, rest);
  // Some log formats keep the query in a field of its own, with or without the leading '?';
  // exactly one is written either way.
  if (!stripQuery && rec.hasQueryField && !rec.query.empty()) {
    std::string_view q = rec.query;
    if (q[0] != '?') url->push_back('?');
    appendNormalized(url, q);
  }
  // Checks the finished URL, host included. An escaped control character such as %0A is still
  // three printable characters here and passes. The unsigned type keeps bytes from 0x80 up from
  // comparing as negative.
  for (unsigned char c : *url)
    if (c < 0x20 || c == 0x7f) return Verdict::BadUrl;
  return Verdict::Counted;
}

RequestFilter::RequestFilter(FilterOptions options)
    : options_(std::move(options)) {}

RequestFilter::~RequestFilter() {
  // regfree releases what regcomp allocated inside each regex_t; the unique_ptr frees only the
  // struct itself.
  for (auto &r : excludes_) regfree(r.get());
}

bool RequestFilter::addExclude(const std::string &regex, std::string *error) {
  auto r = std::make_unique<regex_t>();
  // REG_NOSUB fits because judge asks only whether there is a match. Letter case counts, and an
  // expression without anchors matches anywhere in the URL.
  int rc = regcomp(r.get(), regex.c_str(), REG_EXTENDED | REG_NOSUB);
  if (rc != 0) {
    char msg[200];
    regerror(rc, r.get(), msg, sizeof msg);
    *error = msg;
    // An expression that failed to compile is not kept, so the destructor never calls regfree on
    // it.
    return false;
  }
  excludes_.push_back(std::move(r));
  return true;
}

// When the status, method, time or crawler check fails, *url is left untouched, since buildUrl has
// not run yet.
Verdict RequestFilter::judge(const LogRecord &rec, std::string *url) const {
  // An empty range list therefore counts nothing, whereas an empty method list counts everything.
  bool statusOk = false;
  for (const auto &r : options_.statusRanges)
    if (rec.status >= r.first && rec.status <= r.second) statusOk = true;
  if (!statusOk) return Verdict::Status;
  if (!options_.methods.empty()) {
    bool methodOk = false;
    for (const std::string &m : options_.methods)
      if (rec.method.size() == m.size() &&
          strncasecmp(rec.method.data(), m.data(), m.size()) == 0)
        methodOk = true;
    if (!methodOk) return Verdict::Method;
  }
  if ((options_.haveSince && rec.time < options_.since) ||
      (options_.haveUntil && rec.time > options_.until))
    return Verdict::Time;
  if (options_.ignoreCrawlers && isCrawler(rec.agent)) return Verdict::Crawler;
  Verdict v = buildUrl(rec, options_.site, options_.stripQuery, url);
  if (v != Verdict::Counted) return v;
  // Measured in bytes after normalising, so a raw blank takes three and a decoded escape one.
  if (url->size() > options_.maxUrlLength) return Verdict::TooLong;
  for (const auto &r : excludes_)
    if (regexec(r.get(), url->c_str(), 0, nullptr, 0) == 0)
      return Verdict::Excluded;
  return Verdict::Counted;
}

} // namespace imp
