// query.cpp - see query.h.
#include "query.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>

#include "dbclient.h"
#include "schema.h"
#include "sqltext.h"

namespace report {

namespace {

using urlstat::kListBytes;
using urlstat::kNamesPerList;
// A top N that would read more URLs than this one by one is summed over
// all URLs instead; so is --match when more URLs match.
const int64_t kMaxCandidates = 5000;
// Inclusive: 2000 matching URLs are still read by name, 2001 are not.
const int64_t kMaxMatched = 2000;

using urlstat::quoted;

// Joins the names into quoted, comma-separated lists for SQL "in (...)", starting a new one at
// either limit. The size is tested before a name is added, so a list may pass kListBytes by its
// last name. No names give no lists, so a caller never sends an empty "in ()".
template <typename Name>
std::vector<std::string> listsOf(const std::vector<Name> &names) {
  std::vector<std::string> lists;
  std::string list;
  size_t n = 0;
  for (const Name &name : names) {
    if (!list.empty() && (n >= kNamesPerList || list.size() >= kListBytes)) {
      lists.push_back(std::move(list));
      list.clear();
      n = 0;
    }
    list += (list.empty() ? "" : ", ") + quoted(name);
    n++;
  }
  if (!list.empty()) lists.push_back(std::move(list));
  return lists;
}
namespace schema = urlstat::schema;

// ASCII letters only; other bytes, UTF-8 ones included, stay as they are.
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Hashes the folded bytes, so that names FoldEqual takes as equal get the same hash. Both must go
// on folding alike, or the index would miss entries.
struct FoldHash {
  size_t operator()(std::string_view s) const {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ fold(c)) * 1099511628211ULL;
    return (size_t)h;
  }
};

struct FoldEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (fold((unsigned char)a[i]) != fold((unsigned char)b[i])) return false;
    return true;
  }
};

// True when the last failure was the server's going, after which the
// library has closed the connection's socket (dbclient.h): its number may
// name another file by now and is never used again.
bool serverGone() { return strcmp(msqlErrMsg, "MSQL server has gone away") == 0; }

// Null, as a sum over no rows gives, counts as 0.
int64_t toNumber(const char *text) { return text ? strtoll(text, nullptr, 10) : 0; }

// Most visits first, ties by URL.
bool reportOrder(const Entry &a, const Entry &b) {
  if (a.visits != b.visits) return a.visits > b.visits;
  return strcmp(a.url, b.url) < 0;
}

// The later of two visits ("YYYY-MM-DD..."), either of them null.
const char *later(const char *a, const char *b) {
  if (!a) return b;
  if (!b) return a;
  // Comparing the texts compares the times, since the year comes first and the parts have fixed
  // widths.
  return strcmp(a, b) < 0 ? b : a;
}

} // namespace

// Sums per URL, the URLs told apart without regard to case.  Keys and
// texts point into the results the Database keeps.
class Database::Merger {
 public:
  // The sum of url, made (with no visits) when it is new.
  Entry &at(const char *url) {
    // The reference returned holds only until the next new URL, since push_back may move the
    // entries. The index keeps positions rather than pointers for the same reason.
    auto it = index_.find(url);
    if (it != index_.end()) return entries[it->second];
    index_.emplace(url, entries.size());
    Entry e;
    e.url = url;
    entries.push_back(e);
    return entries.back();
  }
  // Asks without making an entry, which at() would do.
  bool has(const char *url) const { return index_.count(url) > 0; }
  void add(const char *url, int64_t visits, const char *last) {
    Entry &e = at(url);
    e.visits += visits;
    e.last = later(e.last, last);
  }

  // In the order the URLs first came. Open to callers, which swap it out or append to it directly;
  // what they append this way is unknown to index_.
  std::vector<Entry> entries;

 private:
  // The keys are views of the URL texts passed to at(), so those texts must outlive the merger's
  // use.
  std::unordered_map<std::string_view, size_t, FoldHash, FoldEqual> index_;
};

// A sock_ of -1 means there was no connection or the server has gone, and then there is nothing to
// close.
Database::~Database() {
  release();
  if (sock_ >= 0) msqlClose(sock_);
}

// Entries handed out earlier point into these results, so their url and last are dead after this
// call.
void Database::release() {
  for (ResultHandle *h : kept_) msqlFreeResult(h);
  kept_.clear();
}

// Ends by reading the list of tables, which decides how later reports are computed. When the
// database can't be selected for a reason other than the server's going, the socket stays open
// until the destructor closes it.
bool Database::connect(const std::string &host, const std::string &database,
                       std::string *error) {
  sock_ = msqlConnect(host.empty() ? nullptr : host.c_str());
  if (sock_ < 0) {
    *error = std::string("can't reach the server: ") + msqlErrMsg;
    return false;
  }
  if (msqlSelectDB(sock_, database.c_str()) < 0) {
    *error = "database " + database + ": " + msqlErrMsg;
    if (serverGone()) sock_ = -1;
    return false;
  }
  return tables(error);
}

// Sends one statement and stores its whole result, which the caller must free or keep. Statements
// that fail are counted in the plan too. Once the server has gone, sock_ is -1 and later calls
// fail here without touching the old socket number.
ResultHandle *Database::run(const std::string &statement, std::string *error) {
  plan_.statements++;
  if (sock_ < 0) {
    *error = "MSQL server has gone away";
    return nullptr;
  }
  if (msqlQuery(sock_, statement.c_str()) < 0) {
    *error = msqlErrMsg;
    if (serverGone()) sock_ = -1;
    return nullptr;
  }
  ResultHandle *res = msqlStoreResult();
  if (res == nullptr) *error = "no result from the server";
  return res;
}

// Like run, but the result is kept until release(), so that entries may point at its texts instead
// of copying them. Callers must not free it.
ResultHandle *Database::select(const std::string &statement, std::string *error) {
  ResultHandle *res = run(statement, error);
  if (res != nullptr) kept_.push_back(res);
  return res;
}

// Reads the first field of the first row; no row or a null there gives 0 and still succeeds.
bool Database::scalar(const std::string &statement, int64_t *value,
                      std::string *error) {
  ResultHandle *res = select(statement, error);
  if (res == nullptr) return false;
  Row r = msqlFetchRow(res);
  *value = r && r[0] ? toNumber(r[0]) : 0;
  return true;
}

bool Database::refreshTables(std::string *error) {
  if (sock_ < 0) {
    *error = "MSQL server has gone away";
    return false;
  }
  tables_.clear();
  // Must go back to false here, as tables() only ever turns these flags on.
  haveUrl_ = haveDays_ = rollups_ = false;
  return tables(error);
}

// Notes which tables exist. rollups_ becomes true only when url_month, site_day and import_state
// are all there and import_state has the row named by kRollupsState; the three tables alone are
// not enough.
bool Database::tables(std::string *error) {
  ResultHandle *list = msqlListTables(sock_);
  if (list == nullptr) {
    *error = std::string("can't list the tables: ") + msqlErrMsg;
    if (serverGone()) sock_ = -1;
    return false;
  }
  bool month = false, site = false, state = false;
  for (Row r; (r = msqlFetchRow(list)) != nullptr;) {
    if (!r[0]) continue;
    tables_.insert(r[0]);
    haveUrl_ = haveUrl_ || strcmp(r[0], schema::kUrl) == 0;
    haveDays_ = haveDays_ || strcmp(r[0], schema::kUrlDay) == 0;
    month = month || strcmp(r[0], schema::kUrlMonth) == 0;
    site = site || strcmp(r[0], schema::kSiteDay) == 0;
    state = state || strcmp(r[0], schema::kImportState) == 0;
  }
  msqlFreeResult(list);
  if (month && site && state) {
    ResultHandle *res =
        select("select value from import_state where name = " +
                   quoted(schema::kRollupsState),
               error);
    if (res == nullptr) return false;
    // The row's presence is what counts; its value is not looked at.
    rollups_ = res->rowCount > 0;
  }
  return true;
}

// Frees the result as soon as the rows have been passed on, rather than keeping it as select does.
// The texts given to each are valid only during that call, so it must copy what it needs.
bool Database::eachRow(const std::string &statement,
                       const std::function<void(const char *const *, int)> &each,
                       std::string *error) {
  ResultHandle *res = run(statement, error);
  if (res == nullptr) return false;
  for (Row r; (r = msqlFetchRow(res)) != nullptr;) each(r, res->fieldCount);
  msqlFreeResult(res);
  return true;
}

// Builds the text that statements append after a condition of their own, hence the leading " and".
// It stays in patternCondition_ for the methods called next, so it must be set before any of them
// builds a statement.
void Database::conditions(const Query &q) {
  patternCondition_ = q.matched ? " and url_name clike " + quoted(q.pattern) : "";
  if (!q.site.empty()) {
    std::string site = q.site;
    while (!site.empty() && site.back() == '/') site.pop_back();
    patternCondition_ +=
        " and url_name clike " + quoted(urlstat::escapePattern(site) + "/%");
  }
}

// Cuts q's period to the days with counts and splits it for sumAll, sumOf and threshold, which
// read months_, fullFrom_, fullTo_ and partial_. False means a failed statement; a range without
// counts is true with *empty set. In that case neither within nor those members are written, so
// the caller must stop there.
bool Database::clip(const Query &q, Period *within, bool *empty, std::string *error) {
  *empty = true;
  // The range within the days that have counts, so that an open end
  // reaches no further than they do.
  const std::string counted = rollups_ ? "site_day" : "url_day";
  ResultHandle *low = select("select min(day) from " + counted, error);
  ResultHandle *high = low ? select("select max(day) from " + counted, error) : nullptr;
  if (high == nullptr) return false;
  Row lowRow = msqlFetchRow(low), highRow = msqlFetchRow(high);
  int64_t dataFirst, dataLast;
  if (!lowRow || !lowRow[0] || !highRow || !highRow[0] || !urlstat::parseDay(lowRow[0], &dataFirst) ||
      !urlstat::parseDay(highRow[0], &dataLast))
    return true;  // no counts at all
  int64_t first = std::max(q.period.first, dataFirst), last = std::min(q.period.last, dataLast);
  if (first > last) return true;
  *empty = false;
  within->first = first;
  within->last = last;

  // The months the range touches, the whole ones among them and the days
  // at either end that are not.
  months_.clear();
  partial_.clear();
  fullFrom_.clear();
  fullTo_.clear();
  // monthEnd(m) + 1 is the first day of the next month, so each step lands on a month's start,
  // which is also how url_month names its months.
  for (int64_t m = urlstat::monthStart(first); m <= last; m = urlstat::monthEnd(m) + 1)
    months_.push_back(urlstat::formatDay(m));
  // For 2024-01-15 to 2024-03-31 the months touched are January to March, the whole ones run from
  // 2024-02-01 to 2024-03-01, and January 15 to 31 is left as a partial run.
  int64_t fullFirst = first == urlstat::monthStart(first) ? first : urlstat::monthEnd(first) + 1;
  // When the last month is cut short this is the last day of the month before, not a first day.
  // Both serve as an upper bound on month, and monthEnd gives the same day for both.
  int64_t fullLast = last == urlstat::monthEnd(last) ? urlstat::monthStart(last) : urlstat::monthStart(last) - 1;
  if (fullFirst <= fullLast) {
    fullFrom_ = urlstat::formatDay(fullFirst);
    fullTo_ = urlstat::formatDay(fullLast);
    if (first < fullFirst) partial_.push_back({urlstat::formatDay(first), urlstat::formatDay(fullFirst - 1)});
    if (urlstat::monthEnd(fullLast) < last)
      partial_.push_back({urlstat::formatDay(urlstat::monthEnd(fullLast) + 1), urlstat::formatDay(last)});
  } else {
    // No whole month lies inside, so the range stays one run of days even across a month's end:
    // January 15 to February 10 is a single run.
    partial_.push_back({urlstat::formatDay(first), urlstat::formatDay(last)});
  }
  return true;
}

// Fills rows with the URLs in report order. Their texts belong to results this object keeps, so
// rows are valid until the next call that releases them. A range is tried by threshold first when
// the monthly counts are there and a top N is asked for; otherwise, or when that gives up, sumAll
// does the work.
bool Database::run(const Query &q, std::vector<Entry> *rows, int64_t *total,
                   std::string *error) {
  release();
  plan_ = Plan();
  note_.clear();
  rows->clear();
  conditions(q);
  if (!q.ranged) return allTime(q, rows, total, error);
  if (!haveDays_) {
    *error = "the database has no per-day counts (table url_day) for a range of "
             "days; urlstat-import keeps them";
    return false;
  }

  if (!rollups_)
    note_ = "the monthly counts (url_month, site_day) are missing or not complete; "
            "summing url_day, which takes longer (urlstat-import builds them)";

  *total = 0;
  Period range;
  bool empty;
  if (!clip(q, &range, &empty, error)) return false;
  if (empty) return true;
  int64_t first = range.first, last = range.last;

  // The total takes no pattern or site condition: it is that of every URL in the range, whatever
  // rows are selected.
  std::string days = " where day >= '" + urlstat::formatDay(first) + "' and day <= '" +
                     urlstat::formatDay(last) + "'";
  if (!rollups_) {
    if (!scalar("select sum(visits) from url_day" + days, total, error)) return false;
  } else if (!scalar("select sum(visits) from site_day" + days, total, error)) {
    return false;
  }

  // The methods below take their days from this clipped period, not from the one asked for.
  Query within = q;
  within.period.first = first;
  within.period.last = last;
  if (rollups_ && q.top > 0) {
    bool settled = false;
    if (!threshold(within, rows, &settled, error)) return false;
    // Unsettled means too many candidates; rows is still empty then, and everything is summed
    // below.
    if (settled) return true;
  }
  Merger all;
  if (!sumAll(within, &all, error)) return false;
  rows->swap(all.entries);
  rows->erase(std::remove_if(rows->begin(), rows->end(),
                             [](const Entry &e) { return e.visits <= 0; }),
              rows->end());
  // Only the first top rows need to be in order, so the rest is not sorted.
  if (q.top > 0 && rows->size() > (size_t)q.top) {
    std::partial_sort(rows->begin(), rows->begin() + q.top, rows->end(), reportOrder);
    rows->resize((size_t)q.top);
  } else {
    std::sort(rows->begin(), rows->end(), reportOrder);
  }
  return true;
}

// The url table already holds one amount per URL, so the server selects, sorts and limits and
// nothing is merged here. As with a range, the total ignores the pattern.
bool Database::allTime(const Query &q, std::vector<Entry> *rows, int64_t *total,
                       std::string *error) {
  plan_.method = "url";
  if (!haveUrl_) {
    *error = "the database has no table url";
    return false;
  }
  if (!scalar("select sum(amount) from url", total, error)) return false;
  std::string statement = "select url_name, amount, url_time from url where amount > 0" +
                          patternCondition_ + " order by amount desc, url_name";
  if (q.top > 0) statement += " limit " + std::to_string(q.top);
  ResultHandle *res = select(statement, error);
  if (res == nullptr) return false;
  rows->reserve((size_t)res->rowCount);
  for (Row r; (r = msqlFetchRow(res)) != nullptr;) {
    Entry e;
    e.url = r[0] ? r[0] : "";
    e.visits = toNumber(r[1]);
    e.last = r[2];
    rows->push_back(e);
  }
  return true;
}

// Sums every URL that meets the condition over the clipped range: whole months from url_month, the
// end runs from url_day, or url_day alone without the monthly counts. Grouping ignores case, and
// min(url_name) picks one spelling for each group.
bool Database::sumAll(const Query &q, Merger *merger, std::string *error) {
  plan_.method = rollups_ ? "rollups" : "days";
  // One statement's groups are the URLs already: they go as they are, and
  // only the sums of several are merged.
  bool one = !rollups_ || (fullFrom_.empty() ? 0 : 1) + partial_.size() == 1;
  auto add = [&](const std::string &statement) {
    ResultHandle *res = select(statement, error);
    if (res == nullptr) return false;
    merger->entries.reserve(merger->entries.size() + (size_t)res->rowCount);
    for (Row r; (r = msqlFetchRow(res)) != nullptr;) {
      if (!r[0]) continue;
      // With a single statement the rows skip the merger's index, which saves hashing each URL.
      // at() and has() know nothing of such entries, so the caller may use only entries
      // afterwards.
      if (!one) {
        merger->add(r[0], toNumber(r[1]), r[2]);
        continue;
      }
      Entry e;
      e.url = r[0];
      e.visits = toNumber(r[1]);
      e.last = r[2];
      merger->entries.push_back(e);
    }
    return true;
  };
  if (!rollups_)
    return add("select min(url_name), sum(visits), max(day) from url_day where day >= '" +
               urlstat::formatDay(q.period.first) + "' and day <= '" + urlstat::formatDay(q.period.last) +
               "'" + patternCondition_ + " group by url_name collate nocase");
  if (!fullFrom_.empty() &&
      !add("select min(url_name), sum(visits), max(last_day) from url_month where "
           "month >= '" + fullFrom_ + "' and month <= '" + fullTo_ + "'" +
           patternCondition_ + " group by url_name collate nocase"))
    return false;
  for (const auto &p : partial_)
    if (!add("select min(url_name), sum(visits), max(day) from url_day where day >= '" +
             p.first + "' and day <= '" + p.second + "'" + patternCondition_ +
             " group by url_name collate nocase"))
      return false;
  return true;
}

// Adds the visits in the range of just these names, using the split clip() made. The names must
// differ in more than case: one that fell into two lists would be counted twice, which is why
// callers test has() first.
bool Database::sumOf(const std::vector<const char *> &names, Merger *merger,
                     std::string *error) {
  plan_.candidates += names.size();
  // Makes an entry for each name up front, so one without visits in the range stays at 0 instead
  // of being absent.
  for (const char *n : names) merger->at(n);
  for (size_t from = 0; from < names.size();) {
    std::string list;
    size_t to = from;
    // The list starts empty, so at least one name is taken each time and the outer loop moves on.
    for (; to < names.size() && to - from < kNamesPerList && list.size() < kListBytes;
         to++)
      list += (list.empty() ? "" : ", ") + quoted(names[to]);
    std::string in = "url_name collate nocase in (" + list + ")";
    auto add = [&](const std::string &statement) {
      ResultHandle *res = select(statement, error);
      if (res == nullptr) return false;
      for (Row r; (r = msqlFetchRow(res)) != nullptr;)
        if (r[0]) merger->add(r[0], toNumber(r[1]), r[2]);
      return true;
    };
    if (!fullFrom_.empty() &&
        !add("select url_name, sum(visits), max(last_day) from url_month where " + in +
             " and month >= '" + fullFrom_ + "' and month <= '" + fullTo_ +
             "' group by url_name collate nocase"))
      return false;
    for (const auto &p : partial_)
      if (!add("select url_name, sum(visits), max(day) from url_day where " + in +
               " and day >= '" + p.first + "' and day <= '" + p.second +
               "' group by url_name collate nocase"))
        return false;
    from = to;
  }
  return true;
}

// Finds the top N without summing every URL. A URL below t visits in each of the k months touched
// has at most k * (t - 1) in the range. So the URLs with t or more in some month are summed in
// full, and once the N-th best sum is above that bound no other URL can enter. Otherwise t is
// lowered. *settled stays false when too many URLs would have to be read.
bool Database::threshold(const Query &q, std::vector<Entry> *rows, bool *settled,
                         std::string *error) {
  Merger sums;
  auto finish = [&] {
    // Drops URLs that were read but have no visits in the range, such as those visited only on a
    // month's other days.
    for (const Entry &e : sums.entries)
      if (e.visits > 0) rows->push_back(e);
    size_t n = std::min(rows->size(), (size_t)q.top);
    std::partial_sort(rows->begin(), rows->begin() + n, rows->end(), reportOrder);
    rows->resize(n);
    *settled = true;
    return true;
  };

  // Few URLs match: each of them is summed.
  if (q.matched || !q.site.empty()) {
    int64_t matching;
    if (!scalar("select count(*) from url where amount > 0" + patternCondition_, &matching,
                error))
      return false;
    if (matching <= kMaxMatched) {
      plan_.method = "match";
      ResultHandle *res =
          select("select url_name from url where amount > 0" + patternCondition_, error);
      if (res == nullptr) return false;
      std::vector<const char *> names;
      // Names that differ only in case are asked for once, as sumOf's grouping brings their counts
      // together.
      for (Row r; (r = msqlFetchRow(res)) != nullptr;)
        if (r[0] && !sums.has(r[0])) {
          names.push_back(r[0]);
          sums.at(r[0]);
        }
      return sumOf(names, &sums, error) && finish();
    }
  }

  plan_.method = "threshold";
  const int64_t k = (int64_t)months_.size();
  std::string monthList;
  for (const std::string &m : months_)
    monthList += (monthList.empty() ? "'" : ", '") + m + "'";
  std::string inMonths = " from url_month where month in (" + monthList + ")";

  // The first t: the N-th most visits in the month with most of the range.
  std::string busiest = months_[0];
  // Starts below 0 because a month with a single day in the range gives to - from = 0 and must
  // still count. Of equal months the earliest stays.
  int64_t most = -1;
  for (const std::string &m : months_) {
    int64_t day;
    urlstat::parseDay(m, &day);
    int64_t from = std::max(day, q.period.first), to = std::min(urlstat::monthEnd(day), q.period.last);
    if (to - from > most) {
      most = to - from;
      busiest = m;
    }
  }
  ResultHandle *seed = select("select visits from url_month where month = '" + busiest +
                                  "'" + patternCondition_ + " order by visits desc limit " +
                                  std::to_string(q.top),
                              error);
  if (seed == nullptr) return false;
  // The starting t decides only how much is read, not the result. With fewer than N URLs in the
  // busiest month it is 1, which takes in every URL with a visit in the months.
  int64_t t = 1;
  if (seed->rowCount >= q.top) {
    // The rows are limited to N and sorted by falling visits, so the last one is the N-th.
    msqlDataSeek(seed, seed->rowCount - 1);
    Row r = msqlFetchRow(seed);
    t = std::max<int64_t>(1, r ? toNumber(r[0]) : 1);
  }

  std::vector<int64_t> best;
  // On the first pass above is 0 and the band has no upper end. Later passes read only the visits
  // between the new t and the old one, since the rest has been read.
  for (int64_t above = 0;;) {
    // The URLs with t to above - 1 visits in one of the months.
    std::string band = " and visits >= " + std::to_string(t) +
                       (above > 0 ? " and visits < " + std::to_string(above) : "") +
                       patternCondition_;
    int64_t entries;
    if (!scalar("select count(*)" + inMonths + band, &entries, error)) return false;
    // entries counts rows of url_month, so a URL in the band in three months counts three times
    // and the limit may be met early. Returning true with *settled unset sends run() to sumAll.
    if ((int64_t)plan_.candidates + entries > kMaxCandidates) return true; // sum them all
    ResultHandle *res = select("select url_name" + inMonths + band, error);
    if (res == nullptr) return false;
    std::vector<const char *> names;
    for (Row r; (r = msqlFetchRow(res)) != nullptr;)
      if (r[0] && !sums.has(r[0])) {
        names.push_back(r[0]);
        sums.at(r[0]);
      }
    if (!sumOf(names, &sums, error)) return false;

    // The N-th best sum so far, against what a URL not read could have.
    best.clear();
    for (const Entry &e : sums.entries)
      if (e.visits > 0) best.push_back(e.visits);
    int64_t nth = 0;
    if (best.size() >= (size_t)q.top) {
      // Puts the N-th largest sum at position N - 1 without sorting the others.
      std::nth_element(best.begin(), best.begin() + (q.top - 1), best.end(),
                       std::greater<int64_t>());
      nth = best[(size_t)q.top - 1];
    }
    // Strictly less, so that a URL not read can't even tie with the N-th and win by its name. With
    // k = 3 and t = 100 such a URL has at most 297 visits: an N-th sum of 298 settles it, 297 does
    // not. At t = 1 nothing with visits is left to read.
    if (t == 1 || k * (t - 1) < nth) return finish();
    above = t;
    // The lowest t worth trying for this N-th sum: with k = 3 and nth = 250 it is 84, and 3 * 83 =
    // 249 is below 250, so the next pass settles. While fewer than N URLs have visits nth is 0 and
    // t is halved instead.
    t = nth > 0 ? (nth - 1) / k + 1 : std::max<int64_t>(1, t / 2);
  }
}

bool Database::daily(const Query &q, std::vector<DayCount> *days, std::string *error) {
  release();
  plan_ = Plan();
  days->clear();
  if (!haveDays_) {
    if (!q.ranged) return true;  // all time: no day has counts
    *error = "the database has no per-day counts (table url_day) for a range of "
             "days; urlstat-import keeps them";
    return false;
  }
  conditions(q);
  Query whole = q;
  if (!q.ranged) {
    // An open range from year 1 to 9999, which clip() cuts to the days that have counts.
    whole.period.first = urlstat::daysFromCivil(1, 1, 1);
    whole.period.last = urlstat::daysFromCivil(9999, 12, 31);
  }
  Period range;
  bool empty;
  if (!clip(whole, &range, &empty, error)) return false;
  if (empty) return true;
  std::string within =
      " where day >= '" + urlstat::formatDay(range.first) + "' and day <= '" + urlstat::formatDay(range.last) + "'";
  std::vector<std::string> statements;
  // site_day has one figure per day for all URLs together, so it serves only when no pattern or
  // site is asked for.
  if (rollups_ && patternCondition_.empty()) {
    statements.push_back("select day, visits from site_day" + within + " order by day");
  } else {
    // Few URLs match: their days are read through the unique index of
    // (url_name, day), a list of them at a time, rather than every URL's
    // days of the range tested against the pattern.
    int64_t matching = kMaxMatched + 1;
    if (!patternCondition_.empty() && haveUrl_ &&
        !scalar("select count(*) from url where amount > 0" + patternCondition_, &matching,
                error))
      return false;
    if (matching <= kMaxMatched) {
      ResultHandle *names =
          select("select url_name from url where amount > 0" + patternCondition_, error);
      if (names == nullptr) return false;
      std::string list;
      size_t n = 0;
      for (Row r; (r = msqlFetchRow(names)) != nullptr;) {
        if (!r[0]) continue;
        list += (list.empty() ? "" : ", ") + quoted(r[0]);
        if (++n % kNamesPerList == 0 || list.size() >= kListBytes) {
          statements.push_back("select day, sum(visits) from url_day" + within +
                               " and url_name collate nocase in (" + list + ") group by day");
          list.clear();
        }
      }
      if (!list.empty())
        statements.push_back("select day, sum(visits) from url_day" + within +
                             " and url_name collate nocase in (" + list + ") group by day");
    } else {
      statements.push_back("select day, sum(visits) from url_day" + within + patternCondition_ +
                           " group by day order by day");
    }
  }
  // Several statements may give the same day, so their visits are added here. The map also puts
  // the days in order, which the statements by list do not ask of the server.
  std::map<int64_t, int64_t> sums;
  for (const std::string &statement : statements) {
    ResultHandle *res = select(statement, error);
    if (res == nullptr) return false;
    for (Row r; (r = msqlFetchRow(res)) != nullptr;) {
      int64_t day;
      if (r[0] && urlstat::parseDay(r[0], &day)) sums[day] += toNumber(r[1]);
    }
  }
  for (const auto &[day, visits] : sums)
    if (visits > 0) days->push_back({day, visits});
  // The days are plain numbers by now and need none of the results.
  release();
  return true;
}

// Gives the visits of the named URLs in the order of names, 0 for one without any. Only q's range
// matters here; its pattern, site and top are not applied.
bool Database::visitsOf(const Query &q, const std::vector<std::string> &names,
                        std::vector<int64_t> *visits, std::string *error) {
  release();
  plan_ = Plan();
  visits->assign(names.size(), 0);
  if (names.empty()) return true;
  Merger sums;
  std::vector<const char *> asked;
  for (const std::string &n : names)
    if (!sums.has(n.c_str())) {
      asked.push_back(n.c_str());
      sums.at(n.c_str());
    }
  if (!q.ranged) {
    if (!haveUrl_) {
      *error = "the database has no table url";
      return false;
    }
    for (const std::string &list : quotedLists(asked)) {
      ResultHandle *res = select(
          "select url_name, amount from url where url_name collate nocase in (" + list + ")",
          error);
      if (res == nullptr) return false;
      for (Row r; (r = msqlFetchRow(res)) != nullptr;)
        if (r[0]) sums.add(r[0], toNumber(r[1]), nullptr);
    }
  } else {
    if (!haveDays_) {
      *error = "the database has no per-day counts (table url_day) for a range of "
               "days; urlstat-import keeps them";
      return false;
    }
    Period range;
    bool empty;
    if (!clip(q, &range, &empty, error)) return false;
    if (empty) return true;
    // clip() splits off whole months even without the monthly counts. Joining the range into one
    // run of days keeps sumOf away from url_month.
    if (!rollups_) {  // url_day alone, the whole range at once
      fullFrom_.clear();
      fullTo_.clear();
      partial_.assign(1, {urlstat::formatDay(range.first), urlstat::formatDay(range.last)});
    }
    if (!sumOf(asked, &sums, error)) return false;
  }
  // Each name was entered above, so at() finds its entry here and makes none.
  for (size_t i = 0; i < names.size(); i++) (*visits)[i] = sums.at(names[i].c_str()).visits;
  release();
  return true;
}

bool Database::sites(std::vector<std::string> *sites, std::string *error) {
  release();
  sites->clear();
  if (!haveUrl_) return true;
  ResultHandle *res = select("select url_name from url", error);
  if (res == nullptr) return false;
  std::vector<std::string> all;
  for (Row r; (r = msqlFetchRow(res)) != nullptr;) {
    if (!r[0]) continue;
    const char *scheme = strstr(r[0], "://");
    if (scheme == nullptr) continue;
    const char *end = strchr(scheme + 3, '/');
    std::string site = end ? std::string(r[0], (size_t)(end - r[0])) : std::string(r[0]);
    // Skipping a repeat of the site just added keeps the list short when a site's URLs come
    // together; the sort and unique below remove the other repeats.
    if (all.empty() || all.back() != site) all.push_back(site);
  }
  // The sites are copies, so the results can go before the sorting.
  release();
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  sites->swap(all);
  return true;
}

std::vector<std::string> quotedLists(const std::vector<std::string> &names) {
  return listsOf(names);
}

std::vector<std::string> quotedLists(const std::vector<const char *> &names) {
  return listsOf(names);
}

} // namespace report
