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
