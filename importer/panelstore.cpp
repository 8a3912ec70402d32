// panelstore.cpp - see panelstore.h.
#include "panelstore.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "dbclient.h"
#include "calendar.h"
#include "schema.h"
#include "sqltext.h"
#include "statements.h"

namespace imp {

namespace {

using urlstat::quoted;
namespace schema = urlstat::schema;

// Writes a batch's tallies to the database as upserts and merges its visitor sketches with the
// stored ones. prepare() runs a transaction of its own, to settle the visitor key before any batch
// is written. buildCounts() only composes statements and hands them to send, while applySketches()
// needs the connection, because it must read a stored sketch before it can replace it. Rows are
// gathered in RowStatements, so each group ends with a flush() that sends what is still waiting.
// Functions given an error string leave the reason in it when they return false.
std::string day(int64_t d) { return "'" + urlstat::formatDay(d) + "'"; }

// A count of bytes as the values of bytes_kib and bytes_rest.
std::string byteLiteral(int64_t bytes) {
  // 5000 bytes become "4, 904", that is 4 * 1024 + 904.
  return std::to_string(bytes / 1024) + ", " + std::to_string(bytes % 1024);
}

// The two columns are added up separately with no carry, so bytes_rest can pass 1023: 5000 bytes
// added twice are stored as 8 and 1808. Readers get the total from bytes_kib * 1024 + bytes_rest.
const char kBytesUpdate[] =
    "bytes_kib = bytes_kib + excluded.bytes_kib, bytes_rest = bytes_rest + excluded.bytes_rest";

// Folds ASCII letters only and leaves the bytes of other characters alone. applySketches() uses
// the result as its key to pair stored URLs with the batch's, so it has to agree with the "collate
// nocase" of that select.
std::string lowerOf(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
  return out;
}

bool run(int sock, const std::string &statement, std::string *error) {
  // Checked before sending, so an oversized statement fails with a clear reason and never reaches
  // the server.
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
  // The callback has no way to stop the loop, so callers that meet a bad row note it in a captured
  // variable and look at it afterwards. They also copy what they need, since the result is freed
  // right after the last row.
  for (Row r; (r = msqlFetchRow(res)) != nullptr;) each(r);
  msqlFreeResult(res);
  return true;
}

std::string estimateOf(const panels::VisitorSketch &s) {
  return std::to_string((long long)llround(s.estimate()));
}

// The rank of each URL of names in the order of the case-blind indexes.
std::vector<uint32_t> ranks(const UrlSet &names) {
  // order lists URL ids by sorted position and rank is its inverse: order {2, 0, 1} gives rank {1,
  // 2, 0}, so rank[id] can be compared directly when sorting.
  std::vector<uint32_t> order = names.sorted(), rank(order.size());
  for (uint32_t r = 0; r < order.size(); r++) rank[order[r]] = r;
  return rank;
}

// Replaces where the counts add: the new values come from a sketch that already includes the
// stored one. Adding estimates would count a returning visitor again.
const std::string kSketchUpdate =
    " do update set visitors = excluded.visitors, sketch = excluded.sketch";

using urlstat::kListBytes;
using urlstat::kNamesPerList;

// The stored sketches of table (keyed by its date column, "day" or
// "month") for the keys of sketches merged into them, and the results
// written back.
bool mergeSketches(int sock, const char *table, const char *column,
                   std::map<int64_t, panels::VisitorSketch> *sketches, std::string *error) {
  std::string list, bad;
  // An empty map would make "in ()", so the caller calls this only when there are days.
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
  RowStatements rows(std::string("insert into ") + table + " (" + column + ", visitors, sketch) values ",
                     std::string(" on conflict (") + column + ")" + kSketchUpdate);
  // The map now holds the merged sketches, and days without a stored row go in as the batch had
  // them. The estimate is taken after the merge, so the visitors column agrees with the sketch
  // beside it.
  auto send = [&](const std::string &statement, long *) { return run(sock, statement, error); };
  for (const auto &[when, sketch] : *sketches)
    if (!rows.add("(" + day(when) + ", " + estimateOf(sketch) + ", '" + sketch.encode() + "')",
                  send))
      return false;
  return rows.flush(send);
}

} // namespace

bool PanelStore::prepare(int sock, std::string *error) {
  // The key and where the panels begin, settled under the write lock so
  // that two first imports agree.
  auto fail = [&](const std::string &why) {
    // The reason is already in a string of ours by now, so it survives even if the rollback sets
    // msqlErrMsg anew. Calling fail(*error) only assigns the string to itself.
    msqlQuery(sock, "rollback");
    *error = why;
    return false;
  };
  // No rollback when this fails, as no transaction was opened.
  if (!run(sock, "begin", error)) return false;
  std::string key, after;
  // Flags apart from the values, so that a row holding an empty or null value still counts as
  // present and is not inserted a second time.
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
  // Refused before anything is written; the rollback in fail() only lets go of the lock.
  if (haveKey && key != fingerprint_)
    return fail("the visitors of this database were counted under another visitor key "
                "(fingerprint " + key + ", this one's " + fingerprint_ +
                "): give that key with --visitor-key");
  // The first import records its fingerprint, and later ones are compared with it above.
  if (!haveKey &&
      !run(sock, std::string("insert into import_state (name, value) values ('") +
                     schema::kVisitorKeyState + "', " + quoted(fingerprint_) + ")",
           error))
    return fail(*error);
  if (!haveAfter) {
    std::string last;
    // max() over an empty table gives one row with a null, noted as "". Once the row exists, later
    // imports leave it alone, so it keeps the last day from before the panels began.
    if (!eachRow(sock, "select max(day) from url_day", error,
                 [&](Row r) { last = r[0] ? r[0] : ""; }) ||
        !run(sock, std::string("insert into import_state (name, value) values ('") +
                       schema::kPanelsAfterState + "', " + quoted(last) + ")",
             error))
      return fail(*error);
  }
  // fail() returns false, so a failed commit is rolled back and reported in one expression.
  return run(sock, "commit", error) || fail(*error);
}

// Stops at the first statement that send refuses. Statements sent before it are not undone here;
// that is left to the transaction around the call.
bool PanelStore::buildCounts(const PanelBatch &batch, const Send &send) {
  // Counts per day, and the same summed per month.
  RowStatements days("insert into panel_day (panel, item, day, requests, visits, bytes_kib, bytes_rest) values ",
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
                  send))
      return false;
    // items() includes each panel's total as item "", so the months get their totals by the same
    // sum. With 3 requests on 30 January and 2 on 31 January, the row of 1 January gets 5.
    PanelCounts &m = months[{(int)i.panel, i.item, urlstat::monthStart(i.day)}];
    m.requests += i.counts.requests;
    m.visits += i.counts.visits;
    m.bytes += i.counts.bytes;
  }
  if (!days.flush(send)) return false;
  RowStatements monthRows(
      "insert into panel_month (panel, item, month, requests, visits, bytes_kib, bytes_rest) values ",
      " on conflict (panel, item, month) do update set requests = requests + "
      "excluded.requests, visits = visits + excluded.visits, " +
          std::string(kBytesUpdate));
  for (const auto &[key, c] : months)
    if (!monthRows.add(std::string("('") + kPanelNames[std::get<0>(key)] + "', " +
                           quoted(std::get<1>(key)) + ", " + day(std::get<2>(key)) + ", " +
                           std::to_string(c.requests) + ", " + std::to_string(c.visits) +
                           ", " + byteLiteral(c.bytes) + ")",
                       send))
      return false;
  if (!monthRows.flush(send)) return false;

  // Every request per URL, per day and per month, in the order of the
  // tables' keys (URL without regard to case, then day), so that the
  // server's writes fall on neighbouring pages; each URL's months follow
  // each other.
  const UrlSet &names = batch.urlNames();
  std::vector<uint32_t> rank = ranks(names);
  const std::vector<UrlTraffic> &traffic = batch.traffic();
  std::vector<uint32_t> order(traffic.size());
  for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
  // Sorts indexes and leaves the batch as it is. Two URLs never share a rank, so the day decides
  // only between rows of one URL.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const UrlTraffic &x = traffic[a], &y = traffic[b];
    return rank[x.url] != rank[y.url] ? rank[x.url] < rank[y.url] : x.day < y.day;
  });
  const std::string kTrafficUpdate =
      " do update set requests = requests + excluded.requests, " + std::string(kBytesUpdate) +
      ", not_found = not_found + excluded.not_found, errors = errors + excluded.errors";
  RowStatements urlDays(
      "insert into url_traffic_day (url_name, day, requests, bytes_kib, bytes_rest, not_found, "
      "errors) values ",
      std::string(" on conflict (url_name, day)") + kTrafficUpdate);
  auto trafficRow = [&](const UrlTraffic &u, int64_t when) {
    return "(" + quoted(names.url(u.url)) + ", " + day(when) + ", " +
           std::to_string(u.requests) + ", " + byteLiteral(u.bytes) + ", " +
           std::to_string(u.notFound) + ", " + std::to_string(u.errors) + ")";
  };
  // The days go out in sorted order, and the same order is used again for the months below.
  for (uint32_t i : order)
    if (!urlDays.add(trafficRow(traffic[i], traffic[i].day), send)) return false;
  if (!urlDays.flush(send)) return false;
  RowStatements urlMonths(
      "insert into url_traffic_month (url_name, month, requests, bytes_kib, bytes_rest, "
      "not_found, errors) values ",
      std::string(" on conflict (url_name, month)") + kTrafficUpdate);
  // Depends on the sort above: the days of one URL are adjacent and ascending, so each of its
  // months is a single run and makes one row. Days 30 January, 31 January and 1 February of one
  // URL give two rows, the first summing two days.
  for (size_t at = 0; at < order.size();) {
    const UrlTraffic &first = traffic[order[at]];
    int64_t month = urlstat::monthStart(first.day);
    // The first day of the month takes the place of the day, and the counts start from zero by
    // their defaults.
    UrlTraffic sum{first.url, month};
    for (; at < order.size() && traffic[order[at]].url == first.url &&
           urlstat::monthStart(traffic[order[at]].day) == month;
         at++) {
      const UrlTraffic &u = traffic[order[at]];
      sum.requests += u.requests;
      sum.notFound += u.notFound;
      sum.errors += u.errors;
      sum.bytes += u.bytes;
    }
    if (!urlMonths.add(trafficRow(sum, month), send)) return false;
  }
  return urlMonths.flush(send);
}

bool PanelStore::applySketches(int sock, const PanelBatch &batch, std::string *error) {
  auto send = [&](const std::string &statement, long *) { return run(sock, statement, error); };
  // The site's visitors per day and per month: the stored sketches merged
  // with the batch's.  The batch's own days make the months' (the stored
  // days are in the stored months already).
  if (!batch.dayVisitors().empty()) {
    // Copies, because mergeSketches() merges the stored sketches into the map it is given and the
    // batch must stay unchanged.
    std::map<int64_t, panels::VisitorSketch> perDay = batch.dayVisitors(), perMonth;
    // Merging drops repeats: a visitor seen on 3 and 9 May is in both day sketches but only once
    // in May's.
    for (const auto &[d, sketch] : batch.dayVisitors()) perMonth[urlstat::monthStart(d)].merge(sketch);
    if (!mergeSketches(sock, schema::kVisitorsDay, "day", &perDay, error) ||
        !mergeSketches(sock, schema::kVisitorsMonth, "month", &perMonth, error))
      return false;
  }

  // Each URL's visitors per month, read and written a list of URLs at a
  // time, each month's in the order of the table's key.
  std::vector<uint32_t> rank = ranks(batch.urlNames());
  // The pointers lead into the batch's own vector, which is not changed while they are in use.
  std::map<int64_t, std::vector<const UrlVisitors *>> byMonth;
  for (const UrlVisitors &v : batch.urlVisitors()) byMonth[v.month].push_back(&v);
  RowStatements urlRows("insert into url_visitors (url_name, month, visitors, sketch) values ",
                        " on conflict (url_name, month)" + kSketchUpdate);
  for (auto &[month, list] : byMonth) {
    std::sort(list.begin(), list.end(), [&](const UrlVisitors *a, const UrlVisitors *b) {
      return rank[a->url] < rank[b->url];
    });
    for (size_t at = 0; at < list.size();) {
      std::unordered_map<std::string, panels::VisitorSketch> merged;
      std::string names;
      size_t end = at;
      // The size is tested before a name is added, so a list can pass kListBytes by its last name.
      // In return a single very long URL still gets a list of its own and the loop moves on.
      for (; end < list.size() && end - at < kNamesPerList && names.size() < kListBytes;
           end++) {
        std::string_view url = batch.urlNames().url(list[end]->url);
        names += (names.empty() ? "" : ", ") + quoted(url);
        // Keyed by the folded name, since the stored spelling may differ in case: a row "/Index"
        // must find the batch's "/index".
        merged.emplace(lowerOf(url), list[end]->sketch);
      }
      bool ok = true;
      if (!eachRow(sock,
                   "select url_name, sketch from url_visitors where month = " + day(month) +
                       " and url_name collate nocase in (" + names + ")",
                   error, [&](Row r) {
                     panels::VisitorSketch stored;
                     auto it = r[0] ? merged.find(lowerOf(r[0])) : merged.end();
                     // A row that matches none of the URLs asked for is refused just like a null
                     // or unreadable sketch. Going on would overwrite a stored sketch without
                     // having merged it.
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
      // Goes through list and not through merged, whose order is arbitrary, to keep the rows in
      // the order of the table's key. URLs with no stored row are written with the batch's sketch
      // alone.
      for (size_t i = at; i < end; i++) {
        std::string_view url = batch.urlNames().url(list[i]->url);
        const panels::VisitorSketch &s = merged[lowerOf(url)];
        if (!urlRows.add("(" + quoted(url) + ", " + day(month) + ", " + estimateOf(s) +
                             ", '" + s.encode() + "')",
                         send))
          return false;
      }
      // Sent before the next select, so at most one list of merged sketches is held at a time.
      if (!urlRows.flush(send)) return false;
      at = end;
    }
  }
  return true;
}

} // namespace imp
