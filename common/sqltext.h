// sqltext.h - texts placed in statements of the dialect, and how long a
// statement may be.
//
// A text between single quotes is escaped first: a backslash goes before
// each single quote and each backslash.  A like or clike pattern that is to
// match a text itself has a backslash before each '%', '_' and backslash
// of it, and is then escaped as a text.  Pure code: no I/O.
#ifndef URLSTAT_SQLTEXT_H
#define URLSTAT_SQLTEXT_H

#include <stddef.h>

#include <string>
#include <string_view>

#include "msql_protocol.h"

// Longest statement that fits one query request line: the line holds the
// request code, a colon, the statement and a newline, at most
// MSQL_PKT_LEN - 1 characters.
#define URLSTAT_MAX_STATEMENT (MSQL_PKT_LEN - 1 - 3)

namespace urlstat {

// An "in" list of names (URLs) in one statement holds at most this many,
// and ends once it is this long: well within a request and SQLite's limit
// of bound values, however long the names.
inline constexpr size_t kNamesPerList = 400;
inline constexpr size_t kListBytes = 96 * 1024;

// text with a backslash before each single quote and each backslash.
std::string escapeText(std::string_view text);
// The same; a null text is taken as empty.
std::string escapeText(const char *text);
// text with a backslash before each '%', '_' and backslash: a like or
// clike pattern that matches text itself.  A null text is taken as empty.
std::string escapePattern(std::string_view text);
std::string escapePattern(const char *text);
// text escaped between single quotes: a literal of the dialect.
std::string quoted(std::string_view text);
// The same, or NULL for a null text.
std::string literalOrNull(const char *text);
// The condition that finds url's row of the url tables, letter case
// aside: "url_name clike '<pattern>'" with a pattern that matches url
// alone.
std::string urlMatch(std::string_view url);

} // namespace urlstat

#endif // URLSTAT_SQLTEXT_H
