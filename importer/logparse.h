// logparse.h - access log lines into request records.
//
// Formats: Apache's Common and Combined Log Format, any format written as
// an Apache LogFormat string, and Squid's native access log.  A LineParser
// is compiled once from its format and then parses line after line without
// allocating: the record's texts point into the line, or into the record's
// own buffer for a text that had to be unescaped, so they stay valid while
// the line and the record do.
//
// LogFormat directives understood (others make compile() fail):
//   %h %a %A  client        %l ident        %u user
//   %t        time, [10/Oct/2000:13:55:36 -0700]
//   %r        request line  %m method       %U path   %q query ("?a=b")
//   %H        protocol      %s %>s %<s      status
//   %b %B     bytes (%b "-" is 0)           %D microseconds, %T seconds
//   %v %V     the server's name (the host of the URL)
//   %p %{local}p %{canonical}p  the server's port (the URL's scheme)
//   %{Referer}i  %{User-agent}i  and any other %{NAME}i, %{NAME}o,
//   %{NAME}e, %{NAME}n, %{NAME}C (read and passed over)
//   %{remote}p %P %k %I %O %S %X %L %R %f  (read and passed over)
//   %%        a percent sign
// The time (%t) and a request (%r, or %U) must be in the format.
//
// The named formats (common, combined, vhost_combined) take any fields
// after their own, after a blank, as servers add them ($request_time,
// $upstream_response_time); a LogFormat string is read as written, with
// nothing but blanks after its last field.
//
// A field ends where the literal text after it in the format begins; a
// field between double quotes ends at the first double quote that no
// backslash escapes, so a quoted request or user agent may hold blanks.
//
// httpd writes the bytes of its text fields (%r, %u, %U, %q, %{NAME}i, ...)
// with a double quote as \", a backslash as \\, \b \n \r \t \v for those
// bytes and any other byte outside printable ASCII as \xhh.  The texts of
// an Apache record are read back unescaped; an escape that is none of
// these (or ends with the field) is kept as it stands.  Squid's native
// log writes its fields bare and is read as it stands.
#ifndef IMPORTER_LOGPARSE_H
#define IMPORTER_LOGPARSE_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"

namespace imp {

using urlstat::Epoch;

struct LogRecord {
  std::string_view host, user, method, target, protocol, query, referer,
      agent, vhost, port;
  Epoch time = 0;  // UTC
  int offset = 0;  // seconds east of UTC the time was logged in
  int status = 0;  // 0 when the format has none
  int64_t bytes = 0;  // sent (%b, %B), 0 when not logged
  bool hasQueryField = false;  // target is a bare path and query is apart (%U %q)

  LogRecord() = default;
  // The texts may point into unescaped_, which a copy would not own.
  LogRecord(const LogRecord &) = delete;
  LogRecord &operator=(const LogRecord &) = delete;
  LogRecord(LogRecord &&) = default;
  LogRecord &operator=(LogRecord &&) = default;

 private:
  friend class LineParser;
  // The unescaped texts of the last line, kept from line to line so that
  // it grows to the longest line once.  (A vector, not a string: moving it
  // keeps its bytes where they are.)
  std::vector<char> unescaped_;
};

// Why a line was not read.
enum class ParseError {
  None,
  Format,      // the line does not follow the format
  Time,        // the time is no valid time
  Request,     // the request line is not "METHOD TARGET [PROTOCOL]"
  Status,      // the status is no number
};
const char *parseErrorText(ParseError e);

class LineParser {
 public:
  enum class Kind { Apache, Squid };

  // Compiles a format: "common", "combined", "vhost_combined", "squid",
  // or an Apache LogFormat string.  False with the reason in *error.
  bool compile(const std::string &format, std::string *error);

  // Parses one line (without its newline; a final '\r' is ignored).
  ParseError parse(std::string_view line, LogRecord *rec) const;

  // True when the format gives the server's name (%v or %V), or the
  // lines carry whole URLs (Squid).
  bool hasHost() const { return hasVhost_ || kind_ == Kind::Squid; }
  bool hasAgent() const { return hasAgent_; }
  Kind kind() const { return kind_; }

 private:
  enum class Field {
    Literal, Host, User, Time, Request, Method, Path, Query, Protocol,
    Status, Referer, Agent, Vhost, Port, Bytes, Skip
  };
  struct Element {
    Field field;
    std::string text;  // Literal: the text to match
  };

  ParseError parseApache(std::string_view line, LogRecord *rec) const;
  ParseError parseSquid(std::string_view line, LogRecord *rec) const;

  Kind kind_ = Kind::Apache;
  std::vector<Element> elements_;
  bool hasVhost_ = false, hasAgent_ = false;
  bool trailing_ = false;  // fields after the format's own are taken
};

// The LogFormat strings of the named formats.
extern const char kCommonFormat[];
extern const char kCombinedFormat[];
extern const char kVhostCombinedFormat[];

// Reads an Apache time field, "[10/Oct/2000:13:55:36 -0700]" with or
// without the brackets, into UTC seconds; its offset east of UTC in
// *offset when given.
bool parseApacheTime(std::string_view text, Epoch *t, int *offset = nullptr);

// Writes text with httpd's escapes undone to out, which has room for
// text.size() bytes; returns the length written (at most text.size()).
size_t unescapeLogText(std::string_view text, char *out);

// Splits a request line "GET /a?b HTTP/1.1" into its three parts: the
// method is the first word, the protocol the last ("HTTP/..."; it may be
// missing, HTTP/0.9), the target all between, which may hold blanks as
// servers log a path asked for with raw blanks.  False for anything else.
bool splitRequestLine(std::string_view line, std::string_view *method,
                      std::string_view *target, std::string_view *protocol);

} // namespace imp

#endif // IMPORTER_LOGPARSE_H
