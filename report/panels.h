// panels.h - the panels of a report, each computed as data: its rows of
// texts and figures, their totals and, for a closed range, the figures of
// the previous range of the same length.  The writers (panelout.h) and any
// other program (a web front end) take the same data from the same
// functions.
//
// The panels, in the order of panelTable():
//   visits          the most visited URLs (the classic report)
//   urls            the same URLs with requests, bytes, 404s, 5xx, visitors
//   daily           per day requests, visits, bytes and unique visitors
//   not-found       the URLs most answered 404
//   errors          the URLs most answered 5xx
//   statuses        each status class and code
//   methods         each method
//   referrers       referring sites, search engines marked
//   referring-urls  referring URLs (without their queries)
//   browsers, systems, devices   people's user agents (uap-core)
//   crawlers        crawlers' user agents
//   hours           per hour of the day (the log's offset, or UTC)
//
// A range is read from the month tables for its whole months and the day
// tables for the days at either end, so a year takes about twelve rows per
// item.  Unique visitors are estimates (sketch.h), within 2% of the true
// count: of a range, the merged sketches of its months and end days; of a
// URL, of the months the range touches (the URL sketches are monthly).
//
// Databases imported before the panels existed keep their visits; the
// panels begin with the first import that made them, and a range that
// reaches back before it says so in the panel's note.
#ifndef REPORT_PANELS_H
#define REPORT_PANELS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "period.h"
#include "query.h"

namespace report {

struct PanelQuery {
  bool ranged = false;  // of period, else of all time
  Period period;
  long top = 10;        // rows of a ranked panel; 0 for every row
  bool utcHours = false;  // hours: UTC rather than the log's own offset
  bool compare = false;   // also the previous range of the same length
};

struct PanelRow {
  std::vector<std::string> texts;  // one per text column
  std::vector<int64_t> values;     // one per value column
  std::vector<int64_t> previous;   // the same in the previous range (when compared)
};

struct PanelData {
  std::string name, title;
  std::vector<std::string> textColumns, valueColumns;
  std::vector<PanelRow> rows;
  std::vector<int64_t> totals;          // per value column, of every row (not only those shown)
  bool compared = false;
  Period previousPeriod;
  std::vector<int64_t> previousTotals;  // when compared
  std::string note;                     // what the reader should know, or ""
};

// What a panel function gives for one range.
struct PanelFigures {
  struct Item {
    std::string key;  // rows of two ranges with the same key compare
    PanelRow row;
  };
  std::vector<Item> items;  // in the order shown
  std::vector<int64_t> totals;
};

// A panel's function: its figures over period; with only, the figures of
// those keys alone (the previous range of the rows shown), unranked.
using PanelFunction = bool (*)(Database &db, const PanelQuery &q, const Period &period,
                               const std::vector<std::string> *only, PanelFigures *out,
                               std::string *error);

struct PanelKind {
  const char *name;
  const char *title;
  std::vector<const char *> textColumns, valueColumns;
  PanelFunction compute;
  bool byDay;  // rows are days: a row compares with the day as far back as the range is long
};

// Every panel, in the order of --panels all.
const std::vector<PanelKind> &panelTable();
// The panel of that name, or null.
const PanelKind *findPanel(const std::string &name);

// Computes a panel: its rows over q's range, its totals, its note and,
// with q.compare, the previous range's figures.
bool computePanel(Database &db, const PanelQuery &q, const PanelKind &kind, PanelData *out,
                  std::string *error);

// The range of the same length just before p.
Period previousRange(const Period &p);

} // namespace report

#endif // REPORT_PANELS_H
