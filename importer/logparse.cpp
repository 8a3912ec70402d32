// logparse.cpp - see logparse.h.
#include "logparse.h"

#include <ctype.h>
#include <string.h>

namespace imp {

// compile() swaps the names common, combined and vhost_combined for these strings and then reads
// them as it would a caller's own format. They follow httpd's LogFormat syntax, so a \" in the C
// source is a plain quote in the string and becomes literal text to match.
const char kCommonFormat[] = "%h %l %u %t \"%r\" %>s %b";
const char kCombinedFormat[] =
    "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-agent}i\"";
const char kVhostCombinedFormat[] =
    "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-agent}i\"";

const char *parseErrorText(ParseError e) {
  switch (e) {
  case ParseError::None: return "read";
  case ParseError::Format: return "not in the log format";
  case ParseError::Time: return "bad time";
  case ParseError::Request: return "bad request line";
  case ParseError::Status: return "bad status";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler
  // that checks switches can point out an enumerator added without a text.
  return "?";
}

namespace {

// Equal only when the whole lengths match, so "refererx" is not "referer". The casts keep bytes
// above 127 from reaching tolower as negative values.
bool ieq(std::string_view a, const char *b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
  return true;
}

// The value 0 to 99 of two digits at p, or -1, which can't be mistaken for a value. It reads p[1]
// without a length check, so the caller has to know that both bytes are there.
int twoDigits(const char *p) {
  if (!isdigit((unsigned char)p[0]) || !isdigit((unsigned char)p[1])) return -1;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// A whole decimal number of at most 9 digits; false for anything else.
bool smallNumber(std::string_view s, int *out) {
  // Nine digits stop at 999999999, which fits a 32-bit int, so the loop below needs no overflow
  // check. On false *out is left as it was.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// The bytes of a %b or %B field: a whole number of at most 15 digits, or
// 0 ("-", or anything else).
int64_t byteCount(std::string_view s) {
  // Fifteen digits stay far below the int64_t limit. A bad size gives 0 and does not fail the
  // line, unlike a bad status, which smallNumber reports.
  if (s.empty() || s.size() > 15) return 0;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the field that starts at pos ends: at the next stop, or for a
// double quote at the next one after an even run of backslashes (the
// others are escaped).  npos when there is none.
size_t findStop(std::string_view line, size_t pos, char stop) {
  // For any stop but a quote the first match ends the field and backslashes mean nothing.
  size_t end = line.find(stop, pos);
  if (stop != '"') return end;
  while (end != std::string_view::npos) {
    // Counts the backslashes just before the quote, going back no further than the field's start.
    // In a\"b" the first quote follows one backslash, so it is escaped and the search goes on to
    // the last; in a\\" the two backslashes are a pair and the quote ends the field.
    size_t slashes = 0;
    while (end - slashes > pos && line[end - slashes - 1] == '\\') slashes++;
    if (slashes % 2 == 0) break;
    end = line.find(stop, end + 1);
  }
  return end;
}

// Month number 1..12 of an English three-letter abbreviation ("Jan") at p,
// compared without regard to case; 0 when it is none.
unsigned monthOfAbbrev(const char *p) {
  static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  char a = (char)tolower((unsigned char)p[0]);
  char b = (char)tolower((unsigned char)p[1]);
  char c = (char)tolower((unsigned char)p[2]);
  for (unsigned i = 0; i < 12; i++)
    if (kMonths[i][0] == a && kMonths[i][1] == b && kMonths[i][2] == c)
      return i + 1;
  return 0;
}

} // namespace

// Writes s to out with its escapes resolved and returns the length; no NUL is added. out needs
// room for s.size() bytes and no more, since an escape of two or four characters becomes one byte
// and everything else is copied as it is. parseApache sizes its buffer by this rule.
size_t unescapeLogText(std::string_view s, char *out) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    const void *at = memchr(s.data() + i, '\\', s.size() - i);
    size_t slash = at ? (size_t)((const char *)at - s.data()) : s.size();
    memcpy(out + n, s.data() + i, slash - i);
    n += slash - i;
    i = slash;
    if (i == s.size()) break;
    // s[i] is a backslash.
    char e = i + 1 < s.size() ? s[i + 1] : '\0';
    // -1 stands for "no escape known"; 0 can't, because \x00 is a valid escape that yields a zero
    // byte.
    int byte = -1;
    size_t length = 2;
    switch (e) {
    case '"': case '\\': byte = e; break;
    case 'b': byte = '\b'; break;
    case 'n': byte = '\n'; break;
    case 'r': byte = '\r'; break;
    case 't': byte = '\t'; break;
    case 'v': byte = '\v'; break;
    case 'x':
      // Both hex digits must lie inside s. \x41 gives 4 * 16 + 1 = 65, an A, and takes four
      // characters; a cut-off \x4 leaves byte at -1 and is kept as text.
      if (i + 3 < s.size()) {
        int hi = hexValue(s[i + 2]), lo = hexValue(s[i + 3]);
        if (hi >= 0 && lo >= 0) {
          byte = hi * 16 + lo;
          length = 4;
        }
      }
      break;
    default: break;
    }
    if (byte < 0) {
      // No escape httpd writes: the backslash stays, and what follows it
      // is read on its own.
      out[n++] = '\\';
      i++;
    } else {
      out[n++] = (char)byte;
      i += length;
    }
  }
  return n;
}

// Reads a time such as [01/Jan/1970:01:00:00 +0100], with or without its brackets, into seconds
// since the epoch: here 3600 for the hour less 3600 for the zone, so 0. *zone gets the seconds
// east of UTC and may be null. On false neither output is touched.
bool parseApacheTime(std::string_view s, Epoch *t, int *zone) {
  if (!s.empty() && s.front() == '[') s.remove_prefix(1);
  if (!s.empty() && s.back() == ']') s.remove_suffix(1);
  // dd/Mon/yyyy:hh:mm:ss +zzzz
  if (s.size() != 26) return false;
  // The length of 26 checked above is what makes the fixed offsets below valid, the last read
  // being p[25].
  const char *p = s.data();
  int day = twoDigits(p), hh = twoDigits(p + 12), mm = twoDigits(p + 15),
      ss = twoDigits(p + 18);
  unsigned month = monthOfAbbrev(p + 3);
  int y1 = twoDigits(p + 7), y2 = twoDigits(p + 9);
  int zh = twoDigits(p + 22), zm = twoDigits(p + 24);
  // The tests for values below 0 also catch the -1 of twoDigits. Second 60 is let through for leap
  // seconds and counted as 59 below, so the time stays within its own minute.
  if (day < 1 || day > 31 || month == 0 || y1 < 0 || y2 < 0 || hh < 0 ||
      hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 60 || zh < 0 || zm < 0 ||
      zm > 59 || p[2] != '/' || p[6] != '/' || p[11] != ':' || p[14] != ':' ||
      p[17] != ':' || p[20] != ' ' || (p[21] != '+' && p[21] != '-'))
    return false;
  int64_t year = y1 * 100 + y2;
  int64_t days = urlstat::daysFromCivil(year, month, (unsigned)day);
  // A day past the month's end comes back as another month.
  int64_t cy;
  unsigned cm, cd;
  urlstat::civilFromDays(days, &cy, &cm, &cd);
  if (cm != month) return false;
  // +0130 gives (60 + 30) * 60 = 5400. A zone east of UTC is ahead of it, which is why the signed
  // offset is subtracted from the local time.
  int64_t offset = (zh * 60 + zm) * 60;
  if (p[21] == '-') offset = -offset;
  *t = days * 86400 + hh * 3600 + mm * 60 + (ss > 59 ? 59 : ss) - offset;
  if (zone) *zone = (int)offset;
  return true;
}

// Cuts at the first blank for the method and at the last one for the protocol, so a target may
// hold blanks: "GET /a b HTTP/1.1" gives the target "/a b". The results are views into line. On
// false some of them may already be set.
bool splitRequestLine(std::string_view line, std::string_view *method,
                      std::string_view *target, std::string_view *protocol) {
  size_t a = line.find(' ');
  if (a == std::string_view::npos || a == 0) return false;
  *method = line.substr(0, a);
  for (char c : *method)
    if (!isalpha((unsigned char)c) && c != '-' && c != '_') return false;
  std::string_view rest = line.substr(a + 1);
  size_t b = rest.rfind(' ');
  // Without a last word starting with HTTP/ everything after the method is the target, and the
  // protocol stays empty.
  if (b != std::string_view::npos && rest.compare(b + 1, 5, "HTTP/") == 0) {
    *target = rest.substr(0, b);
    *protocol = rest.substr(b + 1);
  } else {
    *target = rest;
    *protocol = std::string_view();
  }
  // Blanks around a target written with blanks of its own are no part of it.
  while (!target->empty() && target->front() == ' ') target->remove_prefix(1);
  while (!target->empty() && target->back() == ' ') target->remove_suffix(1);
  return !target->empty();
}

// Turns the format into elements_, a list of fields and the literal text between them, which
// parseApache walks for each line. It starts by resetting its state, so it can be called again.
// After a false return the list may be partly filled and is not fit for parsing.
bool LineParser::compile(const std::string &format, std::string *error) {
  elements_.clear();
  hasVhost_ = hasAgent_ = trailing_ = false;
  // Squid lines are split at blanks by parseSquid and need no elements.
  if (format == "squid") {
    kind_ = Kind::Squid;
    return true;
  }
  kind_ = Kind::Apache;
  // Set only when the format is given by name. The same format spelled out in full is matched
  // strictly to the end of the line, blanks aside.
  trailing_ = format == "common" || format == "combined" || format == "vhost_combined";
  std::string f = format == "common"           ? kCommonFormat
                  : format == "combined"       ? kCombinedFormat
                  : format == "vhost_combined" ? kVhostCombinedFormat
                                               : format;
  bool haveTime = false, haveRequest = false;
  std::string literal;
  // Gathers a run of literal characters into one element and adds none for an empty run. So a
  // Literal element has at least one character, and parseApache relies on that when it takes
  // text[0] as the stop for the field before.
  auto flush = [&] {
    if (!literal.empty()) elements_.push_back({Field::Literal, literal});
    literal.clear();
  };
  for (size_t i = 0; i < f.size(); i++) {
    char c = f[i];
    if (c != '%') {
      // "\t" and "\n" as LogFormat strings write them.
      if (c == '\\' && i + 1 < f.size() && (f[i + 1] == 't' || f[i + 1] == '"')) {
        literal += f[i + 1] == 't' ? '\t' : '"';
        i++;
        continue;
      }
      literal += c;
      continue;
    }
    if (++i >= f.size()) {
      *error = "format ends in the middle of a directive";
      return false;
    }
    if (f[i] == '%') {
      literal += '%';
      continue;
    }
    while (i < f.size() && (f[i] == '>' || f[i] == '<')) i++;
    // The '<' and '>' marks have been dropped by now, so %>s and %s compile alike.
    std::string name;
    if (i < f.size() && f[i] == '{') {
      size_t close = f.find('}', i);
      if (close == std::string::npos) {
        *error = "unclosed { in the format";
        return false;
      }
      name = f.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    if (i >= f.size()) {
      *error = "format ends in the middle of a directive";
      return false;
    }
    char d = f[i];
    Field field;
    if (!name.empty()) {
      // Names in braces are compared without regard to case. Other headers, cookies, notes and
      // variables become Skip: their text is stepped over but not recorded. A %{...}t is refused
      // here, since only the standard time layout can be read.
      if (d == 'i' && ieq(name, "referer"))
        field = Field::Referer;
      else if (d == 'p' && (ieq(name, "local") || ieq(name, "canonical")))
        field = Field::Port;
      else if (d == 'p' && ieq(name, "remote"))
        field = Field::Skip;
      else if (d == 'i' && ieq(name, "user-agent"))
        field = Field::Agent;
      else if (strchr("ioenC", d) != nullptr)
        field = Field::Skip;
      else {
        *error = std::string("directive %{") + name + "}" + d + " is not supported";
        return false;
      }
    } else {
      switch (d) {
      // All three fill rec->host; when a format has more than one, the last on the line wins.
      case 'h': case 'a': case 'A': field = Field::Host; break;
      case 'l': field = Field::Skip; break;
      case 'u': field = Field::User; break;
      case 't': field = Field::Time; haveTime = true; break;
      case 'r': field = Field::Request; haveRequest = true; break;
      case 'm': field = Field::Method; break;
      case 'U': field = Field::Path; haveRequest = true; break;
      case 'q': field = Field::Query; break;
      case 'H': field = Field::Protocol; break;
      case 's': field = Field::Status; break;
      case 'v': case 'V': field = Field::Vhost; hasVhost_ = true; break;
      case 'p': field = Field::Port; break;
      case 'b': case 'B': field = Field::Bytes; break;
      case 'D': case 'T': case 'P': case 'k':
      case 'I': case 'O': case 'S': case 'X': case 'L': case 'R': case 'f':
        field = Field::Skip;
        break;
      default:
        *error = std::string("directive %") + d + " is not supported";
        return false;
      }
    }
    if (field == Field::Agent) hasAgent_ = true;
    // %U%q is the one pair that needs nothing between: the query starts
    // at its '?'.
    bool pathQuery = field == Field::Query && !elements_.empty() &&
                     elements_.back().field == Field::Path;
    // This has to run before flush(), while literal still holds the text since the last field.
    // "%h%l" is refused because nothing marks where the first field ends.
    if (!elements_.empty() && elements_.back().field != Field::Literal &&
        literal.empty() && !pathQuery) {
      *error = "two directives with nothing between them can't be told apart";
      return false;
    }
    flush();
    elements_.push_back({field, ""});
  }
  // Text after the last directive, such as the closing quote of the combined format, must match
  // too.
  flush();
  if (!haveTime) {
    *error = "the format has no time (%t)";
    return false;
  }
  if (!haveRequest) {
    *error = "the format has no request (%r or %U)";
    return false;
  }
  return true;
}

ParseError LineParser::parse(std::string_view line, LogRecord *rec) const {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
    line.remove_suffix(1);
  // The record is reset for each line, but its buffer is carried over to save an allocation. The
  // texts in rec are views into line or into this buffer, so they last only while line does and
  // until rec is parsed into again.
  std::vector<char> buffer = std::move(rec->unescaped_);
  *rec = LogRecord();
  rec->unescaped_ = std::move(buffer);
  return kind_ == Kind::Squid ? parseSquid(line, rec) : parseApache(line, rec);
}

ParseError LineParser::parseApache(std::string_view line, LogRecord *rec) const {
  size_t pos = 0;
  bool haveRequestLine = false;
  std::string_view requestLine, path, method, protocol;
  // Texts are unescaped only on a line that holds a backslash, into the
  // record's buffer: fields don't overlap and none grows, so the line's
  // length is room for all of them.
  bool escapes = memchr(line.data(), '\\', line.size()) != nullptr;
  size_t used = 0;
  // The buffer is grown once, before any view into it is handed out; growing it later could move
  // it and leave earlier fields dangling.
  if (escapes && rec->unescaped_.size() < line.size())
    rec->unescaped_.resize(line.size());
  auto text = [&](std::string_view v) {
    if (!escapes || memchr(v.data(), '\\', v.size()) == nullptr) return v;
    char *out = rec->unescaped_.data() + used;
    size_t n = unescapeLogText(v, out);
    used += n;
    return std::string_view(out, n);
  };
  for (size_t k = 0; k < elements_.size(); k++) {
    const Element &e = elements_[k];
    if (e.field == Field::Literal) {
      if (line.compare(pos, e.text.size(), e.text) != 0) return ParseError::Format;
      pos += e.text.size();
      continue;
    }
    // Where the field ends.
    size_t end;
    // A bracketed time holds a blank, which is often the next stop too, so it is ended by its ']'
    // instead.
    if (e.field == Field::Time && pos < line.size() && line[pos] == '[') {
      end = line.find(']', pos);
      if (end == std::string_view::npos) return ParseError::Format;
      end++;
    } else if (e.field == Field::Path && k + 1 < elements_.size() &&
               elements_[k + 1].field == Field::Query) {
      // The stop is the literal after the query. With "%U%q %s", "/a?b=1 200" gives the path /a
      // and the query ?b=1. In "/a 200" no '?' comes before the stop, so the path runs up to it
      // and the query is empty.
      size_t stopAt = k + 2 < elements_.size()
                          ? findStop(line, pos, elements_[k + 2].text[0])
                          : line.size();
      if (stopAt == std::string_view::npos) return ParseError::Format;
      end = line.find('?', pos);
      if (end == std::string_view::npos || end > stopAt) end = stopAt;
    } else if (k + 1 < elements_.size()) {
      // Only the literal's first character is searched for; the next turn of the loop checks the
      // whole of it.
      end = findStop(line, pos, elements_[k + 1].text[0]);
      if (end == std::string_view::npos) return ParseError::Format;
    } else if (trailing_) {
      // The last field of a named format ends at a blank: what follows
      // is fields the server added.
      end = line.find(' ', pos);
      if (end == std::string_view::npos) end = line.size();
    } else {
      end = line.size();
    }
    std::string_view v = line.substr(pos, end - pos);
    pos = end;
    switch (e.field) {
    case Field::Host: rec->host = text(v); break;
    case Field::User: rec->user = text(v); break;
    case Field::Time:
      if (!parseApacheTime(v, &rec->time, &rec->offset)) return ParseError::Time;
      break;
    case Field::Request: requestLine = text(v); haveRequestLine = true; break;
    case Field::Method: method = text(v); break;
    case Field::Path: path = text(v); break;
    case Field::Query: rec->query = text(v); rec->hasQueryField = true; break;
    case Field::Protocol: protocol = text(v); break;
    case Field::Status:
      // A status of "-" fails the line here, whereas a "-" for the bytes counts as 0.
      if (!smallNumber(v, &rec->status)) return ParseError::Status;
      break;
    case Field::Referer: rec->referer = text(v); break;
    case Field::Agent: rec->agent = text(v); break;
    case Field::Vhost: rec->vhost = text(v); break;
    case Field::Bytes: rec->bytes = byteCount(v); break;
    case Field::Port: rec->port = v; break;
    default: break;
    }
  }
  // The combined formats end in a literal quote, so fields added after it are passed over here and
  // not in the loop.
  if (pos != line.size()) {
    // Blanks after the last field are tolerated; so is anything after a
    // blank in a named format.
    if (trailing_ && line[pos] == ' ') pos = line.size();
    for (size_t i = pos; i < line.size(); i++)
      if (line[i] != ' ' && line[i] != '\t') return ParseError::Format;
  }
  if (haveRequestLine) {
    std::string_view m, t, p;
    // A request logged as "-" has no blank and so is reported as a bad request line.
    if (!splitRequestLine(requestLine, &m, &t, &p)) return ParseError::Request;
    rec->method = m;
    rec->target = t;
    rec->protocol = p;
  }
  // Separate fields take precedence over the parts of the request line.
  if (!method.empty()) rec->method = method;
  if (!protocol.empty()) rec->protocol = protocol;
  if (!path.empty()) {
    rec->target = path;
    if (!rec->hasQueryField) {
      // %U without %q: the query is not in the log.
      rec->hasQueryField = true;
      rec->query = std::string_view();
    }
  } else if (rec->hasQueryField && haveRequestLine) {
    // %r holds the query already; %q adds nothing.
    rec->hasQueryField = false;
  }
  if (rec->target.empty()) return ParseError::Request;
  return ParseError::None;
}

// time.millis elapsed client code/status bytes method URL ident
// hierarchy/peer type, separated by runs of blanks.
ParseError LineParser::parseSquid(std::string_view line, LogRecord *rec) const {
  // Fields past the tenth are not looked at, and seven are enough, the seventh being the URL.
  std::string_view f[10];
  size_t n = 0, pos = 0;
  while (n < 10) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) pos++;
    if (pos >= line.size()) break;
    size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') end++;
    f[n++] = line.substr(pos, end - pos);
    pos = end;
  }
  if (n < 7) return ParseError::Format;
  // The time: seconds since the epoch with an optional fraction.
  std::string_view ts = f[0];
  size_t dot = ts.find('.');
  std::string_view whole = ts.substr(0, dot);
  // Twelve digits can't overflow secs.
  if (whole.empty() || whole.size() > 12) return ParseError::Time;
  int64_t secs = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return ParseError::Time;
    secs = secs * 10 + (c - '0');
  }
  // The fraction must be digits but is then dropped, not rounded: 1000.999 counts as 1000.
  if (dot != std::string_view::npos)
    for (char c : ts.substr(dot + 1))
      if (c < '0' || c > '9') return ParseError::Time;
  rec->time = secs;
  rec->host = f[2];
  // The field joins a result code and the status, so TCP_MISS/200 gives 200.
  size_t slash = f[3].find('/');
  if (slash == std::string_view::npos) return ParseError::Status;
  if (!smallNumber(f[3].substr(slash + 1), &rec->status)) return ParseError::Status;
  rec->bytes = byteCount(f[4]);
  rec->method = f[5];
  rec->target = f[6];
  if (n > 7) rec->user = f[7];
  return ParseError::None;
}

} // namespace imp
