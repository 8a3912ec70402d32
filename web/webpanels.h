// webpanels.h - the dashboard's panels: one entry each, its name (the API's
// /api/panel/NAME) and the function that makes its JSON from the report's
// own code (report/query.h) for a view.
//
// Each function runs on the one thread that holds the database connection
// (source.h), so it may use the Database as urlstat-report does.  What a
// panel's JSON holds is documented with its entry in webpanels.cpp and in
// docs/web.md.
#ifndef WEB_WEBPANELS_H
#define WEB_WEBPANELS_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "query.h"
#include "view.h"

namespace web {

// Makes the panel's JSON (one object) for view into *json; false with the
// reason in *error.
using PanelFn = std::function<bool(report::Database &db, const View &view, std::string *json,
                                   std::string *error)>;

// What of a view a panel's numbers follow besides its range.
enum PanelFilter : unsigned {
  kFollowsSite = 1,      // the view's site and pattern
  kFollowsStatus = 2,    // the view's status classes
  kFollowsCrawlers = 4,  // whether crawlers count
};

struct Panel {
  std::string name;
  std::string title;
  PanelFn make;
  unsigned filters;  // PanelFilter bits
};

// Every panel, in the order the page shows them.
const std::vector<Panel> &panels();

// The panel of that name, or null.
const Panel *findPanel(std::string_view name);

} // namespace web

#endif // WEB_WEBPANELS_H
