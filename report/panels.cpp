// panels.cpp - see panels.h.
#include "panels.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "calendar.h"
#include "referrers.h"
#include "schema.h"
#include "sketch.h"
#include "sqltext.h"

namespace report {

namespace {

int64_t number(const char *text) { return text ? strtoll(text, nullptr, 10) : 0; }

using urlstat::formatDay;
using urlstat::monthEnd;
using urlstat::monthStart;
using urlstat::parseDay;
using urlstat::quoted;
namespace schema = urlstat::schema;
namespace item = urlstat::schema::item;

std::string lowerOf(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
  return out;
}

std::string dayText(int64_t day) { return "'" + formatDay(day) + "'"; }

// A range as whole months (read from the month tables) and the days at
// either end outside them (read from the day tables).
struct Split {
  bool months = false;
  int64_t monthFrom = 0, monthTo = 0;  // first days of the first and last whole month
  std::vector<Period> days;
};

Split splitRange(const Period &p) {
  Split s;
  int64_t wholeFrom = p.first == monthStart(p.first) ? p.first : monthEnd(p.first) + 1;
  int64_t wholeTo = p.last == monthEnd(p.last) ? p.last : monthStart(p.last) - 1;
  if (wholeFrom > wholeTo) {
    s.days.push_back(p);
    return s;
  }
  s.months = true;
  s.monthFrom = wholeFrom;
  s.monthTo = monthStart(wholeTo);
  if (p.first < wholeFrom) s.days.push_back({p.first, wholeFrom - 1});
  if (wholeTo < p.last) s.days.push_back({wholeTo + 1, p.last});
  return s;
}

// Where sums are read from: a pair of tables, what a row is keyed by.
struct Source {
  const char *dayTable, *monthTable;
  const char *key;      // the key's expression in the select
  const char *group;    // the group by
  bool url;             // keyed by URL: told apart without regard to case
  const char *column;   // the key's column
};
const Source kUrlVisits = {"url_day", "url_month", "min(url_name)", "url_name collate nocase",
                           true, "url_name"};
const Source kUrlTraffic = {"url_traffic_day", "url_traffic_month", "min(url_name)",
                            "url_name collate nocase", true, "url_name"};
const Source kItems = {"panel_day", "panel_month", "item", "item", false, "item"};


struct Sum {
  std::string key;  // as first read
  std::vector<int64_t> v;
};
using Sums = std::unordered_map<std::string, Sum>;  // by key (folded for URLs)

// The sums of columns per key over p, of the rows that meet condition
// (" and ..."), of the keys in names alone when given.
bool sumRows(Database &db, const Source &src, const std::vector<std::string> &columns,
             const Period &p, const std::string &condition,
             const std::vector<std::string> *names, Sums *out, std::string *error) {
  std::string sums;
  for (const std::string &c : columns) sums += ", sum(" + c + ")";
  Split split = splitRange(p);
  std::vector<std::string> ranges;
  // With a condition on a counted column (an index on the day or month and
  // it), each day and month is named, so that the index's rows that meet it
  // are the only ones read.
  bool listed = !condition.empty() && (!split.months || split.monthTo - split.monthFrom < 4000);
  if (split.months) {
    std::string months;
    for (int64_t m = split.monthFrom; listed && m <= split.monthTo; m = monthEnd(m) + 1)
      months += (months.empty() ? "" : ", ") + dayText(m);
    ranges.push_back(std::string(src.monthTable) + " where " +
                     (listed ? "month in (" + months + ")"
                             : "month >= " + dayText(split.monthFrom) + " and month <= " +
                                   dayText(split.monthTo)));
  }
  for (const Period &d : split.days) {
    std::string days;
    for (int64_t day = d.first; listed && day <= d.last; day++)
      days += (days.empty() ? "" : ", ") + dayText(day);
    ranges.push_back(std::string(src.dayTable) + " where " +
                     (listed ? "day in (" + days + ")"
                             : "day >= " + dayText(d.first) + " and day <= " + dayText(d.last)));
  }
  // The names' lists, or one pass without.
  std::vector<std::string> lists;
  if (names) {
    lists = quotedLists(*names);
    if (lists.empty()) return true;
  } else {
    lists.push_back("");
  }
  for (const std::string &range : ranges)
    for (const std::string &list : lists) {
      std::string select = std::string("select ") + src.key + sums + " from " + range + condition;
      if (!list.empty())
        select += std::string(" and ") + (src.url ? "url_name collate nocase" : "item") +
                  " in (" + list + ")";
      select += std::string(" group by ") + src.group;
      if (!db.eachRow(select, [&](const char *const *r, int fields) {
            if (fields < (int)columns.size() + 1 || !r[0]) return;
            std::string key = src.url ? lowerOf(r[0]) : std::string(r[0]);
            Sum &s = (*out)[key];
            if (s.v.empty()) {
              s.key = r[0];
              s.v.assign(columns.size(), 0);
            }
            for (size_t i = 0; i < columns.size(); i++) s.v[i] += number(r[i + 1]);
          }, error))
        return false;
    }
  return true;
}

// A top N by the threshold method of the visits (query.h), on a month
// table with an index on (..., month, column): a key's sum over p is at
// most the sum of its values in the k months p touches, so the keys with at
// least t in one of them are read first, their exact sums taken, and while
// a key not read (below t in each month, so at most k * (t - 1) in all)
// could still beat the top-th best sum S, t is lowered to ceil(S / k) and
// the keys between are read.  The exact sums of the keys read are added to
// *sums (columns[0] is column).  *settled is false when the range touches
// more than two years of months or the keys read would pass
// kMaxCandidates: the caller then sums every key.
const size_t kMaxCandidates = 5000;
bool thresholdSums(Database &db, const Source &src, const std::vector<std::string> &columns,
                   const Period &p, const std::string &condition, long top, Sums *sums,
                   bool *settled, std::string *error) {
  // An item panel's total ("") is no row of it.
  auto skipped = [&](const char *key) { return !src.url && !*key; };
  *settled = false;
  std::vector<int64_t> months;
  for (int64_t m = monthStart(p.first); m <= p.last && months.size() <= 24; m = monthEnd(m) + 1)
    months.push_back(m);
  if (months.size() > 24 || top <= 0) return true;
  std::string list;
  for (int64_t m : months) list += (list.empty() ? "" : ", ") + dayText(m);
  const std::string &column = columns[0];
  const int64_t k = (int64_t)months.size();
  // t begins at the top-th value of the range's last month.
  int64_t t = 1, n = 0;
  if (!db.eachRow(std::string("select ") + column + ", " + src.column + " from " + src.monthTable +
                      " where month = " +
                      dayText(months.back()) + condition + " order by " + column + " desc limit " +
                      std::to_string(top + 1),
                  [&](const char *const *r, int fields) {
                    if (fields > 1 && r[1] && skipped(r[1])) return;
                    n++;
                    if (n == top) t = std::max<int64_t>(1, number(r[0]));
                  },
                  error))
    return false;
  std::set<std::string> read;
  for (;;) {
    std::vector<std::string> fresh;
    if (!db.eachRow(std::string("select ") + src.column + " from " + src.monthTable +
                        " where month in (" + list + ")" + condition + " and " + column +
                        " >= " + std::to_string(t),
                    [&](const char *const *r, int) {
                      if (!r[0] || skipped(r[0])) return;
                      std::string key = src.url ? lowerOf(r[0]) : std::string(r[0]);
                      if (read.insert(key).second) fresh.push_back(r[0]);
                    },
                    error))
      return false;
    if (read.size() > kMaxCandidates) return true;
    if (!fresh.empty() && !sumRows(db, src, columns, p, condition, &fresh, sums, error))
      return false;
    std::vector<int64_t> best;
    for (const auto &entry : *sums) best.push_back(entry.second.v[0]);
    std::sort(best.rbegin(), best.rend());
    int64_t s = (int64_t)best.size() >= top ? best[(size_t)top - 1] : 0;
    if (t == 1 || k * (t - 1) < s) break;
    t = std::max<int64_t>(1, (s + k - 1) / k);
  }
  *settled = true;
  return true;
}

// The columns of requests, visits and bytes (bytes in two, summed back).
const std::vector<std::string> kCounts = {"requests", "visits", "bytes_kib", "bytes_rest"};
std::vector<int64_t> counts(const std::vector<int64_t> &v) {
  return {v[0], v[1], v[2] * 1024 + v[3]};
}

// The sketches of a range merged: visitors_month for the whole months,
// visitors_day for the days at either end.
bool rangeVisitors(Database &db, const Period &p, int64_t *visitors, std::string *error) {
  *visitors = 0;
  if (!db.hasTable("visitors_day") || !db.hasTable("visitors_month")) return true;
  panels::VisitorSketch all;
  Split split = splitRange(p);
  std::vector<std::string> selects;
  if (split.months)
    selects.push_back("select sketch from visitors_month where month >= " +
                      dayText(split.monthFrom) + " and month <= " + dayText(split.monthTo));
  for (const Period &d : split.days)
    selects.push_back("select sketch from visitors_day where day >= " + dayText(d.first) +
                      " and day <= " + dayText(d.last));
  for (const std::string &s : selects)
    if (!db.eachRow(s, [&](const char *const *r, int) {
          panels::VisitorSketch one;
          if (r[0] && one.decode(r[0])) all.merge(one);
        }, error))
      return false;
  *visitors = llround(all.estimate());
  return true;
}

// Per URL (folded) of names, the visitors of the months p touches.
bool urlVisitors(Database &db, const Period &p, const std::vector<std::string> &names,
                 std::unordered_map<std::string, int64_t> *out, std::string *error) {
  if (!db.hasTable("url_visitors") || names.empty()) return true;
  std::unordered_map<std::string, panels::VisitorSketch> merged;
  for (const std::string &list : quotedLists(names)) {
    if (!db.eachRow("select url_name, sketch from url_visitors where month >= " +
                        dayText(monthStart(p.first)) + " and month <= " +
                        dayText(monthStart(p.last)) + " and url_name collate nocase in (" +
                        list + ")",
                    [&](const char *const *r, int) {
                      panels::VisitorSketch one;
                      if (r[0] && r[1] && one.decode(r[1])) merged[lowerOf(r[0])].merge(one);
                    },
                    error))
      return false;
  }
  for (const auto &[key, sketch] : merged) (*out)[key] = llround(sketch.estimate());
  return true;
}

// Ranked rows: most of value column by first, ties by key; the first top
// (0: all).
void rank(std::vector<PanelFigures::Item> *items, size_t by, long top) {
  std::sort(items->begin(), items->end(), [by](const auto &a, const auto &b) {
    if (a.row.values[by] != b.row.values[by]) return a.row.values[by] > b.row.values[by];
    return a.key < b.key;
  });
  if (top > 0 && items->size() > (size_t)top) items->resize((size_t)top);
}

std::vector<std::string> keysOf(const PanelFigures &f) {
  std::vector<std::string> keys;
  for (const auto &i : f.items) keys.push_back(i.row.texts.empty() ? i.key : i.row.texts[0]);
  return keys;
}

// ---- the panels of panel_day / panel_month ----

// An item panel's sums over p as rows of requests, visits and bytes.
// The rows of sums, keyed as they are, and the total: the item "" when
// there is one.
void itemRows(const Sums &sums, PanelFigures *out) {
  out->totals.assign(3, 0);
  for (const auto &[key, s] : sums) {
    if (key.empty()) {
      out->totals = counts(s.v);
      continue;
    }
    PanelFigures::Item i;
    i.key = key;
    i.row.texts = {key};
    i.row.values = counts(s.v);
    out->items.push_back(std::move(i));
  }
}

bool itemFigures(Database &db, const char *panel, const Period &p, PanelFigures *out,
                 std::string *error) {
  Sums sums;
  if (!sumRows(db, kItems, kCounts, p, std::string(" and panel = '") + panel + "'", nullptr,
               &sums, error))
    return false;
  itemRows(sums, out);
  return true;
}

bool rankedItems(Database &db, const char *panel, const PanelQuery &q, const Period &p,
                 const std::vector<std::string> *only, PanelFigures *out,
                 std::string *error) {
  std::string condition = std::string(" and panel = '") + panel + "'";
  Sums sums;
  bool settled = false;
  if (!only && !thresholdSums(db, kItems, kCounts, p, condition, q.top, &sums, &settled, error))
    return false;
  if (settled) {
    // The top's keys alone, and the total's.
    const std::vector<std::string> total = {""};
    if (!sumRows(db, kItems, kCounts, p, condition, &total, &sums, error)) return false;
    itemRows(sums, out);
  } else if (!itemFigures(db, panel, p, out, error)) {
    return false;
  }
  rank(&out->items, 0, only ? 0 : q.top);
  return true;
}

bool methodsPanel(Database &db, const PanelQuery &q, const Period &p,
                  const std::vector<std::string> *only, PanelFigures *out, std::string *error) {
  return rankedItems(db, item::kMethod, q, p, only, out, error);
}

bool referrersPanel(Database &db, const PanelQuery &q, const Period &p,
                    const std::vector<std::string> *only, PanelFigures *out,
                    std::string *error) {
  if (!rankedItems(db, item::kReferrer, q, p, only, out, error)) return false;
  for (auto &i : out->items) i.row.texts.push_back(panels::isSearchEngine(i.key) ? "yes" : "");
  return true;
}

bool referringUrlsPanel(Database &db, const PanelQuery &q, const Period &p,
                        const std::vector<std::string> *only, PanelFigures *out,
                        std::string *error) {
  return rankedItems(db, item::kReferrerUrl, q, p, only, out, error);
}

bool browsersPanel(Database &db, const PanelQuery &q, const Period &p,
                   const std::vector<std::string> *only, PanelFigures *out, std::string *error) {
  return rankedItems(db, item::kBrowser, q, p, only, out, error);
}

bool systemsPanel(Database &db, const PanelQuery &q, const Period &p,
                  const std::vector<std::string> *only, PanelFigures *out, std::string *error) {
  return rankedItems(db, item::kSystem, q, p, only, out, error);
}

bool devicesPanel(Database &db, const PanelQuery &q, const Period &p,
                  const std::vector<std::string> *only, PanelFigures *out, std::string *error) {
  return rankedItems(db, item::kDevice, q, p, only, out, error);
}

bool crawlersPanel(Database &db, const PanelQuery &q, const Period &p,
                   const std::vector<std::string> *only, PanelFigures *out, std::string *error) {
  return rankedItems(db, item::kCrawler, q, p, only, out, error);
}

bool hoursPanel(Database &db, const PanelQuery &q, const Period &p,
                const std::vector<std::string> *, PanelFigures *out, std::string *error) {
  PanelFigures sums;
  if (!itemFigures(db, q.utcHours ? item::kHourUtc : item::kHourLog, p, &sums,
                   error))
    return false;
  // Every hour, in order, also those without a request.
  std::map<std::string, PanelRow> byHour;
  for (auto &i : sums.items) byHour[i.key] = std::move(i.row);
  for (int h = 0; h < 24; h++) {
    char hour[8];
    snprintf(hour, sizeof hour, "%02d", h);
    PanelFigures::Item i;
    i.key = hour;
    auto it = byHour.find(hour);
    if (it != byHour.end()) {
      i.row = it->second;
    } else {
      i.row.texts = {hour};
      i.row.values.assign(3, 0);
    }
    out->items.push_back(std::move(i));
  }
  out->totals = sums.totals;
  return true;
}

bool statusesPanel(Database &db, const PanelQuery &, const Period &p,
                   const std::vector<std::string> *, PanelFigures *out, std::string *error) {
  PanelFigures codes;
  if (!itemFigures(db, item::kStatus, p, &codes, error)) return false;
  // Each class ("4xx") before its codes, classes and codes in order.
  std::map<std::string, PanelRow> rows;
  for (auto &i : codes.items) {
    std::string cls = i.key.substr(0, 1) + "xx";
    PanelRow &c = rows[cls.substr(0, 1) + " " + cls];
    if (c.texts.empty()) {
      c.texts = {cls};
      c.values.assign(3, 0);
    }
    for (size_t k = 0; k < 3; k++) c.values[k] += i.row.values[k];
    rows[i.key.substr(0, 1) + "~" + i.key] = std::move(i.row);
  }
  for (auto &[order, row] : rows) {
    PanelFigures::Item i;
    i.key = row.texts[0];
    i.row = std::move(row);
    out->items.push_back(std::move(i));
  }
  out->totals = codes.totals;
  return true;
}

// ---- the days ----

bool dailyPanel(Database &db, const PanelQuery &, const Period &p,
                const std::vector<std::string> *, PanelFigures *out, std::string *error) {
  std::map<std::string, PanelRow> days;
  auto rowOf = [&](const char *day) -> PanelRow & {
    PanelRow &r = days[day];
    if (r.texts.empty()) {
      r.texts = {day};
      r.values.assign(4, 0);
    }
    return r;
  };
  std::string range = " day >= " + dayText(p.first) + " and day <= " + dayText(p.last);
  if (!db.eachRow("select day, requests, visits, bytes_kib, bytes_rest from panel_day where "
                  "panel = 'site' and" + range,
                  [&](const char *const *r, int fields) {
                    if (fields < 5 || !r[0]) return;
                    PanelRow &row = rowOf(r[0]);
                    row.values[0] += number(r[1]);
                    row.values[1] += number(r[2]);
                    row.values[2] += number(r[3]) * 1024 + number(r[4]);
                  },
                  error))
    return false;
  if (db.hasTable("visitors_day") &&
      !db.eachRow("select day, visitors from visitors_day where" + range,
                  [&](const char *const *r, int fields) {
                    if (fields >= 2 && r[0]) rowOf(r[0]).values[3] = number(r[1]);
                  },
                  error))
    return false;
  out->totals.assign(4, 0);
  for (auto &[day, row] : days) {
    for (size_t k = 0; k < 3; k++) out->totals[k] += row.values[k];
    PanelFigures::Item i;
    i.key = day;
    i.row = std::move(row);
    out->items.push_back(std::move(i));
  }
  return rangeVisitors(db, p, &out->totals[3], error);
}

// ---- the URLs ----

// The visits of the range's top URLs, or of only's.
bool visitsOf(Database &db, const PanelQuery &q, const Period &p,
              const std::vector<std::string> *only, PanelFigures *out, std::string *error) {
  out->totals.assign(1, 0);
  if (only) {
    Sums sums;
    if (!sumRows(db, kUrlVisits, {"visits"}, p, "", only, &sums, error)) return false;
    for (const std::string &name : *only) {
      PanelFigures::Item i;
      i.key = lowerOf(name);
      auto it = sums.find(i.key);
      i.row.texts = {name, ""};
      i.row.values = {it == sums.end() ? 0 : it->second.v[0]};
      out->items.push_back(std::move(i));
    }
    return db.eachRow("select sum(visits) from site_day where day >= " + dayText(p.first) +
                          " and day <= " + dayText(p.last),
                      [&](const char *const *r, int) { out->totals[0] = number(r[0]); },
                      error);
  }
  Query top;
  top.top = q.top;
  top.ranged = q.ranged;
  top.period = p;
  std::vector<Entry> rows;
  if (!db.run(top, &rows, &out->totals[0], error)) return false;
  // Copied: the rows point into results the next statement frees.
  for (const Entry &e : rows) {
    PanelFigures::Item i;
    i.key = lowerOf(e.url);
    i.row.texts = {e.url, e.last ? e.last : ""};
    i.row.values = {e.visits};
    out->items.push_back(std::move(i));
  }
  return true;
}

bool visitsPanel(Database &db, const PanelQuery &q, const Period &p,
                 const std::vector<std::string> *only, PanelFigures *out, std::string *error) {
  return visitsOf(db, q, p, only, out, error);
}

// The totals of the site over p: requests, visits, bytes (panel "site"),
// 404s and 5xx (panel "status").
bool siteTotals(Database &db, const Period &p, std::vector<int64_t> *totals,
                std::string *error) {
  PanelFigures site, status;
  if (!itemFigures(db, item::kSite, p, &site, error) ||
      !itemFigures(db, item::kStatus, p, &status, error))
    return false;
  int64_t notFound = 0, errors = 0;
  for (const auto &i : status.items) {
    if (i.key == "404") notFound += i.row.values[0];
    if (i.key.size() == 3 && i.key[0] == '5') errors += i.row.values[0];
  }
  *totals = {site.totals[1], site.totals[0], site.totals[2], notFound, errors, 0};
  return true;
}

bool urlsPanel(Database &db, const PanelQuery &q, const Period &p,
               const std::vector<std::string> *only, PanelFigures *out, std::string *error) {
  PanelFigures visits;
  if (!visitsOf(db, q, p, only, &visits, error)) return false;
  std::vector<std::string> names = keysOf(visits);
  Sums traffic;
  std::unordered_map<std::string, int64_t> visitors;
  if (!sumRows(db, kUrlTraffic, {"requests", "bytes_kib", "bytes_rest", "not_found", "errors"},
               p, "", &names, &traffic, error) ||
      !urlVisitors(db, p, names, &visitors, error) || !siteTotals(db, p, &out->totals, error) ||
      !rangeVisitors(db, p, &out->totals[5], error))
    return false;
  out->totals[0] = visits.totals[0];
  for (auto &i : visits.items) {
    auto t = traffic.find(i.key);
    std::vector<int64_t> v = t == traffic.end() ? std::vector<int64_t>(5, 0) : t->second.v;
    auto u = visitors.find(i.key);
    i.row.texts.resize(1);
    i.row.values = {i.row.values[0], v[0], v[1] * 1024 + v[2], v[3], v[4],
                    u == visitors.end() ? 0 : u->second};
    out->items.push_back(std::move(i));
  }
  return true;
}

// The URLs with a count in column (not_found or errors) over p.
bool failingUrls(Database &db, const char *column, const PanelQuery &q, const Period &p,
                 const std::vector<std::string> *only, PanelFigures *out,
                 std::string *error) {
  Sums sums;
  std::string condition = std::string(" and ") + column + " > 0";
  std::vector<std::string> columns = {column, "requests"};
  bool settled = false;
  if (!only &&
      !thresholdSums(db, kUrlTraffic, columns, p, condition, q.top, &sums, &settled, error))
    return false;
  if (!settled && !sumRows(db, kUrlTraffic, columns, p, condition, only, &sums, error)) return false;
  for (const auto &[key, s] : sums) {
    PanelFigures::Item i;
    i.key = key;
    i.row.texts = {s.key};
    i.row.values = s.v;
    out->items.push_back(std::move(i));
  }
  // The totals: every 404 (or 5xx) of the range and every request, from
  // the statuses.
  std::vector<int64_t> site;
  if (!siteTotals(db, p, &site, error)) return false;
  out->totals = {strcmp(column, "not_found") == 0 ? site[3] : site[4], site[1]};
  rank(&out->items, 0, only ? 0 : q.top);
  return true;
}

bool notFoundPanel(Database &db, const PanelQuery &q, const Period &p,
                   const std::vector<std::string> *only, PanelFigures *out, std::string *error) {
  return failingUrls(db, "not_found", q, p, only, out, error);
}

bool errorsPanel(Database &db, const PanelQuery &q, const Period &p,
                 const std::vector<std::string> *only, PanelFigures *out, std::string *error) {
  return failingUrls(db, "errors", q, p, only, out, error);
}

const char kRequests[] = "requests", kVisits[] = "visits", kBytes[] = "bytes";

// The day the panels begin after ("" when they hold every day), or
// nothing when they are not there at all.
bool panelsAfter(Database &db, bool *there, std::string *after, std::string *error) {
  *there = db.hasTable("panel_day") && db.hasTable("panel_month") &&
           db.hasTable("url_traffic_day") && db.hasTable("import_state");
  after->clear();
  if (!*there) return true;
  return db.eachRow(std::string("select value from import_state where name = '") +
                        schema::kPanelsAfterState + "'",
                    [&](const char *const *r, int) { *after = r[0] ? r[0] : ""; }, error);
}

} // namespace

const std::vector<PanelKind> &panelTable() {
  static const std::vector<PanelKind> table = {
      {"visits", "Most visited URLs", {"url", "last visit"}, {kVisits}, visitsPanel, false},
      {"urls", "URLs: requests, bytes, failures and visitors", {"url"},
       {kVisits, kRequests, kBytes, "not found", "errors", "visitors"}, urlsPanel, false},
      {"daily", "Per day", {"day"}, {kRequests, kVisits, kBytes, "visitors"}, dailyPanel, true},
      {"not-found", "Not found (404)", {"url"}, {"not found", kRequests}, notFoundPanel, false},
      {"errors", "Server errors (5xx)", {"url"}, {"errors", kRequests}, errorsPanel, false},
      {"statuses", "Statuses", {"status"}, {kRequests, kVisits, kBytes}, statusesPanel, false},
      {"methods", "Methods", {"method"}, {kRequests, kVisits, kBytes}, methodsPanel, false},
      {"referrers", "Referring sites", {"site", "search"}, {kRequests, kVisits, kBytes},
       referrersPanel, false},
      {"referring-urls", "Referring URLs", {"url"}, {kRequests, kVisits, kBytes},
       referringUrlsPanel, false},
      {"browsers", "Browsers", {"browser"}, {kRequests, kVisits, kBytes}, browsersPanel, false},
      {"systems", "Operating systems", {"system"}, {kRequests, kVisits, kBytes}, systemsPanel,
       false},
      {"devices", "Devices", {"device"}, {kRequests, kVisits, kBytes}, devicesPanel, false},
      {"crawlers", "Crawlers", {"crawler"}, {kRequests, kVisits, kBytes}, crawlersPanel, false},
      {"hours", "Hours of the day", {"hour"}, {kRequests, kVisits, kBytes}, hoursPanel, false},
  };
  return table;
}

const PanelKind *findPanel(const std::string &name) {
  for (const PanelKind &s : panelTable())
    if (name == s.name) return &s;
  return nullptr;
}

Period previousRange(const Period &p) {
  int64_t length = p.last - p.first + 1;
  return {p.first - length, p.first - 1};
}

bool computePanel(Database &db, const PanelQuery &q, const PanelKind &kind, PanelData *out,
                  std::string *error) {
  *out = PanelData();
  out->name = kind.name;
  out->title = kind.title;
  if (!strcmp(kind.name, "hours"))
    out->title += q.utcHours ? " (UTC)" : " (the log's time)";
  for (const char *c : kind.textColumns) out->textColumns.push_back(c);
  for (const char *c : kind.valueColumns) out->valueColumns.push_back(c);
  out->totals.assign(out->valueColumns.size(), 0);

  Period range = q.period;
  if (!q.ranged) {
    range.first = urlstat::daysFromCivil(1, 1, 1);
    range.last = urlstat::daysFromCivil(9999, 12, 31);
  }
  bool there = true;
  std::string after;
  if (kind.compute != visitsPanel) {
    if (!panelsAfter(db, &there, &after, error)) return false;
    if (!there) {
      out->note = "the database has no panels yet: the next urlstat-import makes and fills "
                  "their tables";
      return true;
    }
    int64_t afterDay;
    if (!after.empty() && parseDay(after, &afterDay) && range.first <= afterDay)
      out->note = "the panels begin with the first import that kept them: the days up to " +
                  after + " were imported before and count in the visits only";
  }

  PanelFigures now;
  if (!kind.compute(db, q, range, nullptr, &now, error)) return false;
  if (now.totals.size() == out->totals.size()) out->totals = now.totals;
  for (auto &i : now.items) out->rows.push_back(i.row);
  if (!q.compare || !q.ranged) return true;

  // The previous range: the same keys (the days as far back as the range
  // is long), and its totals.
  Period before = previousRange(range);
  int64_t shift = range.last - range.first + 1;
  std::vector<std::string> keys;
  for (const auto &i : now.items) {
    int64_t d;
    keys.push_back(kind.byDay && parseDay(i.key, &d) ? formatDay(d - shift) : i.key);
  }
  std::vector<std::string> names;
  for (const auto &i : now.items) names.push_back(i.row.texts.empty() ? i.key : i.row.texts[0]);
  PanelFigures then;
  if (!kind.compute(db, q, before, &names, &then, error)) return false;
  std::unordered_map<std::string, const PanelRow *> byKey;
  for (const auto &i : then.items) byKey[i.key] = &i.row;
  for (size_t r = 0; r < out->rows.size(); r++) {
    auto it = byKey.find(keys[r]);
    out->rows[r].previous = it != byKey.end() && it->second->values.size() ==
                                                     out->valueColumns.size()
                                ? it->second->values
                                : std::vector<int64_t>(out->valueColumns.size(), 0);
  }
  out->compared = true;
  out->previousPeriod = before;
  out->previousTotals = then.totals.size() == out->valueColumns.size()
                            ? then.totals
                            : std::vector<int64_t>(out->valueColumns.size(), 0);
  return true;
}

} // namespace report
