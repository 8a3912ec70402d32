// The report's four formats on a report made by hand, with hostile URLs:
// CSV and JSON read back with strict readers give the rows exactly, the
// page escapes every URL and asks for nothing outside itself, and the
// table keeps to the terminal's width.
#include "output.h"
#include "query.h"
#include "readers.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

// At 3024 bytes (20 + 3000 + 4) it is far wider than the widest table tested, 132 columns, so the
// text format has to shorten it there. No character in it needs escaping, so the page and the
// unlimited table can be searched for it verbatim.
const std::string kLong = "http://long.example/" + std::string(3000, 'x') + "/end";

// The vectors urls, visits and lasts run in parallel, six entries each, so a new URL needs an
// entry in the other two and in the shares the tests expect. Entries are filled from c_str() of
// urls, which therefore must not change after the constructor.
struct Sample {
  report::Heading heading;
  std::vector<std::string> urls = {
      "http://a.example/",
      "http://a.example/<script>alert(\"x\")</script>",
      "http://a.example/q?a=1&b='2',3",
      kLong,
      "http://a.example/line\r\nbreak\x1b[31m",
      std::string("http://a.example/\xff\xfe-not-utf8-\xc3\xa6"),
  };
  // These add up to 100 while heading.total is 300, which shows that shares are taken of the
  // heading's total: 60 of 300 is 20.00, where the rows' own sum would give 60.00.
  std::vector<int64_t> visits = {60, 25, 10, 3, 1, 1};
  // The null is a row without a last visit; CSV has to give an empty field for it and JSON a null.
  std::vector<const char *> lasts = {"2026-12-31", "2026-12-30", nullptr, "2026-12-01",
                                     "2026-12-02", "2026-12-03"};
  std::vector<report::Entry> rows;

  Sample() {
    heading.database = "urlDB";
    heading.ranged = true;
    heading.since = "2026-12-01";
    heading.until = "2026-12-31";
    heading.top = 10;
    heading.total = 300;
    heading.generated = "2027-01-02 03:04:05";
    for (size_t i = 0; i < urls.size(); i++) {
      report::Entry e;
      e.url = urls[i].c_str();
      e.visits = visits[i];
      e.last = lasts[i];
      rows.push_back(e);
    }
  }
};

std::string written(report::Format format, const report::Heading &h,
                    const std::vector<report::Entry> &rows, int width = 0) {
  // The stream allocates and grows buf itself, and buf and len are valid only after a flush or
  // close, so fclose comes before the string is built. The buffer is then the caller's to free. A
  // failed write is an EXPECT because ASSERT cannot be used in a function that returns a value.
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  EXPECT_TRUE(report::writeReport(f, format, h, rows, width));
  fclose(f);
  std::string out(buf, len);
  free(buf);
  return out;
}

TEST(ReportFormat, SharesAreRoundedHalfUp) {
  // A 1 in 20000 is 0.005 percent and rounds up to 0.01, while 1 in 40000 is 0.0025 and falls to
  // 0.00. A total of zero gives 0.00 rather than a division. In the last case visits times 10000
  // would be 4e19, past what int64_t holds.
  const struct {
    int64_t visits, total;
    const char *share;
  } cases[] = {{1, 3, "33.33"}, {2, 3, "66.67"}, {1, 8, "12.50"}, {1, 80000, "0.00"},
               {1, 40000, "0.00"}, {1, 20000, "0.01"}, {5, 5, "100.00"}, {0, 0, "0.00"},
               {3, 0, "0.00"}, {4000000000000000LL, 8000000000000000LL, "50.00"}};
  for (const auto &c : cases)
    EXPECT_EQ(report::sharePercent(c.visits, c.total), c.share) << c.visits << "/" << c.total;
}

TEST(ReportFormat, CsvReadsBackAsTheRows) {
  Sample s;
  std::string csv = written(report::Format::Csv, s.heading, s.rows);
  std::vector<std::vector<std::string>> records;
  std::string err;
  ASSERT_TRUE(readers::parseCsv(csv, &records, &err)) << err << "\n" << csv;
  // One record more than the rows, for the header. An ASSERT, since the loop below indexes records
  // by row.
  ASSERT_EQ(records.size(), s.rows.size() + 1);
  EXPECT_EQ(records[0],
            (std::vector<std::string>{"rank", "visits", "share", "url", "last_visit"}));
  // Shares of 300: 25 visits are 8.33, 10 are 3.33, 3 are 1.00 and a single one 0.33.
  const char *shares[] = {"20.00", "8.33", "3.33", "1.00", "0.33", "0.33"};
  for (size_t i = 0; i < s.rows.size(); i++) {
    EXPECT_EQ(records[i + 1],
              (std::vector<std::string>{std::to_string(i + 1), std::to_string(s.visits[i]),
                                        shares[i], s.urls[i], s.lasts[i] ? s.lasts[i] : ""}))
        << i;
  }
  // The URLs with a comma, a quote or a line end are quoted, nothing else.
  EXPECT_NE(csv.find(",\"http://a.example/q?a=1&b='2',3\","), std::string::npos) << csv;
  // A quote inside a quoted field is doubled, so the raw text is checked here as well as what the
  // reader makes of it.
  EXPECT_NE(csv.find(",\"http://a.example/<script>alert(\"\"x\"\")</script>\","),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(",http://a.example/,"), std::string::npos) << csv;
  // Records end in CR LF, and the second row starts right after one with its rank and its 25
  // visits.
  EXPECT_NE(csv.find("\r\n2,25,"), std::string::npos);
}

TEST(ReportFormat, JsonReadsBackAsTheQueryAndTheRows) {
  Sample s;
  s.heading.matched = true;
  s.heading.pattern = "%a.example%";
  std::string text = written(report::Format::Json, s.heading, s.rows);
  readers::Json doc;
  std::string err;
  ASSERT_TRUE(readers::parseJson(text, &doc, &err)) << err << "\n" << text;
  EXPECT_EQ(doc["query"]["database"].text, "urlDB");
  EXPECT_EQ(doc["query"]["since"].text, "2026-12-01");
  EXPECT_EQ(doc["query"]["until"].text, "2026-12-31");
  // Numbers are compared through their text, as they were written, so a 10 that came out as 10.0
  // would fail.
  EXPECT_EQ(doc["query"]["top"].text, "10");
  EXPECT_EQ(doc["query"]["match"].text, "%a.example%");
  EXPECT_EQ(doc["total_visits"].text, "300");
  // The heading's "2027-01-02 03:04:05" becomes an ISO 8601 time, with a T for the space and a Z
  // for UTC.
  EXPECT_EQ(doc["generated"].text, "2027-01-02T03:04:05Z");
  ASSERT_EQ(doc["rows"].kind, readers::Json::Array);
  ASSERT_EQ(doc["rows"].items.size(), s.rows.size());
  const char *shares[] = {"20.00", "8.33", "3.33", "1.00", "0.33", "0.33"};
  for (size_t i = 0; i < s.rows.size(); i++) {
    const readers::Json &row = doc["rows"][i];
    EXPECT_EQ(row["rank"].text, std::to_string(i + 1));
    EXPECT_EQ(row["visits"].text, std::to_string(s.visits[i]));
    EXPECT_EQ(row["share"].text, shares[i]);
    if (s.lasts[i])
      EXPECT_EQ(row["last_visit"].text, s.lasts[i]);
    else
      EXPECT_EQ(row["last_visit"].kind, readers::Json::Null);
  }
  // Stops before the sixth URL, whose two stray bytes cannot come back unchanged from JSON; it is
  // compared on its own below, with one U+FFFD for each of them.
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(doc["rows"][i]["url"].text, s.urls[i]) << i;
  // Bytes that are no UTF-8 are U+FFFD; the rest of the URL stays.
  EXPECT_EQ(doc["rows"][5]["url"].text,
            "http://a.example/\xef\xbf\xbd\xef\xbf\xbd-not-utf8-\xc3\xa6");

  // All time and every URL: no range, no number.
  s.heading.ranged = false;
  s.heading.matched = false;
  s.heading.top = 0;
  ASSERT_TRUE(readers::parseJson(written(report::Format::Json, s.heading, {}), &doc, &err))
      << err;
  EXPECT_EQ(doc["query"]["since"].kind, readers::Json::Null);
  EXPECT_EQ(doc["query"]["top"].kind, readers::Json::Null);
  EXPECT_EQ(doc["query"]["match"].kind, readers::Json::Null);
  EXPECT_EQ(doc["rows"].items.size(), 0u);
}

TEST(ReportFormat, PageEscapesEveryUrlAndNeedsNothingOutside) {
  Sample s;
  s.heading.matched = true;
  s.heading.pattern = "%<b>&%";
  std::string page = written(report::Format::Html, s.heading, s.rows);
  // Nothing of a URL becomes markup.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // The sample's only <b> is in the match pattern, so this covers the heading, which has to escape
  // its text just as the URL cells do.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("q?a=1&amp;b=&#39;2&#39;,3"), std::string::npos);
  EXPECT_NE(page.find("matching %&lt;b&gt;&amp;%"), std::string::npos);
  // Raw control characters and bytes that are not UTF-8 must not reach the page either; escaping
  // markup alone would let both through.
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  EXPECT_EQ(page.find("\xff"), std::string::npos);
  EXPECT_NE(page.find(kLong), std::string::npos) << "the table has the whole URL";
  // Self-contained: no scripts, no references to load, a policy that
  // forbids them; media queries for narrow screens and print.
  for (const char *ref : {"src=", "href=", "@import", "url(", "<link", "<img", "<iframe"})
    EXPECT_EQ(page.find(ref), std::string::npos) << ref;
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"),
            std::string::npos);
  EXPECT_NE(page.find("@media (max-width:"), std::string::npos);
  EXPECT_NE(page.find("@media print"), std::string::npos);
  EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
  // The range and the time of the report in the heading, a bar per row.
  size_t header = page.find("<header>"), end = page.find("</header>");
  // Guards the substr below, so that a page without a closing header fails here.
  ASSERT_NE(end, std::string::npos);
  std::string head = page.substr(header, end - header);
  EXPECT_NE(head.find("2026-12-01 to 2026-12-31"), std::string::npos) << head;
  EXPECT_NE(head.find("2027-01-02 03:04:05 UTC"), std::string::npos) << head;
  size_t bars = 0;
  // The at++ steps past the start of each hit; without it find would return the same position
  // forever.
  for (size_t at = 0; (at = page.find("<g class=\"bar\"", at)) != std::string::npos; at++) bars++;
  EXPECT_EQ(bars, s.rows.size());
  // Widths are in proportion to the largest count, which gets 80 percent: 25 of 60 gives 80 * 25 /
  // 60 = 33.333.
  EXPECT_NE(page.find("width=\"80.000%\""), std::string::npos);   // the most visited
  EXPECT_NE(page.find("width=\"33.333%\""), std::string::npos);   // 25 of 60
}

TEST(ReportFormat, ChartShowsAtMostItsBarsAndTheTableEveryRow) {
  Sample s;
  std::vector<std::string> urls;
  // All strings are made before any c_str() is taken in the next loop, because a push_back may
  // reallocate the vector and leave earlier pointers dangling.
  for (int i = 0; i < 70; i++) urls.push_back("http://a.example/" + std::to_string(i));
  std::vector<report::Entry> rows;
  for (int i = 0; i < 70; i++) {
    report::Entry e;
    e.url = urls[(size_t)i].c_str();
    e.visits = 100 - i;
    rows.push_back(e);
  }
  std::string page = written(report::Format::Html, s.heading, rows);
  size_t bars = 0, cells = 0;
  for (size_t at = 0; (at = page.find("<g class=\"bar\"", at)) != std::string::npos; at++) bars++;
  for (size_t at = 0; (at = page.find("<td class=\"url\">", at)) != std::string::npos; at++)
    cells++;
  // The chart stops at kMaxBars while the table goes on to all 70 rows, so the constant must not
  // exceed 70 for this to hold.
  EXPECT_EQ(bars, report::kMaxBars);
  EXPECT_EQ(cells, 70u);
  EXPECT_NE(written(report::Format::Html, s.heading, {}).find("No visits."), std::string::npos);
}

TEST(ReportFormat, TableFitsTheTerminalAndShowsNoControlCharacters) {
  Sample s;
  std::string wide = written(report::Format::Text, s.heading, s.rows, 0);
  // Not on a terminal: whole URLs.
  EXPECT_NE(wide.find(kLong), std::string::npos);
  EXPECT_EQ(wide.find('\x1b'), std::string::npos);
  // Control characters are spelled out as \x and two hex digits, so the CR LF in the URL cannot
  // split its row and the ESC cannot start a terminal sequence.
  EXPECT_NE(wide.find("line\\x0D\\x0Abreak\\x1B[31m"), std::string::npos) << wide;
  EXPECT_NE(wide.find("\\xFF\\xFE-not-utf8-\xc3\xa6"), std::string::npos) << wide;
  for (int width : {60, 80, 132}) {
    std::string text = written(report::Format::Text, s.heading, s.rows, width);
    size_t start = 0, lines = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = text.substr(start, nl - start);
      // Measured with displayWidth, not in bytes: the ellipsis takes three bytes but one column,
      // so size() would overstate the line.
      EXPECT_LE(report::displayWidth(line), (size_t)width) << width << ": " << line;
      lines++;
    }
    // Nine lines: three above the rows and one for each of the six URLs, including the one that
    // holds a line end.
    EXPECT_EQ(lines, 2 + 1 + s.rows.size()) << text;
    EXPECT_EQ(text.find(kLong), std::string::npos);
    // Shortened in the middle: its start and its end stay.
    size_t end = text.find("xxx/end  2026-12-01");
    ASSERT_NE(end, std::string::npos) << text;
    // Cuts from the start of the row to the first x of the match, which leaves the date out. The
    // same row must then show the URL's beginning and an ellipsis, U+2026, before its end.
    std::string line = text.substr(text.rfind('\n', end) + 1, end - text.rfind('\n', end));
    EXPECT_NE(line.find("  http://long."), std::string::npos) << line;
    EXPECT_NE(line.find("\xE2\x80\xA6"), std::string::npos) << line;
  }
  std::string text = written(report::Format::Text, s.heading, s.rows, 80);
  EXPECT_NE(text.find("   1      60   20.00%  http://a.example/"), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Top 10 URLs by visits, 2026-12-01 to 2026-12-31, urlDB");
}

TEST(ReportFormat, ShortenedInTheMiddleWithoutCuttingACharacter) {
  // The ellipsis takes one column and the rest is split, with an odd column going to the start:
  // width 9 leaves 4 and 4, width 6 leaves 3 and 2, width 1 leaves the ellipsis alone. The last
  // case has six characters of two bytes, so counting bytes would cut wrongly.
  const struct {
    const char *in;
    size_t width;
    const char *out;
  } cases[] = {
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghij", 9, "abcd\xE2\x80\xA6ghij"},
      {"abcdefghij", 6, "abc\xE2\x80\xA6ij"},
      {"abcdefghij", 1, "\xE2\x80\xA6"},
      {"\xc3\xa6\xc3\xb8\xc3\xa5\xc3\xa6\xc3\xb8\xc3\xa5", 5, "\xc3\xa6\xc3\xb8\xE2\x80\xA6\xc3\xb8\xc3\xa5"},
  };
  for (const auto &c : cases) EXPECT_EQ(report::shortenMiddle(c.in, c.width), c.out) << c.in;
}

TEST(ReportFormat, TheReadersRefuseWhatTheirRulesDoNot) {
  std::vector<std::vector<std::string>> records;
  readers::Json doc;
  std::string err;
  // In order: a bare LF as line end, text after a closing quote, a quote inside an unquoted field,
  // and a quote left open. A lenient reader would hide such mistakes in the CSV tests above.
  for (const char *csv : {"a,b\nc,d\r\n", "a,\"b\"x\r\n", "a,b\"c\r\n", "\"open\r\n"})
    EXPECT_FALSE(readers::parseCsv(csv, &records, &err)) << csv;
  ASSERT_TRUE(readers::parseCsv("a,\"b,\"\"c\"\"\r\nd\"\r\n,\r\n", &records, &err)) << err;
  EXPECT_EQ(records, (std::vector<std::vector<std::string>>{{"a", "b,\"c\"\r\nd"}, {"", ""}}));
  // In order: a trailing comma, a missing comma, a raw control character, a byte that is not
  // UTF-8, a leading zero, two values in one text, a lone surrogate and a cut-off literal.
  for (const char *json : {"{\"a\": 1,}", "[1 2]", "\"\x01\"", "\"\xff\"", "01", "{} {}",
                           "\"\\ud800\"", "nul"})
    EXPECT_FALSE(readers::parseJson(json, &doc, &err)) << json;
  ASSERT_TRUE(readers::parseJson("{\"a\": [1.5e3, \"\\u00e6\\ud83d\\ude00\", null, true]}",
                                 &doc, &err))
      << err;
  EXPECT_EQ(doc["a"][0].number, 1500);
  EXPECT_EQ(doc["a"][1].text, "\xc3\xa6\xf0\x9f\x98\x80");
}

} // namespace

// Lists of names for "in (...)" stay within a request however long the
// names are: a list ends at 400 names or past 96 KiB, whichever comes first,
// and every name is in exactly one list.
TEST(QuotedLists, EndAtTheirCountOrTheirLength) {
  // No names give no list at all, so there is no empty "in ()". For the 8 KiB names, 12 * 8192 is
  // exactly 96 KiB and the digits and quotes take it past, so the twelfth closes the list: 400 /
  // 12 rounds up to 34, and 13 need 2.
  struct Case {
    size_t names, length, lists;
  } cases[] = {
      {0, 10, 0}, {1, 10, 1}, {400, 10, 1}, {401, 10, 2}, {1000, 10, 3},
      // 8 KiB URLs: twelve fill a list, far below 400 of them.
      {400, 8192, 34}, {13, 8192, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.names) + " names of " + std::to_string(c.length));
    std::vector<std::string> names;
    for (size_t i = 0; i < c.names; i++)
      names.push_back(std::to_string(i) + std::string(c.length, 'a'));
    std::vector<std::string> lists = report::quotedLists(names);
    EXPECT_EQ(lists.size(), c.lists);
    size_t quotes = 0;
    for (const std::string &l : lists) {
      // A list may overshoot 96 KiB by its last name, hence the 8192; the 16 leaves room for that
      // name's digits and punctuation.
      EXPECT_LT(l.size(), 96u * 1024 + 8192 + 16);
      for (char ch : l) quotes += ch == '\'';
    }
    // The names contain no quotes themselves, so two per name over all lists means that none was
    // dropped or written twice.
    EXPECT_EQ(quotes, 2 * c.names);
  }
}
