// schema.cpp - see schema.h.
#include "schema.h"

namespace urlstat {
namespace schema {

namespace {

// "url_name char(8192)" with the clause that follows it.
std::string urlName(const char *rest) {
  // The caller passes everything after the type in rest, including its comma or "not null". The
  // result is a std::string, so the literals around a call can be joined to it with +.
  return "url_name char(" + std::to_string(kUrlNameLength) + ")" + rest;
}

// The panels' columns after their day or month.
const char kCounts[] = ", requests int not null, visits int not null, bytes_kib uint not null, "
                       "bytes_rest uint not null";
// Starts with a comma because it directly follows the day or month column. A byte total is split
// over the two byte columns: 5000 bytes are 4 in bytes_kib and 904 in bytes_rest.
const char kTraffic[] = ", requests int not null, bytes_kib uint not null, bytes_rest uint "
                        "not null, not_found int not null, errors int not null";
// A visitor sketch (sketch.h) at its longest, and its estimate.
const char kSketch[] = ", visitors int not null, sketch text(16385) not null";

} // namespace

// The table is built on the first call and lives until the program ends, so the reference may be
// kept. Building it inside the function also avoids depending on the order in which globals of
// different source files are initialised.
const Table &urlTable() {
  // Unlike in the import tables, url_name may be null here: the text passed to urlName goes
  // straight on to the next column.
  static const Table table = {
      kUrl,
      "create table url (" + urlName(", amount int, cache int, f_id int, ") +
          "url_time char(19), url_expires char(19), f_html text(131072), "
          "control_number int)",
      {"create unique index url_name_key on url (url_name collate nocase)"}};
  return table;
}

const std::vector<Table> &importTables() {
  // Each entry gives the name, the create statement and the indexes, in the order of Table's
  // fields. The name is written out again inside the statements, so renaming a table means
  // changing both the constant and the texts. For url_day the pieces join to "create table url_day
  // (url_name char(8192) not null, day date not null, visits int not null)". Where a unique index
  // starts with url_name, it cannot serve a range of days or months as one run; the further
  // indexes that start with day or month are there for that. The unique indexes allow one row per
  // key, with letter case ignored in url_name.
  static const std::vector<Table> tables = {
      {kUrlDay,
       "create table url_day (" + urlName(" not null, ") +
           "day date not null, visits int not null)",
       {"create unique index url_day_key on url_day (url_name collate nocase, day)",
        "create index url_day_by_day on url_day (day)"}},
      {kImportSource,
       "create table import_source (fingerprint char(16) not null, "
       "path char(4096), device char(20), inode char(20), position "
       "char(20), last_length int, last_hash char(16), lines char(20), "
       "updated char(19))",
       {"create unique index import_source_key on import_source (fingerprint)"}},
      {kUrlMonth,
       "create table url_month (" + urlName(" not null, ") +
           "month date not null, visits int not null, last_day date not null)",
       {"create unique index url_month_key on url_month "
        "(url_name collate nocase, month)",
        "create index url_month_rank on url_month (month, visits)"}},
      {kSiteDay, "create table site_day (day date not null, visits int not null)",
       {"create unique index site_day_key on site_day (day)"}},
      {kImportState,
       "create table import_state (name char(64) not null, value char(255))",
       {"create unique index import_state_key on import_state (name)"}},
      // The panels (docs/panels.md).  The day before the item in
      // panel_day_key: a panel's range of days is one run of the index,
      // whatever the planner makes of the group by.
      {kPanelDay,
       "create table panel_day (panel char(16) not null, item char(255) not null, "
       "day date not null" + std::string(kCounts) + ")",
       {"create unique index panel_day_key on panel_day (panel, day, item)"}},
      {kPanelMonth,
       "create table panel_month (panel char(16) not null, item char(255) not null, "
       "month date not null" + std::string(kCounts) + ")",
       {"create unique index panel_month_key on panel_month (panel, month, item)",
        // A month's items in order of their requests: the top N of a range.
        "create index panel_month_rank on panel_month (panel, month, requests)"}},
      {kUrlTrafficDay,
       "create table url_traffic_day (" + urlName(" not null, ") + "day date not null" +
           kTraffic + ")",
       {"create unique index url_traffic_day_key on url_traffic_day "
        "(url_name collate nocase, day)",
        "create index url_traffic_day_not_found on url_traffic_day (day, not_found)",
        "create index url_traffic_day_errors on url_traffic_day (day, errors)"}},
      {kUrlTrafficMonth,
       "create table url_traffic_month (" + urlName(" not null, ") + "month date not null" +
           kTraffic + ")",
       {"create unique index url_traffic_month_key on url_traffic_month "
        "(url_name collate nocase, month)",
        "create index url_traffic_month_not_found on url_traffic_month (month, not_found)",
        "create index url_traffic_month_errors on url_traffic_month (month, errors)"}},
      {kVisitorsDay,
       "create table visitors_day (day date not null" + std::string(kSketch) + ")",
       {"create unique index visitors_day_key on visitors_day (day)"}},
      {kVisitorsMonth,
       "create table visitors_month (month date not null" + std::string(kSketch) + ")",
       {"create unique index visitors_month_key on visitors_month (month)"}},
      {kUrlVisitors,
       "create table url_visitors (" + urlName(" not null, ") + "month date not null" +
           kSketch + ")",
       {"create unique index url_visitors_key on url_visitors "
        "(url_name collate nocase, month)"}},
  };
  // Every call returns the same vector, so pointers to its entries stay valid; being const, it
  // cannot be extended at run time.
  return tables;
}

} // namespace schema
} // namespace urlstat
