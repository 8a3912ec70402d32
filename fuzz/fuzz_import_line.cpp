// urlstat-import's line parser: a Combined Log Format line built from
// fields taken from the input, each text written with httpd's escapes,
// must parse back to exactly those fields, its time to the second a
// reference calendar gives.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "fields.h"
#include "logparse.h"

namespace {

const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to y-m-d, counted the long way (a reference apart
// from the importer's calendar).
int64_t daysSinceEpoch(int y, int m, int d) {
  auto leap = [](int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; };
  static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t days = 0;
  for (int year = 1970; year < y; year++) days += leap(year) ? 366 : 365;
  for (int month = 1; month < m; month++) days += kLengths[month - 1] + (month == 2 && leap(y));
  return days + d - 1;
}

int monthLength(int y, int m) {
  static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return kLengths[m - 1] + (m == 2 && leap);
}

// bytes as httpd writes a text field of its log.
std::string httpdEscaped(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char hex[8];
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    default:
      if (c < 0x20 || c > 0x7E) {
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      } else {
        out += (char)c;
      }
    }
  }
  return out;
}

// text with every byte outside what a field may hold replaced: a host or
// method of a few letters, a target without blanks; never empty.
std::string within(const std::string &text, const char *allowed, const char *otherwise) {
  std::string out;
  for (char c : text)
    if (c && strchr(allowed, c)) out += c;
  return out.empty() ? otherwise : out;
}

std::string withoutBlanks(const std::string &text) {
  std::string out;
  for (char c : text) out += c == ' ' ? '_' : c;
  return out.empty() ? "/" : out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static imp::LineParser parser;
  static bool compiled = [] {
    std::string error;
    return parser.compile("combined", &error);
  }();
  if (!compiled) __builtin_trap();

  Fields f(data, size);
  int year = 1970 + (int)f.pick(400), month = 1 + (int)f.pick(12);
  int day = 1 + (int)f.pick((unsigned)monthLength(year, month));
  int hh = (int)f.pick(24), mm = (int)f.pick(60), ss = (int)f.pick(60);
  int zh = (int)f.pick(15), zm = (int)f.pick(60);
  bool west = f.pick(2) == 1;
  int status = 100 + (int)f.pick(500);
  std::string host = within(f.text(), "abcdefghijklmnopqrstuvwxyz0123456789.:-", "127.0.0.1");
  std::string user = withoutBlanks(within(f.text(),
                                          "!#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\"",
                                          "-"));
  std::string method = within(f.text(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ-_", "GET");
  std::string target = withoutBlanks(f.text());
  std::string protocol = "HTTP/" + within(f.text(), "0123456789.", "1.1");
  std::string referer = f.text(), agent = f.text();

  char when[64];
  snprintf(when, sizeof when, "[%02d/%s/%04d:%02d:%02d:%02d %c%02d%02d]", day,
           kMonths[month - 1], year, hh, mm, ss, west ? '-' : '+', zh, zm);
  std::string line = host + " - " + httpdEscaped(user) + " " + when + " \"" +
                     httpdEscaped(method + " " + target + " " + protocol) + "\" " +
                     std::to_string(status) + " 1234 \"" + httpdEscaped(referer) + "\" \"" +
                     httpdEscaped(agent) + "\"";

  imp::LogRecord rec;
  if (parser.parse(line, &rec) != imp::ParseError::None) __builtin_trap();
  int64_t offset = ((int64_t)zh * 60 + zm) * 60 * (west ? -1 : 1);
  int64_t time = daysSinceEpoch(year, month, day) * 86400 + hh * 3600 + mm * 60 + ss - offset;
  if (rec.host != host || rec.user != user || rec.method != method ||
      rec.target != target || rec.protocol != protocol || rec.status != status ||
      rec.referer != referer || rec.agent != agent || rec.time != time)
    __builtin_trap();
  return 0;
}
