// parse_test.cpp - the importer's log parsers: a table of lines for each
// format, well-formed and malformed, and the time and request-line
// readers on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logparse.h"

using imp::LineParser;
using imp::LogRecord;
using imp::ParseError;

namespace {

// Runs the importer's log parser and its smaller readers against fixed inputs and compares what
// comes out. Each row of the table becomes a test of its own: the row's format is compiled, its
// line parsed, the result code compared, and the record's fields only if the line was expected to
// parse. The tests after it cover what a single row can't show: one parser and record used for
// several lines, whose storage the texts point into, formats refused at compile time, and the
// calendar arithmetic. A parser has to compile a format before it parses a line.
struct LineCase {
  const char *format;
  const char *line;
  // Decides how much of the row counts: with anything but None the test stops after comparing
  // this, so the fields below are only placeholders.
  ParseError error;
  // Expected fields when the line parses.
  const char *method, *target, *agent, *vhost;
  int status;
  // In UTC, with the line's zone already applied: 13:55:36 -0700 is expected as 20:55:36.
  const char *utc;  // the time as "YYYY-MM-DD HH:MM:SS"
};

// How a case is shown in failures and in the test list: its format.
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.format; }

// Its referer isn't checked by the table, as LineCase has no field for one.
const char kCombined[] =
    "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif "
    "HTTP/1.0\" 200 2326 \"http://www.example.com/start.html\" "
    "\"Mozilla/4.08 [en] (Win98; I ;Nav)\"";

const LineCase kCases[] = {
    {"common",
     "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326",
     ParseError::None, "GET", "/apache_pb.gif", "", "", 200, "2000-10-10 20:55:36"},
    {"combined", kCombined, ParseError::None, "GET", "/apache_pb.gif",
     "Mozilla/4.08 [en] (Win98; I ;Nav)", "", 200, "2000-10-10 20:55:36"},
    // A quoted user agent may hold escaped quotes; they are read unescaped.
    {"combined",
     "::1 - - [01/Jan/2024:00:00:00 +0000] \"HEAD /a?b=1 HTTP/1.1\" 304 - \"-\" \"say \\\"hi\\\"\"",
     ParseError::None, "HEAD", "/a?b=1", "say \"hi\"", "", 304, "2024-01-01 00:00:00"},
    // httpd's escapes in the request line and the header fields: a quote,
    // a backslash (the quote after \\ ends the field), control and other
    // bytes as \xhh and \t; what is no escape stays.
    {"combined",
     "h - - [01/Jan/2024:00:00:00 +0000] \"GET /a\\\"b HTTP/1.1\" 200 1 \"-\" \"x\\\\\"",
     ParseError::None, "GET", "/a\"b", "x\\", "", 200, "2024-01-01 00:00:00"},
    {"combined",
     "h - - [01/Jan/2024:00:00:00 +0000] \"GET /caf\\xc3\\xA9\\\\\\x01 HTTP/1.1\" 200 1 \"-\" \"a\\tb\\x7f\"",
     ParseError::None, "GET", "/caf\xc3\xa9\\\x01", "a\tb\x7f", "", 200, "2024-01-01 00:00:00"},
    {"combined",
     "h - - [01/Jan/2024:00:00:00 +0000] \"GET /\\q\\x4g\\\" HTTP/1.1\" 200 1 \"-\" \"end\\x4\"",
     ParseError::None, "GET", "/\\q\\x4g\"", "end\\x4", "", 200, "2024-01-01 00:00:00"},
    // The same in the separate fields of a LogFormat, quoted or not.
    {"%V %t \"%m %U%q %H\" %s \"%{User-agent}i\"",
     "Site\\x2eDK [01/Jan/2024:00:00:00 +0000] \"GET /p\\\"?q=\\\\ HTTP/1.1\" 200 \"\\\"\"",
     ParseError::None, "GET", "/p\"", "\"", "Site.DK", 200, "2024-01-01 00:00:00"},
    // Crossing the new year through the zone.
    {"common", "h - - [31/Dec/2023:23:30:00 -0100] \"GET / HTTP/1.1\" 200 5",
     ParseError::None, "GET", "/", "", "", 200, "2024-01-01 00:30:00"},
    // HTTP/0.9: no protocol.
    {"common", "h - - [01/Feb/2024:10:00:00 +0000] \"GET /old\" 200 5",
     ParseError::None, "GET", "/old", "", "", 200, "2024-02-01 10:00:00"},
    {"%v %h %l %u %t \"%r\" %>s %b", "www.Example.com 1.2.3.4 - - [29/Feb/2024:12:00:00 +0200] \"GET /x HTTP/1.1\" 404 0",
     ParseError::None, "GET", "/x", "", "www.Example.com", 404, "2024-02-29 10:00:00"},
    {"%h %t %m %U%q %H %s %D %T \"%{User-agent}i\"",
     "1.1.1.1 [05/May/2025:05:05:05 +0000] POST /form?x=1 HTTP/2 201 1234 0 \"curl/8\"",
     ParseError::None, "POST", "/form", "curl/8", "", 201, "2025-05-05 05:05:05"},
    {"squid",
     "1066036250.255     47 192.168.0.1 TCP_MISS/200 1234 GET http://www.example.com/index.html - DIRECT/10.0.0.1 text/html",
     ParseError::None, "GET", "http://www.example.com/index.html", "", "", 200, "2003-10-13 09:10:50"},
    {"squid",
     "1066036250 1 10.0.0.2 TCP_IMS_HIT/304 0 GET http://a.dk/ - NONE/- -",
     ParseError::None, "GET", "http://a.dk/", "", "", 304, "2003-10-13 09:10:50"},
    // nginx's combined with $request_time and $upstream_response_time
    // after it, and common with the same: fields after a named format's.
    {"combined",
     "1.2.3.4 - - [01/Jan/2024:00:00:00 +0000] \"GET /n HTTP/1.1\" 200 5 \"-\" \"Mozilla/5.0\" 0.123 0.120",
     ParseError::None, "GET", "/n", "Mozilla/5.0", "", 200, "2024-01-01 00:00:00"},
    {"common", "1.2.3.4 - - [01/Jan/2024:00:00:00 +0000] \"GET /n HTTP/1.1\" 200 5 0.123",
     ParseError::None, "GET", "/n", "", "", 200, "2024-01-01 00:00:00"},
    // Apache's vhost_combined: the server's name and port first.
    {"vhost_combined",
     "www.example.com:443 1.2.3.4 - - [01/Jan/2024:00:00:00 +0000] \"GET /v HTTP/1.1\" 200 5 \"-\" \"M\"",
     ParseError::None, "GET", "/v", "M", "www.example.com", 200, "2024-01-01 00:00:00"},
    // A raw blank in the path: the request still counts.
    {"combined",
     "1.2.3.4 - - [01/Jan/2024:00:00:00 +0000] \"GET /a b HTTP/1.1\" 200 5 \"-\" \"M\"",
     ParseError::None, "GET", "/a b", "M", "", 200, "2024-01-01 00:00:00"},
    // Malformed lines.
    // A LogFormat string is read as written: nothing after its fields.
    {"%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-agent}i\"",
     "1.2.3.4 - - [01/Jan/2024:00:00:00 +0000] \"GET /n HTTP/1.1\" 200 5 \"-\" \"M\" 0.1",
     ParseError::Format, "", "", "", "", 0, ""},
    {"combined",
     "1.2.3.4 - - [01/Jan/2024:00:00:00 +0000] \"GET /n HTTP/1.1\" 200 5 \"-\" \"M\"0.1",
     ParseError::Format, "", "", "", "", 0, ""},
    {"common", "", ParseError::Format, "", "", "", "", 0, ""},
    {"common", "garbage", ParseError::Format, "", "", "", "", 0, ""},
    {"common", "h - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200", ParseError::Format, "", "", "", "", 0, ""},
    {"common", "h - - [10/Foo/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1", ParseError::Time, "", "", "", "", 0, ""},
    {"common", "h - - [31/Feb/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1", ParseError::Time, "", "", "", "", 0, ""},
    {"common", "h - - [10/Oct/2000:25:55:36 -0700] \"GET / HTTP/1.0\" 200 1", ParseError::Time, "", "", "", "", 0, ""},
    {"common", "h - - [10/Oct/2000:13:55:36 -0700] \"-\" 408 1", ParseError::Request, "", "", "", "", 0, ""},
    {"common", "h - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" OK 1", ParseError::Status, "", "", "", "", 0, ""},
    {"combined", "h - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"-\" \"unterminated", ParseError::Format, "", "", "", "", 0, ""},
    {"squid", "1066036250.255 47 192.168.0.1", ParseError::Format, "", "", "", "", 0, ""},
    {"squid", "x.255 47 192.168.0.1 TCP_MISS/200 1234 GET http://a/ - DIRECT/- -", ParseError::Time, "", "", "", "", 0, ""},
    {"squid", "1066036250.255 47 192.168.0.1 TCP_MISS 1234 GET http://a/ - DIRECT/- -", ParseError::Status, "", "", "", "", 0, ""},
};

class LineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTable, ParsesAsExpected) {
  const LineCase &c = GetParam();
  LineParser p;
  std::string error;
  ASSERT_TRUE(p.compile(c.format, &error)) << error;
  LogRecord rec;
  ParseError e = p.parse(c.line, &rec);
  ASSERT_EQ(e, c.error) << c.line;
  if (e != ParseError::None) return;
  EXPECT_EQ(rec.method, c.method);
  EXPECT_EQ(rec.target, c.target);
  EXPECT_EQ(rec.agent, c.agent);
  EXPECT_EQ(rec.vhost, c.vhost);
  EXPECT_EQ(rec.status, c.status);
  EXPECT_EQ(urlstat::formatDateTime(rec.time), c.utc);
}

// The names come from a function because gtest takes only letters, digits and underscores in them,
// and a format such as "%h %t" has none of that shape. The index keeps names apart when formats
// repeat: the first row is common0, the first one with its own directives custom6.
INSTANTIATE_TEST_SUITE_P(Formats, LineTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LineCase> &tc) {
                           return std::string(tc.param.format[0] == '%' ? "custom" : tc.param.format) +
                                  std::to_string(tc.index);
                         });

// %U and %q stand side by side with no text between them, yet must be told apart: "/p?q=1" splits
// before the question mark, which stays with the query.
TEST(LineParser, QueryFieldGoesWithPath) {
  LineParser p;
  std::string error;
  ASSERT_TRUE(p.compile("%h %t \"%m %U%q %H\" %s", &error)) << error;
  LogRecord rec;
  ASSERT_EQ(p.parse("h [01/Jan/2024:00:00:00 +0000] \"GET /p?q=1 HTTP/1.1\" 200", &rec),
            ParseError::None);
  EXPECT_EQ(rec.target, "/p");
  EXPECT_EQ(rec.query, "?q=1");
  EXPECT_TRUE(rec.hasQueryField);
}

TEST(LineParser, EveryTextIsUnescapedAndKeptByTheRecord) {
  LineParser p;
  std::string error;
  ASSERT_TRUE(p.compile("%h %l %u %t \"%m %U%q %H\" %>s %b \"%{Referer}i\" \"%{User-agent}i\"",
                        &error))
      << error;
  LogRecord rec;
  // Each text field but the lone "-" holds an escape, so none can pass by being copied as it
  // stands: h\x41 becomes hA, and HTTP/1.\x31 becomes HTTP/1.1.
  const std::string escaped =
      "h\\x41 - J\\\"o [01/Jan/2024:00:00:00 +0000] \"GET /p\\\\q?a=\\\"1\\\" HTTP/1.\\x31\" "
      "200 1 \"http://r/\\\"x\\\"\" \"M\\\\\"";
  // Shared by the first parse and the moved record, so that both are held to the same texts.
  auto expectTexts = [](const LogRecord &r) {
    EXPECT_EQ(r.host, "hA");
    EXPECT_EQ(r.user, "J\"o");
    EXPECT_EQ(r.target, "/p\\q");
    EXPECT_EQ(r.query, "?a=\"1\"");
    EXPECT_EQ(r.protocol, "HTTP/1.1");
    EXPECT_EQ(r.referer, "http://r/\"x\"");
    EXPECT_EQ(r.agent, "M\\");
  };
  ASSERT_EQ(p.parse(escaped, &rec), ParseError::None);
  expectTexts(rec);
  // A line without a backslash points into itself; one after it with
  // longer escaped texts is read into the same record alike.
  const std::string plain =
      "h - u [01/Jan/2024:00:00:00 +0000] \"GET /p?a HTTP/1.1\" 200 1 \"-\" \"M\"";
  ASSERT_EQ(p.parse(plain, &rec), ParseError::None);
  // Compares addresses, not contents: the target must lie inside the line itself. A line therefore
  // has to outlive the record read from it.
  EXPECT_EQ(rec.target.data(), plain.data() + plain.find("/p"));
  // Far longer than any text read into the record so far, so room sized for the first line
  // wouldn't be enough.
  const std::string longer(2000, 'x');
  const std::string second = "h - - [01/Jan/2024:00:00:00 +0000] \"GET /\\\"" + longer +
                             " HTTP/1.1\" 200 1 \"-\" \"M\"";
  ASSERT_EQ(p.parse(second, &rec), ParseError::None);
  EXPECT_EQ(rec.target, "/\"" + longer);
  // Fills the record with unescaped texts again, as the move below is to be checked against the
  // first line's values.
  ASSERT_EQ(p.parse(escaped, &rec), ParseError::None);
  // A moved record's texts still hold.
  LogRecord moved = std::move(rec);
  // Views into a buffer that changes its address when moved, as the inner buffer of a short
  // std::string does, would fail here.
  expectTexts(moved);
}

// Reading goes from left to right and a pair of backslashes is used up as one, so of three in a
// row the first two give one and the last stays alone. The case that begins with a zero byte
// passes its length, 5, since a plain literal would end at that byte.
TEST(LogText, Unescapes) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\\\"b", "a\"b"},
      {"a\\\\b", "a\\b"},
      {"\\\\\\\"", "\\\""},
      {"\\\\x41", "\\x41"},  // an escaped backslash, then text
      {"\\b\\n\\r\\t\\v", "\b\n\r\t\v"},
      {"\\x00|\\x7f\\xC3\\xa9", std::string("\0|\x7f\xc3\xa9", 5)},
      // No escape httpd writes: kept as it stands.
      {"\\q\\x4g\\x", "\\q\\x4g\\x"},
      {"end\\x4", "end\\x4"},
      {"end\\", "end\\"},
      {"\\\\\\", "\\\\"},
  };
  for (const auto &c : cases) {
    // Exactly the room the text takes, so that a write past it shows.
    std::vector<char> out(c.in.size());
    // The output is never longer than the input, as \x41 takes four bytes and gives one. The
    // returned length is needed to build the string, because zero bytes may be part of the text.
    size_t n = imp::unescapeLogText(c.in, out.data());
    EXPECT_EQ(std::string(out.data(), n), c.out) << c.in;
  }
}

TEST(LineParser, CarriageReturnAndTrailingBlanksAreIgnored) {
  LineParser p;
  std::string error;
  ASSERT_TRUE(p.compile("common", &error));
  LogRecord rec;
  // The blank comes before the carriage return, so dropping only the last character would still
  // leave one too many.
  EXPECT_EQ(p.parse("h - - [01/Jan/2024:00:00:00 +0000] \"GET / HTTP/1.1\" 200 1 \r", &rec),
            ParseError::None);
}

TEST(LineParser, FormatsThatCantBeRead) {
  // The reason is a piece of the expected message, so the wording around it may change without
  // breaking the test.
  struct { const char *format, *reason; } bad[] = {
      {"%h %r %s", "no time"},
      {"%h %t %s", "no request"},
      {"%h %t %r %Z", "%Z"},
      {"%h %t %r %{Foo}x", "%{Foo}x"},
      {"%h%t %r", "can't be told apart"},
      {"%h %t %r %", "middle of a directive"},
      {"%h %t %r %{Referer", "unclosed"},
  };
  for (const auto &b : bad) {
    LineParser p;
    std::string error;
    EXPECT_FALSE(p.compile(b.format, &error)) << b.format;
    EXPECT_NE(error.find(b.reason), std::string::npos) << b.format << ": " << error;
  }
}

TEST(LineParser, KnowsWhereTheHostComesFrom) {
  LineParser p;
  std::string error;
  ASSERT_TRUE(p.compile("combined", &error));
  // The %h at the start of a line is the client, not the site asked for, so it doesn't count as a
  // host here.
  EXPECT_FALSE(p.hasHost());
  EXPECT_TRUE(p.hasAgent());
  // Compiles a second format into the same parser; what the first one set must not linger, which
  // the agent shows by going from true to false.
  ASSERT_TRUE(p.compile("%v %h %l %u %t \"%r\" %>s %b", &error));
  EXPECT_TRUE(p.hasHost());
  EXPECT_FALSE(p.hasAgent());
  ASSERT_TRUE(p.compile("squid", &error));
  // There is no %v in this format, but its targets are full URLs that name the host, as in the
  // table's squid rows.
  EXPECT_TRUE(p.hasHost());
}

TEST(RequestLine, Splits) {
  std::string_view m, t, pr;
  EXPECT_TRUE(imp::splitRequestLine("GET /a HTTP/1.1", &m, &t, &pr));
  EXPECT_EQ(m, "GET");
  EXPECT_EQ(t, "/a");
  EXPECT_EQ(pr, "HTTP/1.1");
  EXPECT_FALSE(imp::splitRequestLine("-", &m, &t, &pr));
  // A path asked for with raw blanks, logged as served: the method is the
  // first word, the protocol the last.
  EXPECT_TRUE(imp::splitRequestLine("GET /a b  c HTTP/1.1", &m, &t, &pr));
  EXPECT_EQ(m, "GET");
  EXPECT_EQ(t, "/a b  c");
  EXPECT_EQ(pr, "HTTP/1.1");
  EXPECT_TRUE(imp::splitRequestLine("GET /a b", &m, &t, &pr));
  EXPECT_EQ(t, "/a b");
  EXPECT_TRUE(pr.empty());
  EXPECT_FALSE(imp::splitRequestLine("GET  HTTP/1.1", &m, &t, &pr));
  EXPECT_FALSE(imp::splitRequestLine("G3T /a HTTP/1.1", &m, &t, &pr));
  EXPECT_FALSE(imp::splitRequestLine("\x16\x03\x01 x", &m, &t, &pr));
}

} // namespace
