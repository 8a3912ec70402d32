// sample.h - the sample database urlDB with its url table.
//
// Called by main before the server serves: no other thread runs yet, and
// no lock is taken.
#ifndef SERVER_SAMPLE_H
#define SERVER_SAMPLE_H

#include <string>
#include <vector>

// Creates db_dir (with its parents) and urlDB with its url table and
// sample rows unless it exists.  The table is made as create table makes
// one (columns.h): url_name char(8192), a URL of the length that browsers
// and servers take; f_html text(131072), a page as long as a request may
// carry; url_time and url_expires char(19); the counts int.  Returns false (with a log line) when that
// fails; an existing urlDB is left as it is.
bool initSampleDatabase();

// The same url table and rows as statements of the dialect, every text a
// quoted literal: how an engine without files (backend = postgresql)
// makes its urlDB.
std::vector<std::string> sampleStatements();

// The url schema without rows: the url table and its index as the sample
// has them, and the tables urlstat-import keeps beside it (url_day,
// url_month, site_day, import_state, import_source, the panels' tables:
// urlstat::schema::importTables()) with their indexes,
// as statements of the dialect.
std::vector<std::string> schemaStatements();

// Creates db_dir (with its parents) and urlDB with the url schema, empty,
// unless urlDB exists (then it is left as it is): the first start of a
// service.  False (with a log line) when that fails.
bool initSchemaDatabase();

#endif // SERVER_SAMPLE_H
