// panelstore.cpp - see panelstore.h.
#include "panelstore.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "dbclient.h"
#include "calendar.h"
#include "schema.h"
#include "sqltext.h"

namespace imp {

namespace {

using urlstat::quoted;
namespace schema = urlstat::schema;

std::string day(int64_t d) { return "'" + urlstat::formatDay(d) + "'"; }

// A count of bytes as the values of bytes_kib and bytes_rest.
std::string byteLiteral(int64_t bytes) {
  return std::to_string(bytes / 1024) + ", " + std::to_string(bytes % 1024);
}

const char kBytesUpdate[] =
    "bytes_kib = bytes_kib + excluded.bytes_kib, bytes_rest = bytes_rest + excluded.bytes_rest";

std::string lowerOf(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
  return out;
}

bool run(int sock, const std::string &statement, std::string *error) {
  if (statement.size() > URLSTAT_MAX_STATEMENT) {
    *error = "statement too long for one request";
    return false;
  }
  if (msqlQuery(sock, statement.c_str()) < 0) {
    *error = msqlErrMsg;
    return false;
  }
  return true;
}

// Rows of one multi-row insert, sent as statements of at most
// URLSTAT_MAX_STATEMENT characters.
class Rows {
 public:
  Rows(int sock, std::string prefix, std::string suffix)
      : sock_(sock), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}
  bool add(const std::string &row, std::string *error) {
    if (!text_.empty() &&
        text_.size() + 2 + row.size() + suffix_.size() > URLSTAT_MAX_STATEMENT &&
        !flush(error))
      return false;
    text_ += text_.empty() ? prefix_ : ", ";
    text_ += row;
    return true;
  }
  bool flush(std::string *error) {
    if (text_.empty()) return true;
    text_ += suffix_;
    bool ok = run(sock_, text_, error);
    text_.clear();
    return ok;
  }

 private:
  int sock_;
  std::string prefix_, suffix_, text_;
};

// Each row of a select, handed to each(row); false with the reason.
template <typename Each>
bool eachRow(int sock, const std::string &select, std::string *error, Each &&each) {
  if (msqlQuery(sock, select.c_str()) < 0) {
    *error = msqlErrMsg;
    return false;
  }
  ResultHandle *res = msqlStoreResult();
  if (res == nullptr) {
    *error = "no result for: " + select.substr(0, 80);
    return false;
  }
  for (Row r; (r = msqlFetchRow(res)) != nullptr;) each(r);
  msqlFreeResult(res);
  return true;
}

std::string estimateOf(const panels::VisitorSketch &s) {
  return std::to_string((long long)llround(s.estimate()));
}

const std::string kSketchUpdate =
    " do update set visitors = excluded.visitors, sketch = excluded.sketch";

// Names are listed in statements of at most this many, and this long.
const size_t kNamesPerStatement = 400;
const size_t kListBytes = 96 * 1024;

// The stored sketches of table (keyed by its date column, "day" or
// "month") for the keys of sketches merged into them, and the results
// written back.
bool mergeSketches(int sock, const char *table, const char *column,
                   std::map<int64_t, panels::VisitorSketch> *sketches, std::string *error) {
  std::string list, bad;
  for (const auto &entry : *sketches) list += (list.empty() ? "" : ", ") + day(entry.first);
  if (!eachRow(sock,
               std::string("select ") + column + ", sketch from " + table + " where " + column +
                   " in (" + list + ")",
               error, [&](Row r) {
                 int64_t when;
                 panels::VisitorSketch stored;
                 if (!r[0] || !r[1] || !urlstat::parseDay(r[0], &when) || !stored.decode(r[1])) {
                   bad = r[0] ? r[0] : "?";
                   return;
                 }
                 (*sketches)[when].merge(stored);
               }))
    return false;
  if (!bad.empty()) {
    *error = std::string(table) + " holds a sketch that is none for " + bad;
    return false;
  }
  Rows rows(sock, std::string("insert into ") + table + " (" + column + ", visitors, sketch) values ",
            std::string(" on conflict (") + column + ")" + kSketchUpdate);
  for (const auto &[when, sketch] : *sketches)
    if (!rows.add("(" + day(when) + ", " + estimateOf(sketch) + ", '" + sketch.encode() + "')",
                  error))
      return false;
  return rows.flush(error);
}

} // namespace

bool PanelStore::prepare(int sock, std::string *error) {
  // The key and where the panels begin, settled under the write lock so
  // that two first imports agree.
  auto fail = [&](const std::string &why) {
    msqlQuery(sock, "rollback");
    *error = why;
    return false;
  };
  if (!run(sock, "begin", error)) return false;
  std::string key, after;
  bool haveKey = false, haveAfter = false;
  if (!eachRow(sock,
               std::string("select name, value from import_state where name = '") +
                   schema::kVisitorKeyState + "' or name = '" + schema::kPanelsAfterState + "'",
               error, [&](Row r) {
                 if (!r[0]) return;
                 if (strcmp(r[0], schema::kVisitorKeyState) == 0) {
                   haveKey = true;
                   key = r[1] ? r[1] : "";
                 } else {
                   haveAfter = true;
                   after = r[1] ? r[1] : "";
                 }
               }))
    return fail(*error);
  if (haveKey && key != fingerprint_)
    return fail("the visitors of this database were counted under another visitor key "
                "(fingerprint " + key + ", this one's " + fingerprint_ +
                "): give that key with --visitor-key");
  if (!haveKey &&
      !run(sock, std::string("insert into import_state (name, value) values ('") +
                     schema::kVisitorKeyState + "', " + quoted(fingerprint_) + ")",
           error))
    return fail(*error);
  if (!haveAfter) {
    std::string last;
    if (!eachRow(sock, "select max(day) from url_day", error,
                 [&](Row r) { last = r[0] ? r[0] : ""; }) ||
        !run(sock, std::string("insert into import_state (name, value) values ('") +
                       schema::kPanelsAfterState + "', " + quoted(last) + ")",
             error))
      return fail(*error);
  }
  return run(sock, "commit", error) || fail(*error);
}

bool PanelStore::apply(int sock, const PanelBatch &batch, std::string *error) {
  // Counts per day, and the same summed per month.
  Rows days(sock, "insert into panel_day (panel, item, day, requests, visits, bytes_kib, bytes_rest) values ",
            " on conflict (panel, item, day) do update set requests = requests + "
            "excluded.requests, visits = visits + excluded.visits, " +
                std::string(kBytesUpdate));
  std::map<std::tuple<int, std::string, int64_t>, PanelCounts> months;
  for (const PanelBatch::Item &i : batch.items()) {
    const char *panel = kPanelNames[(int)i.panel];
    if (!days.add(std::string("('") + panel + "', " + quoted(i.item) + ", " + day(i.day) +
                      ", " + std::to_string(i.counts.requests) + ", " +
                      std::to_string(i.counts.visits) + ", " + byteLiteral(i.counts.bytes) +
                      ")",
                  error))
      return false;
    PanelCounts &m = months[{(int)i.panel, i.item, urlstat::monthStart(i.day)}];
    m.requests += i.counts.requests;
    m.visits += i.counts.visits;
    m.bytes += i.counts.bytes;
  }
  if (!days.flush(error)) return false;
  Rows monthRows(sock,
                 "insert into panel_month (panel, item, month, requests, visits, bytes_kib, bytes_rest) values ",
                 " on conflict (panel, item, month) do update set requests = requests + "
                 "excluded.requests, visits = visits + excluded.visits, " +
                     std::string(kBytesUpdate));
  for (const auto &[key, c] : months)
    if (!monthRows.add(std::string("('") + kPanelNames[std::get<0>(key)] + "', " +
                           quoted(std::get<1>(key)) + ", " + day(std::get<2>(key)) + ", " +
                           std::to_string(c.requests) + ", " + std::to_string(c.visits) +
                           ", " + byteLiteral(c.bytes) + ")",
                       error))
      return false;
  if (!monthRows.flush(error)) return false;

  // Every request per URL, per day and per month.
  const std::string kTrafficUpdate =
      " do update set requests = requests + excluded.requests, " + std::string(kBytesUpdate) +
      ", not_found = not_found + excluded.not_found, errors = errors + excluded.errors";
  Rows urlDays(sock,
               "insert into url_traffic_day (url_name, day, requests, bytes_kib, bytes_rest, not_found, "
               "errors) values ",
               std::string(" on conflict (url_name, day)") + kTrafficUpdate);
  std::map<std::pair<std::string, int64_t>, UrlTraffic> urlMonths;
  auto trafficRow = [](const UrlTraffic &u, int64_t when) {
    return "(" + quoted(u.url) + ", " + day(when) + ", " + std::to_string(u.requests) + ", " +
           byteLiteral(u.bytes) + ", " + std::to_string(u.notFound) + ", " +
           std::to_string(u.errors) + ")";
  };
  for (const auto &[key, u] : batch.urls()) {
    if (!urlDays.add(trafficRow(u, u.day), error)) return false;
    UrlTraffic &m = urlMonths[{key.substr(0, key.size() - sizeof(int64_t)), urlstat::monthStart(u.day)}];
    if (m.url.empty()) m.url = u.url;
    m.requests += u.requests;
    m.notFound += u.notFound;
    m.errors += u.errors;
    m.bytes += u.bytes;
  }
  if (!urlDays.flush(error)) return false;
  Rows urlMonthRows(sock,
                    "insert into url_traffic_month (url_name, month, requests, bytes_kib, "
                    "bytes_rest, not_found, errors) values ",
                    std::string(" on conflict (url_name, month)") + kTrafficUpdate);
  for (const auto &[key, u] : urlMonths)
    if (!urlMonthRows.add(trafficRow(u, key.second), error)) return false;
  if (!urlMonthRows.flush(error)) return false;

  // The site's visitors per day and per month: the stored sketches merged
  // with the batch's.  The batch's own days make the months' (the stored
  // days are in the stored months already).
  if (!batch.dayVisitors().empty()) {
    std::map<int64_t, panels::VisitorSketch> perDay = batch.dayVisitors(), perMonth;
    for (const auto &[d, sketch] : batch.dayVisitors()) perMonth[urlstat::monthStart(d)].merge(sketch);
    if (!mergeSketches(sock, schema::kVisitorsDay, "day", &perDay, error) ||
        !mergeSketches(sock, schema::kVisitorsMonth, "month", &perMonth, error))
      return false;
  }

  // Each URL's visitors per month, read and written a list of URLs at a
  // time.
  std::map<int64_t, std::vector<const UrlVisitors *>> byMonth;
  for (const auto &entry : batch.urlVisitors()) byMonth[entry.second.month].push_back(&entry.second);
  Rows urlRows(sock, "insert into url_visitors (url_name, month, visitors, sketch) values ",
               " on conflict (url_name, month)" + kSketchUpdate);
  for (auto &[month, list] : byMonth) {
    for (size_t at = 0; at < list.size();) {
      std::unordered_map<std::string, panels::VisitorSketch> merged;
      std::string names;
      size_t end = at;
      for (; end < list.size() && end - at < kNamesPerStatement && names.size() < kListBytes;
           end++) {
        names += (names.empty() ? "" : ", ") + quoted(list[end]->url);
        merged.emplace(lowerOf(list[end]->url), list[end]->sketch);
      }
      bool ok = true;
      if (!eachRow(sock,
                   "select url_name, sketch from url_visitors where month = " + day(month) +
                       " and url_name collate nocase in (" + names + ")",
                   error, [&](Row r) {
                     panels::VisitorSketch stored;
                     auto it = r[0] ? merged.find(lowerOf(r[0])) : merged.end();
                     if (it == merged.end() || !r[1] || !stored.decode(r[1])) {
                       ok = false;
                       return;
                     }
                     it->second.merge(stored);
                   }))
        return false;
      if (!ok) {
        *error = "url_visitors holds a sketch that is none";
        return false;
      }
      for (size_t i = at; i < end; i++) {
        const panels::VisitorSketch &s = merged[lowerOf(list[i]->url)];
        if (!urlRows.add("(" + quoted(list[i]->url) + ", " + day(month) + ", " +
                             estimateOf(s) + ", '" + s.encode() + "')",
                         error))
          return false;
      }
      if (!urlRows.flush(error)) return false;
      at = end;
    }
  }
  return true;
}

} // namespace imp
