// output.h - a report in each of its formats: an aligned table for people,
// CSV and JSON for programs, a page with a chart for a browser.
//
// Knows nothing of the server: a report is its heading and its rows, most
// visited first.  Rows are written as they are read, so a report of every
// URL needs no more memory than its rows already take.
//
// Every URL is written so that the format keeps it apart from its
// surroundings: quoted in CSV, escaped in JSON and HTML, and in a table
// with its control characters and bytes that are no UTF-8 shown as \xHH,
// so that nothing of a URL reaches a terminal as an escape sequence.
// JSON and HTML are UTF-8: a byte that is no UTF-8 becomes U+FFFD there.
#ifndef REPORT_OUTPUT_H
#define REPORT_OUTPUT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

namespace report {

// One URL of a report.  The texts belong to the caller and outlive the
// writing.
struct Entry {
  const char *url = "";
  int64_t visits = 0;
  const char *last = nullptr; // the last visit, or null when unknown
};

// What a report is of.
struct Heading {
  std::string database;
  bool ranged = false;       // of the days since..until, else of all time
  std::string since, until;  // "YYYY-MM-DD"; empty for an open end
  bool matched = false;      // only the URLs that match pattern
  std::string pattern;
  long top = 10;             // the number asked for; 0 for every URL
  int64_t total = 0;         // the visits of every URL in the range
  std::string generated;     // when the report was made, "YYYY-MM-DD HH:MM:SS" UTC
};

enum class Format { Text, Csv, Json, Html };

// The most bars the page's chart shows; its table has every row.
const size_t kMaxBars = 50;
// The characters of a bar's label, a URL shortened in its middle beyond
// them: on a wide screen, and on a narrow one (a phone).
const size_t kWideLabel = 64, kNarrowLabel = 36;

// Writes a report to out.  width is the terminal's width in columns, or 0
// when out is no terminal: then URLs are never shortened.  False when
// writing failed (out's error tells why); the rows after a failed write
// are not written.
bool writeReport(FILE *out, Format format, const Heading &heading,
                 const std::vector<Entry> &rows, int width);

// Writes text to a file and remembers a failure, so that a report checks
// once at its end.
class Sink {
 public:
  explicit Sink(FILE *f) : f_(f) {}
  Sink &operator<<(std::string_view text);
  bool failed() { return failed_ || ferror(f_); }

 private:
  FILE *f_;
  bool failed_ = false;
};

// The range of a heading in words: "all time", "2026-12-01 to 2026-12-31",
// "from 2026-12-01", "until ...".
std::string rangeText(const Heading &heading);

// A page's beginning, to its heading's h1: the document, its content
// security policy (nothing outside the page), title and style.
std::string pageStart(const std::string &title, const char *style);
// "YYYY-MM-DD HH:MM:SS" as "YYYY-MM-DDTHH:MM:SSZ" (JSON's time).
std::string isoTime(const std::string &generated);

// ---- Pieces of the formats, for the tests ----

// The share of visits in total, in percent with two decimals ("12.34");
// "0.00" when total is 0.
std::string sharePercent(int64_t visits, int64_t total);
// text as one line of a table: control characters and bytes that are no
// UTF-8 as \xHH.
std::string tableCell(std::string_view text);
// Columns a table cell takes: one per UTF-8 character.
size_t displayWidth(std::string_view text);
// cell cut to width columns in its middle, with "…" where it was cut;
// unchanged when it fits.
std::string shortenMiddle(const std::string &cell, size_t width);
// text for HTML: & < > " ' as references, bytes that are no UTF-8 and
// control characters other than tab and line end as U+FFFD.
std::string htmlText(std::string_view text);
// text as a JSON string, quotes included.
std::string jsonString(std::string_view text);
// text as a CSV field (RFC 4180): quoted when it holds a comma, a quote or
// a line end, or is empty, quotes doubled.
std::string csvField(std::string_view text);
// The heading's first line ("Top 10 URLs by visits, 2026-12-01 to
// 2026-12-31, urlDB").
std::string titleOf(const Heading &heading);

} // namespace report

#endif // REPORT_OUTPUT_H
