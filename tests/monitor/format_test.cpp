// The result formats: the aligned table, CSV and TSV, and the footer line.
#include <string>

#include <gtest/gtest.h>

#include "format.h"

namespace {

using urlsql::Table;
using urlsql::Value;

// Builds a fresh table on every call, so a test can append its own row. The last column holds
// NULL, Value(), in one row and the empty text, Value(""), in the other, because the formats write
// the two differently.
Table sample() {
  Table t;
  t.columns = {{"url_name", false}, {"amount", true}, {"f_html", false}};
  t.rows = {{Value("http://www.dr.dk/"), Value("9"), Value()},
            {Value("http://a.example/"), Value("12"), Value("")}};
  return t;
}

TEST(Format, AlignedTable) {
  struct Case {
    const char *what;
    Table table;
    std::string expected;
  } cases[] = {
      {"numbers flush right, NULL shown", sample(),
       " url_name          | amount | f_html\n"
       "-------------------+--------+--------\n"
       " http://www.dr.dk/ |      9 | NULL\n"
       " http://a.example/ |     12 |\n"},
      {"no rows", Table{{{"Database", false}}, {}},
       " Database\n"
       "----------\n"},
      {"a header narrower than its values, left as headers are",
       Table{{{"n", true}}, {{Value("12345")}}},
       " n\n"
       "-------\n"
       " 12345\n"},
      {"control characters kept to one line",
       Table{{{"v", false}, {"w", false}}, {{Value("a\nb\tc\rd"), Value("\x01|")}}},
       " v          | w\n"
       "------------+-------\n"
       " a\\nb\\tc\\rd | \\x01|\n"},
      {"UTF-8 takes one column a character",
       Table{{{"by", false}, {"n", true}}, {{Value("\xc3\xa6\xc3\xb8\xc3\xa5"), Value("1")}, {Value("abcd"), Value("2")}}},
       " by   | n\n"
       "------+---\n"
       " \xc3\xa6\xc3\xb8\xc3\xa5  | 1\n"
       " abcd | 2\n"},
      {"a terminal's commands in a name or value: OSC title, clear, C1 CSI, no UTF-8",
       Table{{{"\x1b[2J", false}}, {{Value("\x1b]0;owned\x07")}, {Value("\xc2\x9b" "2J")},
                                      {Value("\x9b" "2J\xff")}}},
       " \\x1B[2J\n"
       "------------------\n"
       " \\x1B]0;owned\\x07\n"
       " \\xC2\\x9B2J\n"
       " \\x9B2J\\xFF\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(urlsql::formatAligned(c.table), c.expected);
    // The same table through the general entry point, which checks that the format value picks the
    // right writer.
    EXPECT_EQ(urlsql::format(urlsql::Format::Aligned, c.table), c.expected);
  }
}

TEST(Format, Csv) {
  Table t = sample();
  // One reason for quoting per field: a comma, quotes (doubled inside) and a newline, which stays
  // a real line break in CSV.
  t.rows.push_back({Value("a,b"), Value("say \"hi\""), Value("two\nlines")});
  EXPECT_EQ(urlsql::formatCsv(t),
            "url_name,amount,f_html\n"
            "http://www.dr.dk/,9,\n"
            "http://a.example/,12,\"\"\n"
            "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"\n");
  EXPECT_EQ(urlsql::format(urlsql::Format::Csv, t), urlsql::formatCsv(t));
}

TEST(Format, Tsv) {
  Table t = sample();
  // Tab, newline, return and backslash are escaped, so a row stays on one line. NULL is \N and the
  // empty text is nothing.
  t.rows.push_back({Value("a\tb"), Value("back\\slash"), Value("two\nlines\r")});
  EXPECT_EQ(urlsql::formatTsv(t),
            "url_name\tamount\tf_html\n"
            "http://www.dr.dk/\t9\t\\N\n"
            "http://a.example/\t12\t\n"
            "a\\tb\tback\\\\slash\ttwo\\nlines\\r\n");
  EXPECT_EQ(urlsql::format(urlsql::Format::Tsv, t), urlsql::formatTsv(t));
}

// Below a second the time has one decimal in ms, so 999.94 gives 999.9 ms; 1520 ms is shown as
// 1.52 s.
TEST(Format, RowCountAndTime) {
  struct Case {
    long rows;
    double ms;
    const char *expected;
  } cases[] = {
      {0, 0.04, "0 rows (0.0 ms)"},
      {1, 0.44, "1 row (0.4 ms)"},
      {25, 12.0, "25 rows (12.0 ms)"},
      {2, 999.94, "2 rows (999.9 ms)"},
      {2, 1520.0, "2 rows (1.52 s)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(urlsql::rowCountLine(c.rows, c.ms), c.expected) << c.rows << " " << c.ms;
}

TEST(Format, DisplayWidthCountsCharacters) {
  EXPECT_EQ(urlsql::displayWidth(""), 0u);
  EXPECT_EQ(urlsql::displayWidth("abc"), 3u);
  // Ten bytes but nine characters. The literal is split because the b and e that follow would
  // otherwise be read as more hex digits of \xb8.
  EXPECT_EQ(urlsql::displayWidth("K\xc3\xb8" "benhavn"), 9u);
  EXPECT_EQ(urlsql::displayWidth("\xe2\x82\xac"), 1u);  // the euro sign
}

}  // namespace

namespace {

// What a terminal is shown of CSV and TSV: the format's own line ends and
// tabs, and nothing that can command it.
TEST(Format, TerminalSafeKeepsOnlyWhatItIsAskedTo) {
  struct Case {
    const char *what;
    // The text is a std::string because one case holds a NUL byte, given with its length of 2;
    // keep names the control characters let through.
    std::string text, keep, expected;
  } cases[] = {
      {"text and UTF-8 as they are", "a,\"b\"\n\xc3\xa6\n", "\n", "a,\"b\"\n\xc3\xa6\n"},
      {"escape sequences", "\x1b]0;t\x07\x1b[2J\n", "\n", "\\x1B]0;t\\x07\\x1B[2J\n"},
      {"tab kept only when asked", "a\tb\n", "\n", "a\\x09b\n"},
      {"C1 and bytes of no UTF-8", "\xc2\x85\x9b\xe2\x82", "", "\\xC2\\x85\\x9B\\xE2\\x82"},
      {"an overlong form and a surrogate", "\xc0\xaf\xed\xa0\x80", "",
       "\\xC0\\xAF\\xED\\xA0\\x80"},
      {"DEL and NUL", std::string("\x7f\0", 2), "", "\\x7F\\x00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(urlsql::terminalSafe(c.text, c.keep.c_str()), c.expected);
  }
}

}  // namespace
