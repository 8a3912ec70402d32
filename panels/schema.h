// schema.h - the tables of the panels: what urlstat-import fills in the
// transaction of each batch (beside the visits) and urlstat-report reads.
//
//   panel_day (panel char(16), item char(255), day date, requests int,
//              visits int, bytes_kib uint, bytes_rest uint)
//     per day and item of a panel (below) its requests, visits and bytes
//     sent (bytes_kib * 1024 + bytes_rest); unique index panel_day_key on
//     (panel, day, item), which also serves a panel's range of days
//   panel_month (panel, item, month date, requests, visits, bytes_kib,
//                bytes_rest)
//     the same per calendar month (month is its first day); unique index
//     panel_month_key on (panel, month, item)
//   url_traffic_day (url_name char(8192), day date, requests int,
//                    bytes_kib uint, bytes_rest uint, not_found int,
//                    errors int)
//     every request per URL and day, the 404s and the 5xx among them;
//     unique index url_traffic_day_key on (url_name collate nocase, day),
//     index url_traffic_day_by_day on (day), and url_traffic_day_not_found
//     and url_traffic_day_errors on (day, not_found) and (day, errors), so
//     that the failing URLs of a day are read without the others
//   url_traffic_month (url_name, month date, requests, bytes_kib,
//                      bytes_rest, not_found, errors)
//     the same per month; unique index url_traffic_month_key on
//     (url_name collate nocase, month), index url_traffic_month_by_month
//     on (month), url_traffic_month_not_found and url_traffic_month_errors
//     on (month, not_found) and (month, errors)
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
#ifndef PANELS_SCHEMA_H
#define PANELS_SCHEMA_H

#include <string>
#include <vector>

namespace panels {

// The panel column of panel_day and panel_month.
namespace item {
const char kSite[] = "site";              // item "": all requests of the site
const char kStatus[] = "status";          // "404"
const char kMethod[] = "method";          // "GET"; others as "OTHER"
const char kReferrer[] = "referrer";      // the referring host
const char kReferrerUrl[] = "referrer_url";
const char kBrowser[] = "browser";        // uap-core's family
const char kSystem[] = "os";
const char kDevice[] = "device";
const char kCrawler[] = "crawler";        // the family of a crawler's agent
const char kHourUtc[] = "hour_utc";       // "00" .. "23"
const char kHourLog[] = "hour_log";       // in the log's own offset
} // namespace item

// The longest item kept; a longer one is cut (at a character's start).
const size_t kMaxItem = 255;

struct TableDefinition {
  const char *name;
  const char *create;                // "create table ..."
  std::vector<const char *> indexes; // "create [unique] index ..."
};

// Every table above, in the order they are made.
const std::vector<TableDefinition> &panelTables();

// import_state's names.
const char kPanelsAfter[] = "panels_after";
const char kVisitorKey[] = "visitor_key";

} // namespace panels

#endif // PANELS_SCHEMA_H
