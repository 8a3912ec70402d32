// urlfilter.h - which requests count, and the URL each one counts for.
//
// The URL kept in url_name: a request whose target is already a whole URL
// ("http://host/path", as Squid and proxies log it) keeps it; otherwise
// the site (the server's name from %v, or --site) is put before the path.
// With %v the scheme is the server port's (%p: 443 https, 80 http, any
// other port kept in the URL as http://host:port), or --site's when the
// format has no port, or http.  The fragment never counts; the query
// string does unless --strip-query is given.  The scheme and host are
// written in lower case, the path and query normalised (appendNormalized).
//
// By default only successful page views count: status 2xx or 304, method
// GET or HEAD.  --status and --methods change those sets; --ignore-crawlers
// passes over requests whose user agent names a crawler (kCrawlerWords);
// --exclude passes over URLs that match a POSIX extended regular
// expression; --since and --until bound the time of the visit (both
// inclusive).
#ifndef IMPORTER_URLFILTER_H
#define IMPORTER_URLFILTER_H

#include <regex.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logparse.h"
#include "schema.h"

namespace imp {

// Words that mark a crawler's user agent, matched as parts of it without
// regard to letter case.
extern const char *const kCrawlerWords[];
bool isCrawler(std::string_view agent);

// Why a parsed request does not count.
enum class Verdict {
  Counted,
  Status,    // status outside the counted set
  Method,    // method outside the counted set
  Crawler,   // user agent of a crawler (--ignore-crawlers)
  Excluded,  // URL matched --exclude
  Time,      // outside --since / --until
  NoHost,    // no site to put before the path
  BadUrl,    // target is neither a path nor a URL
  TooLong,   // longer than url_name can hold
};
const char *verdictText(Verdict v);

struct FilterOptions {
  // Status classes and single statuses that count: "2xx,304" by default.
  std::vector<std::pair<int, int>> statusRanges{{200, 299}, {304, 304}};
  // Methods that count, upper case; empty counts every method.
  std::vector<std::string> methods{"GET", "HEAD"};
  bool ignoreCrawlers = false;
  bool stripQuery = false;
  bool haveSince = false, haveUntil = false;
  Epoch since = 0, until = 0;
  // "http://www.example.com" or "" (no --site).
  std::string site;
  size_t maxUrlLength = urlstat::schema::kUrlNameLength;
};

// Reads a --status list: "2xx,304", "200-399", "all".
bool parseStatusList(const std::string &text,
                     std::vector<std::pair<int, int>> *out);
// Reads a --methods list: "GET,HEAD,POST" or "all" (empty result).
bool parseMethodList(const std::string &text, std::vector<std::string> *out);
// Checks and normalizes a --site value: a scheme "http" or "https", "://",
// a host and at most a trailing slash ("http://www.example.com").
bool normalizeSite(const std::string &text, std::string *out);

class RequestFilter {
 public:
  explicit RequestFilter(FilterOptions options);
  ~RequestFilter();
  RequestFilter(const RequestFilter &) = delete;
  RequestFilter &operator=(const RequestFilter &) = delete;

  // Adds an --exclude expression.  False with the reason in *error.
  bool addExclude(const std::string &regex, std::string *error);

  // Decides on rec; when it counts, *url is its URL.
  Verdict judge(const LogRecord &rec, std::string *url) const;

  const FilterOptions &options() const { return options_; }

 private:
  FilterOptions options_;
  std::vector<std::unique_ptr<regex_t>> excludes_;
};

// The URL of a request, or false with the verdict that it can't have one.
// site is used when the target is a path and vhost is empty or "-".
Verdict buildUrl(const LogRecord &rec, const std::string &site,
                 bool stripQuery, std::string *url);

// Appends part (a URL's path and query) to out normalised as RFC 3986
// section 6.2.2 says: a percent-escape of an unreserved character (letter,
// digit, '-', '.', '_', '~') becomes that character, the others have
// their hex digits in upper case; a reserved character's escape (%2F)
// stays one.  A raw blank, as a server logs a path asked for with one,
// becomes %20.
void appendNormalized(std::string *out, std::string_view part);
// url with its path and query normalised so.
std::string normalizeUrl(std::string_view url);

// url with ASCII letters in lower case: how the console tells URLs apart.
std::string urlKey(std::string_view url);

} // namespace imp

#endif // IMPORTER_URLFILTER_H
