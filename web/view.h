// view.h - what a dashboard shows: the range, site, pattern, status classes
// and crawler choice of a request, read from its query parameters with the
// names and forms of urlstat-report's options (since, until, during, last,
// match, site, top), plus compare, status and crawlers.
//
// Pure code: no I/O, no clock (the caller passes today).
#ifndef WEB_VIEW_H
#define WEB_VIEW_H

#include <stdint.h>

#include <functional>
#include <string>

#include "query.h"

namespace web {

struct View {
  report::Query query;       // range (query.ranged, query.period), match, site, top
  std::string since, until;  // the range's ends as the report's heading has
                             // them: "YYYY-MM-DD", "" for an open end
  bool compare = false;      // with the range of the same length just before
  unsigned statuses = 0;     // bits of kStatusClasses asked for; 0: every class
  bool crawlers = true;      // requests of crawlers counted
  std::string database;      // the database's name, as the report heads it
                             // (the server's setting, never the request's)
};

// The status classes a view may name, in bit order.
extern const char *const kStatusClasses[4];  // "2xx", "3xx", "4xx", "5xx"

// The most rows a panel lists through the API.
const long kMaxTop = 1000;

// A parameter's value, or null when the request has none.
using Lookup = std::function<const char *(const char *name)>;
// The parameter names parseView reads; a request with any other is refused.
bool knownParameter(const char *name);

// Reads a view; false with the reason in *error ("last: ..." as the
// report says it, "compare needs a range with both ends").
bool parseView(const Lookup &arg, int64_t today, View *view, std::string *error);

// The range of the same length that ends the day before view's begins,
// with everything else of view; false when view has no closed range.
bool previousView(const View &view, View *previous);

// The view as one text, equal for equal views: a cache key.
std::string viewKey(const View &view);

} // namespace web

#endif // WEB_VIEW_H
