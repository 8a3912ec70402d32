// format.h - how the monitor shows a result: an aligned table for people,
// CSV and TSV for programs.
//
// Knows nothing of the server: a result is handed in as column names and
// rows of optional texts, where an empty optional is SQL NULL.
#ifndef MONITOR_FORMAT_H
#define MONITOR_FORMAT_H

#include <optional>
#include <string>
#include <vector>

namespace urlsql {

using Value = std::optional<std::string>;  // no value: SQL NULL

struct Column {
  std::string name;
  bool alignRight = false;  // numbers stand flush right in a table
};

struct Table {
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;  // each as many values as columns
};

enum class Format { Aligned, Csv, Tsv };

// The aligned table: a header line, a rule, one line per row.  Columns are
// as wide as their widest entry, separated by " | "; NULL shows as "NULL";
// a line end, tab or other control character (C0, DEL, C1) in a name or
// value shows as \n, \t, \r or \xHH, as does each byte that is no UTF-8,
// so that each row keeps to one line and no stored text can command the
// terminal.
std::string formatAligned(const Table &table);

// text with every control character (C0, DEL, C1) but those in keep, and
// every byte that is no UTF-8, written \xHH: what a terminal is shown of
// output that is byte-exact elsewhere (CSV and TSV, a server's reason).
std::string terminalSafe(const std::string &text, const char *keep = "");

// CSV (RFC 4180, with "\n" line ends): a header line with the column names,
// then one line per row.  A value is quoted when it holds a comma, a double
// quote, a line end or nothing at all, so that NULL (an empty field) differs
// from the empty text ("").
std::string formatCsv(const Table &table);

// Tab-separated values: a header line, then one line per row.  Backslash,
// tab, line feed and carriage return are written \\, \t, \n and \r; NULL is
// \N.
std::string formatTsv(const Table &table);

std::string format(Format format, const Table &table);

// "1 row (0.4 ms)", "25 rows (12.0 ms)", "2 rows (1.52 s)".
std::string rowCountLine(long rows, double milliseconds);
// "(0.4 ms)", as in rowCountLine.
std::string elapsedText(double milliseconds);

// Number of terminal columns text takes: one per UTF-8 character.
size_t displayWidth(const std::string &text);

}  // namespace urlsql

#endif  // MONITOR_FORMAT_H
