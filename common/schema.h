// schema.h - the url schema: the console's table url and the tables that
// urlstat-import keeps beside it, by name, with the statements of the
// dialect that make them and their indexes.  The importer makes whatever
// is missing; the server's sample makes url; the console and the report
// only read and write them.
//
// Tables:
//
//   url (url_name char(8192), amount int, cache int, f_id int,
//        url_time char(19), url_expires char(19), f_html text(131072),
//        control_number int): the console's, one row a URL
//     unique index url_name_key on (url_name collate nocase), so that two
//     writers can never make two rows of one URL (the console tells URLs
//     apart without regard to case)
//   url_day (url_name, day date, visits int)
//     unique index url_day_key on (url_name collate nocase, day)
//     index url_day_by_day on (day)
//   url_month (url_name, month date, visits int, last_day date)
//     the same counts per calendar month (month is its first day) with the
//     last day visited in it; kept by every batch beside url_day
//     unique index url_month_key on (url_name collate nocase, month)
//     index url_month_rank on (month, visits)  -- a month's URLs by visits
//   site_day (day date, visits int): the visits of all URLs per day
//     unique index site_day_key on (day)
//   import_state (name char(64), value char(255)): what the importer notes
//     of the database; the row 'rollups' says that url_month and site_day
//     hold all of url_day (they are built from it once when it does not)
//     unique index import_state_key on (name)
//   import_source (fingerprint char(16), path char(4096), device char(20),
//                  inode char(20), position char(20), last_length int,
//                  last_hash char(16), lines char(20), updated char(19))
//     the position of each log read; unique index import_source_key on
//     (fingerprint)
//
// and the panels' tables (docs/panels.md), filled in the same transaction:
//
//   panel_day (panel char(16), item char(255), day date, requests int,
//              visits int, bytes_kib uint, bytes_rest uint)
//     per day and item of a panel (below) its requests, visits and bytes
//     sent (bytes_kib * 1024 + bytes_rest); unique index panel_day_key on
//     (panel, day, item), which also serves a panel's range of days
//   panel_month (panel, item, month date, requests, visits, bytes_kib,
//                bytes_rest)
//     the same per calendar month (month is its first day); unique index
//     panel_month_key on (panel, month, item); index panel_month_rank on
//     (panel, month, requests), a month's items in order of requests
//   url_traffic_day (url_name char(8192), day date, requests int,
//                    bytes_kib uint, bytes_rest uint, not_found int,
//                    errors int)
//     every request per URL and day, the 404s and the 5xx among them;
//     unique index url_traffic_day_key on (url_name collate nocase, day),
//     and url_traffic_day_not_found and url_traffic_day_errors on (day,
//     not_found) and (day, errors), so that the failing URLs of a day are
//     read without the others (and a day's URLs by either)
//   url_traffic_month (url_name, month date, requests, bytes_kib,
//                      bytes_rest, not_found, errors)
//     the same per month; unique index url_traffic_month_key on
//     (url_name collate nocase, month), url_traffic_month_not_found and
//     url_traffic_month_errors on (month, not_found) and (month, errors)
//   visitors_day (day date, visitors int, sketch text(16385))
//     the visitors of each day: the sketch (sketch.h) and its estimate;
//     unique index visitors_day_key on (day)
//   visitors_month (month date, visitors int, sketch text(16385))
//     the same per month; unique index visitors_month_key on (month)
//   url_visitors (url_name char(8192), month date, visitors int, sketch
//                 text(16385))
//     the visitors of each URL per month; unique index url_visitors_key
//     on (url_name collate nocase, month)
//
// and in import_state the rows 'panels_after' (the last day of url_day
// before the first import with panels: the panels hold nothing up to it,
// "" when it had none) and 'visitor_key' (the fingerprint of the key the
// sketches are made under).
//
// Bytes are kept exactly in two columns, since the server adds to int and
// uint columns only: each batch adds its bytes' whole KiB to bytes_kib and
// the rest (below 1024) to bytes_rest.  A row holds 4 TiB (4294967295 KiB),
// and bytes_rest four million batches.
//
// A new table the importer fills is one more entry of importTables().
#ifndef URLSTAT_SCHEMA_H
#define URLSTAT_SCHEMA_H

#include <stddef.h>

#include <string>
#include <vector>

namespace urlstat {
namespace schema {

inline constexpr char kUrl[] = "url";
inline constexpr char kUrlDay[] = "url_day";
inline constexpr char kUrlMonth[] = "url_month";
inline constexpr char kSiteDay[] = "site_day";
inline constexpr char kImportState[] = "import_state";
inline constexpr char kImportSource[] = "import_source";

// The name of import_state's row that says the roll-ups are whole.
inline constexpr char kRollupsState[] = "rollups";
// The name of its row that says the URLs of url, url_day and url_month
// are in their normal form (urlstat-import normalises every URL it
// counts; the rows written before it did are merged once).
inline constexpr char kUrlsNormalState[] = "urls normalised";

// Bytes url_name holds in every table: a URL of the length browsers and
// servers take.
inline constexpr size_t kUrlNameLength = 8192;

// The panels' tables.
inline constexpr char kPanelDay[] = "panel_day";
inline constexpr char kPanelMonth[] = "panel_month";
inline constexpr char kUrlTrafficDay[] = "url_traffic_day";
inline constexpr char kUrlTrafficMonth[] = "url_traffic_month";
inline constexpr char kVisitorsDay[] = "visitors_day";
inline constexpr char kVisitorsMonth[] = "visitors_month";
inline constexpr char kUrlVisitors[] = "url_visitors";
// import_state's rows of the panels: the last day of url_day before the
// first import with panels ("" when it had none), and the fingerprint of
// the key the visitors' sketches are made under.
inline constexpr char kPanelsAfterState[] = "panels_after";
inline constexpr char kVisitorKeyState[] = "visitor_key";

// The panel column of panel_day and panel_month.
namespace item {
// Every panel has the item "", its total (the site's total is its only
// item).
inline constexpr char kSite[] = "site";              // all requests of the site
inline constexpr char kStatus[] = "status";          // "404"
inline constexpr char kMethod[] = "method";          // "GET"; others as "OTHER"
inline constexpr char kReferrer[] = "referrer";      // the referring host
inline constexpr char kReferrerUrl[] = "referrer_url";
inline constexpr char kBrowser[] = "browser";        // uap-core's family
inline constexpr char kSystem[] = "os";
inline constexpr char kDevice[] = "device";
inline constexpr char kCrawler[] = "crawler";        // the family of a crawler's agent
inline constexpr char kHourUtc[] = "hour_utc";       // "00" .. "23"
inline constexpr char kHourLog[] = "hour_log";       // in the log's own offset
} // namespace item
// The longest item kept; a longer one is cut (at a character's start).
inline constexpr size_t kMaxItem = 255;

// One table: its name, its create table and its create index statements.
struct Table {
  const char *name;
  std::string create;
  std::vector<std::string> indexes;
};

// The console's table url with its index.
const Table &urlTable();
// The tables urlstat-import keeps beside url, in the order it makes them.
const std::vector<Table> &importTables();

} // namespace schema
} // namespace urlstat

#endif // URLSTAT_SCHEMA_H
