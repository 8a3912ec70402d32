// query.h - the report's side of the database: the most visited URLs of
// all time from url, or of a range of days from the counts that
// urlstat-import keeps (url_day, url_month, site_day).
//
// How a range is answered (summing millions of per-day rows can't be done
// in the time an operator waits for):
//
//  - The share's total comes from site_day, one row a day.
//  - The top N: a URL's visits in a range are at most the sum of its
//    visits in the months the range touches (url_month), so the URLs are
//    taken in order of their monthly counts (index url_month_rank on
//    (month, visits)): first those with at least t visits in one of the k
//    months, then their exact sums over the range, then, while the N-th
//    best sum could still be beaten by a URL not yet read (each of whose
//    months is below t, so at most k * (t - 1)), t is lowered to the least
//    value that settles it, and the URLs between are read.  A range sum is
//    the url_month rows of the whole months in it and the url_day rows of
//    the days at either end.  With --match, when few URLs match at all,
//    each of them is summed instead.
//  - Every URL (top 0), or a top N that would need too many URLs read: the
//    sums of all URLs, from url_month for the whole months and url_day for
//    the days at either end, merged without regard to letter case.
//  - A database whose roll-ups are missing or not known to be whole (see
//    importer/store.h) is summed from url_day alone, which is slower.
//
// URLs are told apart without regard to ASCII letter case, as the importer
// counts them; a URL shows with one of its spellings.  Rows are ordered by
// visits, most first, ties by URL (its bytes).
//
// The client library is process-wide and single-threaded: one Database
// per process.
#ifndef REPORT_QUERY_H
#define REPORT_QUERY_H

#include <stdint.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "output.h"
#include "period.h"

struct ResultHandle;

namespace report {

// Names quoted for a statement's "url_name ... in (LIST)", split into as
// many lists as keep each statement well within a request and SQLite's
// limit of bound values: at most 400 names and about 96 KiB a list (one
// name may take a list past that by its own length, at most a URL's).
std::vector<std::string> quotedLists(const std::vector<std::string> &names);
std::vector<std::string> quotedLists(const std::vector<const char *> &names);

struct Query {
  long top = 10;         // 0: every URL
  bool ranged = false;   // of period, else of all time (url.amount)
  Period period;
  bool matched = false;  // only URLs that match pattern (clike, case-blind)
  std::string pattern;
  std::string site;      // only URLs under this site ("https://host"); "" all
};

// The visits of all URLs (or those of a Query's site and pattern) on one
// day.
struct DayCount {
  int64_t day = 0;
  int64_t visits = 0;
};

// How the last report was made.
struct Plan {
  std::string method;     // "url", "threshold", "match", "rollups" or "days"
  size_t candidates = 0;  // URLs whose range sums were read one by one
  size_t statements = 0;
};

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  // Connects (host empty: the local server) and selects database.  The
  // reason in *error: "can't reach the server: ...", "database D: ...".
  bool connect(const std::string &host, const std::string &database,
               std::string *error);

  // The report's rows, in order, and the visits of every URL in its range.
  // The rows' texts stay valid until the next run or the destruction.
  bool run(const Query &query, std::vector<Entry> *rows, int64_t *total,
           std::string *error);

  // The visits per day of query's range (of all days with counts when
  // not query.ranged), in order of the days, days without visits left
  // out: from site_day when neither site nor pattern is set and the
  // roll-ups are whole; else from url_day, through its unique index for
  // each matching URL when at most 2,000 match, or by testing every URL-day
  // of the range against the pattern (seconds for a year of millions).
  // Without url_day: none for all time, an error for a range.
  bool daily(const Query &query, std::vector<DayCount> *days, std::string *error);
  // The visits in query's range (or of all time) of each of names, told
  // apart without regard to case, in the order of names; 0 for a URL
  // without a visit there.
  bool visitsOf(const Query &query, const std::vector<std::string> &names,
                std::vector<int64_t> *visits, std::string *error);
  // The sites of the url table's URLs (their scheme and host, as
  // urlstat-import writes them in lower case), sorted.
  bool sites(std::vector<std::string> *sites, std::string *error);

  // False once the server has gone (the library closed the connection).
  bool connected() const { return sock_ >= 0; }

  // For the panels (panels.h): hands each row of a select to each with its
  // number of fields; the rows are freed when it returns.
  bool eachRow(const std::string &select,
               const std::function<void(const char *const *row, int fields)> &each,
               std::string *error);
  // Reads the database's table list again, as connect did: a first import
  // makes the tables the report looks for.
  bool refreshTables(std::string *error);
  // Whether the database has the table (as it had when connected or last
  // refreshed).
  bool hasTable(const std::string &name) const { return tables_.count(name) > 0; }

  const Plan &plan() const { return plan_; }
  // Set when the report is made the slow way, for standard error.
  const std::string &note() const { return note_; }

 private:
  class Merger;
  // Sends statement and stores its rows; null with *error set on failure.
  // The caller frees the result.
  ResultHandle *run(const std::string &statement, std::string *error);
  // As run, the result kept until release().
  ResultHandle *select(const std::string &statement, std::string *error);
  bool scalar(const std::string &statement, int64_t *value, std::string *error);
  bool tables(std::string *error);
  void release();
  // The conditions of q's site and pattern into patternCondition_.
  void conditions(const Query &q);
  // q's range clipped to the days that have counts, into *within, with
  // months_, fullFrom_, fullTo_ and partial_ set for it; *empty when no
  // day of the range has counts.
  bool clip(const Query &q, Period *within, bool *empty, std::string *error);

  bool allTime(const Query &q, std::vector<Entry> *rows, int64_t *total,
               std::string *error);
  // The sums of every URL over the range into merger.
  bool sumAll(const Query &q, Merger *merger, std::string *error);
  bool threshold(const Query &q, std::vector<Entry> *rows, bool *settled,
                 std::string *error);
  // The range sums of names into merger.
  bool sumOf(const std::vector<const char *> &names, Merger *merger,
             std::string *error);

  int sock_ = -1;
  bool haveUrl_ = false, haveDays_ = false, rollups_ = false;
  std::vector<ResultHandle *> kept_;
  std::set<std::string> tables_;
  Plan plan_;
  std::string note_;
  // The range being reported: its months, the whole months in it and the
  // days at its ends outside them.
  std::vector<std::string> months_;
  std::string fullFrom_, fullTo_;
  std::vector<std::pair<std::string, std::string>> partial_;
  std::string patternCondition_;  // " and url_name clike '...'" (site and
                                  // pattern) or ""
};

} // namespace report

#endif // REPORT_QUERY_H
