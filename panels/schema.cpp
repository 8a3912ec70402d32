// schema.cpp - see schema.h.
#include "schema.h"

namespace panels {

// Builds one fixed list of table definitions, each holding a name, the SQL that creates the table
// and the SQL for its indexes, and hands out a const reference to it. Nothing is executed here: a
// caller walks the list and has to run an entry's create before its indexes, which name that table
// and its columns. Renaming a column therefore means changing both strings of the entry. Day and
// month tables come in pairs that differ in the name of their date column, except url_visitors,
// which is kept by month only.
const std::vector<TableDefinition> &panelTables() {
  // Built on the first call only, even when several threads make it at once. The sketch columns'
  // 16385 is VisitorSketch::kMaxText, 16384 registers plus the leading letter, so a kPrecision of
  // 15 would need 32769 here. The 255 of item is kMaxItem and has to change with it.
  static const std::vector<TableDefinition> tables = {
      {"panel_day",
       "create table panel_day (panel char(16) not null, item char(255) not null, day date "
       "not null, requests int not null, visits int not null, bytes_kib uint not null, bytes_rest uint not null)",
       // The day before the item: a panel's range of days is one run of
       // the index, whatever the planner makes of the group by.
       {"create unique index panel_day_key on panel_day (panel, day, item)"}},
      {"panel_month",
       "create table panel_month (panel char(16) not null, item char(255) not null, month "
       "date not null, requests int not null, visits int not null, bytes_kib uint not null, bytes_rest uint not null)",
       {"create unique index panel_month_key on panel_month (panel, month, item)"}},
      {"url_traffic_day",
       "create table url_traffic_day (url_name char(8192) not null, day date not null, "
       "requests int not null, bytes_kib uint not null, bytes_rest uint not null, not_found int not null, errors int "
       "not null)",
       {"create unique index url_traffic_day_key on url_traffic_day (url_name collate "
        "nocase, day)",
        "create index url_traffic_day_by_day on url_traffic_day (day)",
        "create index url_traffic_day_not_found on url_traffic_day (day, not_found)",
        "create index url_traffic_day_errors on url_traffic_day (day, errors)"}},
      {"url_traffic_month",
       "create table url_traffic_month (url_name char(8192) not null, month date not null, "
       "requests int not null, bytes_kib uint not null, bytes_rest uint not null, not_found int not null, errors int "
       "not null)",
       {"create unique index url_traffic_month_key on url_traffic_month (url_name collate "
        "nocase, month)",
        "create index url_traffic_month_by_month on url_traffic_month (month)",
        "create index url_traffic_month_not_found on url_traffic_month (month, not_found)",
        "create index url_traffic_month_errors on url_traffic_month (month, errors)"}},
      {"visitors_day",
       "create table visitors_day (day date not null, visitors int not null, sketch "
       "text(16385) not null)",
       {"create unique index visitors_day_key on visitors_day (day)"}},
      {"visitors_month",
       "create table visitors_month (month date not null, visitors int not null, sketch "
       "text(16385) not null)",
       {"create unique index visitors_month_key on visitors_month (month)"}},
      {"url_visitors",
       "create table url_visitors (url_name char(8192) not null, month date not null, "
       "visitors int not null, sketch text(16385) not null)",
       {"create unique index url_visitors_key on url_visitors (url_name collate nocase, "
        "month)"}},
  };
  // The same object on each call; its pointers are to string literals, so a copied entry stays
  // valid too.
  return tables;
}

} // namespace panels
