// schema.cpp - see schema.h.
#include "schema.h"

namespace urlstat {
namespace schema {

namespace {

// "url_name char(8192)" with the clause that follows it.
std::string urlName(const char *rest) {
  return "url_name char(" + std::to_string(kUrlNameLength) + ")" + rest;
}

} // namespace

const Table &urlTable() {
  static const Table table = {
      kUrl,
      "create table url (" + urlName(", amount int, cache int, f_id int, ") +
          "url_time char(19), url_expires char(19), f_html text(131072), "
          "control_number int)",
      {"create unique index url_name_key on url (url_name collate nocase)"}};
  return table;
}

const std::vector<Table> &importTables() {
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
  };
  return tables;
}

} // namespace schema
} // namespace urlstat
