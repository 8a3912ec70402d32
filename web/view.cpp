// view.cpp - see view.h.
#include "view.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "period.h"

namespace web {

// Turns request parameters into a checked View, and derives from a View the range before it and a
// cache key. parseView resets the View, reads the range first, then the other options, and stops
// at the first bad value with a message in *error. The order of this array fixes the bits of
// View::statuses: "2xx" is bit 1, "5xx" is bit 8.
const char *const kStatusClasses[4] = {"2xx", "3xx", "4xx", "5xx"};

namespace {

const char *const kParameters[] = {"since", "until", "during", "last",     "match",
                                   "site",  "top",   "compare", "status", "crawlers"};

// Matches exact lower-case words; on false *value keeps what it had.
bool flag(const char *text, bool *value) {
  if (strcmp(text, "1") == 0 || strcmp(text, "true") == 0 || strcmp(text, "yes") == 0) {
    *value = true;
    return true;
  }
  if (strcmp(text, "0") == 0 || strcmp(text, "false") == 0 || strcmp(text, "no") == 0) {
    *value = false;
    return true;
  }
  return false;
}

// "2xx,4xx" into bits; "" or "all" for every class.
bool statusList(const std::string &text, unsigned *bits) {
  *bits = 0;
  if (text.empty() || text == "all") return true;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(',', start);
    std::string word = text.substr(start, end == std::string::npos ? end : end - start);
    unsigned bit = 0;
    for (unsigned i = 0; i < 4; i++)
      if (word == kStatusClasses[i]) bit = 1u << i;
    // An empty word matches no class, so "2xx," is refused, as is "all" inside a list. "2xx,4xx"
    // gives 1 | 4 = 5.
    if (bit == 0) return false;
    *bits |= bit;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // All four bits (1 + 2 + 4 + 8) mean the same as no filter, so both get one form and one
  // viewKey.
  if (*bits == 15) *bits = 0;
  return true;
}

} // namespace

bool knownParameter(const char *name) {
  for (const char *p : kParameters)
    if (strcmp(p, name) == 0) return true;
  return false;
}

// On false *view may be partly filled, so callers must not use it.
bool parseView(const Lookup &arg, int64_t today, View *view, std::string *error) {
  *view = View();
  auto text = [&](const char *name) {
    const char *v = arg(name);
    return std::string(v ? v : "");
  };
  report::Query &q = view->query;
  report::Range range;
  if (!report::readRange({text("since"), text("until"), text("during"), text("last")}, today,
                         "", &range, error))
    return false;
  q.ranged = range.ranged;
  q.period = range.period;
  view->since = range.since;
  view->until = range.until;

  if (const char *m = arg("match")) {
    // An empty match counts as none, while an empty top, compare or crawlers is an error.
    if (*m) {
      q.matched = true;
      q.pattern = m;
    }
  }
  q.site = text("site");
  if (!q.site.empty() && (q.site.find("://") == std::string::npos ||
                          q.site.find_first_of("%_\\") != std::string::npos)) {
    *error = "site takes a site as scheme://host, not '" + q.site + "'";
    return false;
  }
  if (const char *t = arg("top")) {
    char *end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so a stale value
    // would refuse a good number.
    errno = 0;
    long n = strtol(t, &end, 10);
    if (errno || end == t || *end || n < 1 || n > kMaxTop) {
      *error = "top takes a number from 1 to " + std::to_string(kMaxTop) + ", not '" +
               std::string(t) + "'";
      return false;
    }
    q.top = n;
  }
  if (const char *c = arg("compare")) {
    if (!flag(c, &view->compare)) {
      *error = std::string("compare takes 1 or 0, not '") + c + "'";
      return false;
    }
  }
  // Needs both the range and compare read first.
  if (view->compare && (view->since.empty() || view->until.empty())) {
    *error = "compare needs a range with both ends";
    return false;
  }
  if (!statusList(text("status"), &view->statuses)) {
    *error = "status takes a list of 2xx, 3xx, 4xx and 5xx, not '" + text("status") + "'";
    return false;
  }
  if (const char *c = arg("crawlers")) {
    if (!flag(c, &view->crawlers)) {
      *error = std::string("crawlers takes 1 or 0, not '") + c + "'";
      return false;
    }
  }
  return true;
}

bool previousView(const View &view, View *previous) {
  if (!view.query.ranged || view.since.empty() || view.until.empty()) return false;
  *previous = view;
  // Both ends count, hence the + 1: days 10 to 16 make 7, so the previous range is 3 to 9.
  int64_t length = view.query.period.last - view.query.period.first + 1;
  previous->query.period.last = view.query.period.first - 1;
  previous->query.period.first = view.query.period.first - length;
  previous->since = urlstat::formatDay(previous->query.period.first);
  previous->until = urlstat::formatDay(previous->query.period.last);
  previous->compare = false;
  return true;
}

std::string viewKey(const View &v) {
  const report::Query &q = v.query;
  std::string key = q.ranged ? std::to_string(q.period.first) + ".." +
                                   std::to_string(q.period.last)
                             : "all";
  // The site carries its length, so a "|" inside it cannot pass for the separator; the free-form
  // pattern comes last, and "m" marks that there is one.
  key += "|" + v.since + "|" + v.until + "|" + std::to_string(q.top) + "|" +
         (v.compare ? "c" : "") + "|" + std::to_string(v.statuses) + "|" +
         (v.crawlers ? "k" : "") + "|" + std::to_string(q.site.size()) + ":" + q.site + "|" +
         (q.matched ? "m" + q.pattern : "");
  return key;
}

} // namespace web
