// webpanels.cpp - see webpanels.h.
#include "webpanels.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

#include "output.h"
#include "panelout.h"
#include "panels.h"
#include "period.h"

namespace web {

namespace {

std::string number(int64_t n) { return std::to_string(n); }

std::string orNull(const std::string &text) {
  return text.empty() ? "null" : report::jsonString(text);
}

// What write puts in a FILE, as one text without its line ends.
bool writtenAs(const std::function<bool(FILE *)> &write, std::string *text, std::string *error) {
  char *bytes = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&bytes, &size);
  if (out == nullptr) {
    *error = "out of memory";
    return false;
  }
  bool ok = write(out);
  fclose(out);
  if (ok) {
    text->reserve(size);
    for (size_t i = 0; i < size; i++)
      if (bytes[i] != '\n') text->push_back(bytes[i]);
  } else {
    *error = "out of memory";
  }
  free(bytes);
  return ok;
}

// The report's own JSON (urlstat-report --format json) for rows.
bool reportJson(const View &view, const std::vector<report::Entry> &rows, int64_t total,
                std::string *json, std::string *error) {
  report::Heading h;
  h.database = view.database;
  h.ranged = view.query.ranged;
  h.since = view.since;
  h.until = view.until;
  h.matched = view.query.matched;
  h.pattern = view.query.pattern;
  h.site = view.query.site;
  h.top = view.query.top;
  h.total = total;
  // No time of making: a panel's JSON changes only when its numbers do.
  return writtenAs(
      [&](FILE *out) { return report::writeReport(out, report::Format::Json, h, rows, 0); }, json,
      error);
}

// "visits": the most visited URLs, as urlstat-report lists them.
//   {"panel": "visits", "report": <urlstat-report's JSON>,
//    "previous": null | {"since", "until", "total_visits",
//                        "visits": [the previous range's visits of each row's URL]}}
bool visitsPanel(report::Database &db, const View &view, std::string *json,
                 std::string *error) {
  std::vector<report::Entry> rows;
  int64_t total = 0;
  std::string reportText;
  if (!db.run(view.query, &rows, &total, error) ||
      !reportJson(view, rows, total, &reportText, error))
    return false;
  std::vector<std::string> names;
  for (const report::Entry &e : rows) names.push_back(e.url);
  *json = "{\"panel\": \"visits\", \"report\": " + reportText + ", \"previous\": ";
  View before;
  if (!view.compare || !previousView(view, &before)) {
    *json += "null}";
    return true;
  }
  report::Query totalOnly = before.query;
  totalOnly.top = 1;
  int64_t beforeTotal = 0;
  std::vector<int64_t> visits;
  if (!db.run(totalOnly, &rows, &beforeTotal, error) ||
      !db.visitsOf(before.query, names, &visits, error))
    return false;
  *json += "{\"since\": " + orNull(before.since) + ", \"until\": " + orNull(before.until) +
           ", \"total_visits\": " + number(beforeTotal) + ", \"visits\": [";
  for (size_t i = 0; i < visits.size(); i++) *json += (i ? ", " : "") + number(visits[i]);
  *json += "]}}";
  return true;
}

std::string dayList(const std::vector<report::DayCount> &days) {
  std::string out = "[";
  for (size_t i = 0; i < days.size(); i++)
    out += (i ? ", [\"" : "[\"") + urlstat::formatDay(days[i].day) + "\", " +
           number(days[i].visits) + "]";
  return out + "]";
}

// "visits-per-day": the visits of each day of the range (of the site and
// pattern), the chart's series; days without visits left out.
//   {"panel": "visits-per-day", "since", "until", "days": [["YYYY-MM-DD", visits], ...],
//    "previous": null | {"since", "until", "days": [...]}}
bool visitsPerDayPanel(report::Database &db, const View &view, std::string *json,
                std::string *error) {
  std::vector<report::DayCount> days;
  if (!db.daily(view.query, &days, error)) return false;
  *json = "{\"panel\": \"visits-per-day\", \"since\": " + orNull(view.since) +
          ", \"until\": " + orNull(view.until) + ", \"days\": " + dayList(days) +
          ", \"previous\": ";
  View before;
  if (!view.compare || !previousView(view, &before)) {
    *json += "null}";
    return true;
  }
  if (!db.daily(before.query, &days, error)) return false;
  *json += "{\"since\": " + orNull(before.since) + ", \"until\": " + orNull(before.until) +
           ", \"days\": " + dayList(days) + "}}";
  return true;
}

// A panel of the report (report/panels.h), as urlstat-report --panel NAME
// --format json writes it, with the view's range and, with compare, the
// range before:
//   {"panel": NAME, "report": {"query", "generated": "", "panels": [{"panel",
//    "title", "note", "columns", "previous_range", "rows", "totals",
//    "previous_totals"}]}}
// The statuses panel keeps the rows of the view's status classes; the
// crawlers panel is empty when the view leaves crawlers out.
bool reportPanel(const report::PanelKind &kind, report::Database &db, const View &view,
                 std::string *json, std::string *error) {
  report::PanelQuery q;
  q.ranged = view.query.ranged;
  q.period = view.query.period;
  q.top = view.query.top;
  q.compare = view.compare && !view.since.empty() && !view.until.empty();
  report::PanelData d;
  if (!report::computePanel(db, q, kind, &d, error)) return false;
  auto note = [&](const char *text) { d.note += (d.note.empty() ? "" : "; ") + std::string(text); };
  if (!strcmp(kind.name, "statuses") && view.statuses != 0) {
    std::vector<report::PanelRow> kept;
    for (report::PanelRow &r : d.rows) {
      unsigned cls = r.texts.empty() || r.texts[0].empty() ? 4 : (unsigned)(r.texts[0][0] - '2');
      if (cls < 4 && (view.statuses & (1u << cls))) kept.push_back(std::move(r));
    }
    d.rows.swap(kept);
    note("the status classes chosen");
  }
  if (!strcmp(kind.name, "crawlers") && !view.crawlers) {
    d.rows.clear();
    note("crawlers left out");
  }
  report::Heading h;
  h.database = view.database;
  h.ranged = view.query.ranged;
  h.since = view.since;
  h.until = view.until;
  std::string text;
  if (!writtenAs(
          [&](FILE *out) { return report::writePanels(out, report::Format::Json, h, {d}, nullptr, 0); },
          &text, error))
    return false;
  *json = "{\"panel\": " + report::jsonString(kind.name) + ", \"report\": " + text + "}";
  return true;
}

} // namespace

const std::vector<Panel> &panels() {
  // The visits are what urlstat-import counts as visits (its --status,
  // --methods and --ignore-crawlers): no status class or crawler choice of
  // the view changes them.
  static const std::vector<Panel> table = [] {
    std::vector<Panel> t = {
        {"visits-per-day", "Visits per day", visitsPerDayPanel, kFollowsSite},
        {"visits", "Most visited URLs", visitsPanel, kFollowsSite},
    };
    // Every other panel of the report, one entry each; its visits are the
    // classic report's above, with the site and pattern.
    for (const report::PanelKind &kind : report::panelTable()) {
      if (!strcmp(kind.name, "visits")) continue;
      unsigned filters = !strcmp(kind.name, "statuses")   ? (unsigned)kFollowsStatus
                         : !strcmp(kind.name, "crawlers") ? (unsigned)kFollowsCrawlers
                                                          : 0u;
      const report::PanelKind *one = &kind;
      t.push_back({kind.name, kind.title,
                   [one](report::Database &db, const View &view, std::string *json,
                         std::string *error) { return reportPanel(*one, db, view, json, error); },
                   filters});
    }
    return t;
  }();
  return table;
}

const Panel *findPanel(std::string_view name) {
  for (const Panel &p : panels())
    if (name == p.name) return &p;
  return nullptr;
}

} // namespace web
