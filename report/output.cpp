// output.cpp - see output.h.
#include "output.h"

#include <inttypes.h>

#include <algorithm>

namespace report {

namespace {

// The length of the UTF-8 character at s[i], or 0 when the bytes there are
// none (a stray continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF, or cut short).
size_t utf8Length(std::string_view s, size_t i) {
  // Needs i < s.size(). The lead byte gives the length and the first bits, and each further byte
  // adds six: E2 82 AC gives 0x2, then 0x82, then 0x20AC, and the result is 3.
  unsigned char c = (unsigned char)s[i];
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // The ranges leave out lead bytes that can't start a valid character: C0 and C1 would be
  // overlong, and F5 and up lie beyond the last code point. This is why the final check has no
  // case for n == 2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Has to come before the loop, which reads n - 1 bytes further without looking at the size
  // again.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    unsigned char b = (unsigned char)s[i + k];
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  // Refuses what has the right shape but a wrong value: E0 9F BF decodes to 0x7FF, which fits in
  // two bytes, and ED A0 80 to the surrogate 0xD800.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD
const char kEllipsis[] = "\xE2\x80\xA6";    // U+2026

std::string number(int64_t n) { return std::to_string(n); }

// Counts columns, not bytes, so a URL with characters beyond ASCII still lines up. Text that is
// too wide comes back whole; the comparison also keeps the unsigned subtraction from wrapping.
std::string padLeft(const std::string &s, size_t width) {
  size_t w = displayWidth(s);
  return w < width ? std::string(width - w, ' ') + s : s;
}

std::string padRight(const std::string &s, size_t width) {
  size_t w = displayWidth(s);
  return w < width ? s + std::string(width - w, ' ') : s;
}

// ---- the aligned table ----

bool writeText(Sink &out, const Heading &h, const std::vector<Entry> &rows,
               int width) {
  // The title goes through tableCell because it holds the pattern and the database name, which may
  // contain control characters just as a URL may.
  out << tableCell(titleOf(h)) << "\n"
      << "Visits in all: " << number(h.total) << "\n";
  if (rows.empty()) {
    out << "No visits.\n";
    return !out.failed();
  }
  const std::string kRank = "rank", kVisits = "visits", kShare = "share",
                    kUrl = "URL", kLast = "last visit";
  // The last rank is the number of rows, so its digits are the most any rank needs.
  size_t wRank = std::max(kRank.size(), number((int64_t)rows.size()).size());
  size_t wVisits = kVisits.size(), wShare = std::string("100.00%").size(),
         wUrl = kUrl.size(), wLast = kLast.size();
  // A first pass over all rows finds the widths before a line is written. It measures the escaped
  // text, since a control character that becomes \x1B takes four columns.
  for (const Entry &e : rows) {
    wVisits = std::max(wVisits, number(e.visits).size());
    wUrl = std::max(wUrl, displayWidth(tableCell(e.url)));
    if (e.last) wLast = std::max(wLast, displayWidth(tableCell(e.last)));
  }
  // On a terminal the URLs take what the other columns leave of a line.
  if (width > 0) {
    // The 4 * 2 are the gaps of two blanks between the five columns. With widths 4, 6, 7 and 19
    // the others take 44, so a terminal of 80 leaves 36 for the URL. Below 20 columns the URL
    // isn't squeezed further and lines may wrap; comparing with others + 20 first also keeps the
    // subtraction from going below zero.
    size_t others = wRank + wVisits + wShare + wLast + 4 * 2;
    size_t room = (size_t)width > others + 20 ? (size_t)width - others : 20;
    wUrl = std::min(wUrl, room);
  }
  // The last column isn't padded, and blanks at the end are removed, so a row without a last visit
  // ends right after its URL.
  auto line = [&](const std::string &rank, const std::string &visits,
                  const std::string &share, const std::string &url,
                  const std::string &last) {
    std::string l = padLeft(rank, wRank) + "  " + padLeft(visits, wVisits) + "  " +
                    padLeft(share, wShare) + "  " + padRight(url, wUrl) + "  " + last;
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out << l << "\n";
  };
  line(kRank, kVisits, kShare, kUrl, kLast);
  for (size_t i = 0; i < rows.size() && !out.failed(); i++) {
    const Entry &e = rows[i];
    // Escaped first and shortened afterwards, because the width limit is for what is shown, and
    // escaping can make a URL longer.
    std::string url = tableCell(e.url);
    if (width > 0) url = shortenMiddle(url, wUrl);
    line(number((int64_t)i + 1), number(e.visits), sharePercent(e.visits, h.total) + "%",
         url, e.last ? tableCell(e.last) : "");
  }
  return !out.failed();
}

// ---- CSV ----

bool writeCsv(Sink &out, const Heading &h, const std::vector<Entry> &rows) {
  // Lines end in CR LF, as RFC 4180 has it, and the header line is written even when there are no
  // rows.
  out << "rank,visits,share,url,last_visit\r\n";
  for (size_t i = 0; i < rows.size() && !out.failed(); i++) {
    const Entry &e = rows[i];
    // The share has no percent sign here, so that it reads as a number. An unknown last visit is a
    // bare empty field, while a known but empty text would become "" through csvField.
    out << number((int64_t)i + 1) << "," << number(e.visits) << ","
        << sharePercent(e.visits, h.total) << "," << csvField(e.url) << ","
        << (e.last ? csvField(e.last) : "") << "\r\n";
  }
  return !out.failed();
}

// ---- JSON ----

std::string jsonOrNull(bool have, const std::string &text) {
  // Keeps "not given" apart from "given but empty": the first is null, the second an empty string.
  return have ? jsonString(text) : "null";
}

bool writeJson(Sink &out, const Heading &h, const std::vector<Entry> &rows) {
  std::string generated = isoTime(h.generated);
  // An open end of the range, and a top of 0, which means every URL, are written as null.
  out << "{\"query\": {\"database\": " << jsonString(h.database)
      << ", \"since\": " << jsonOrNull(h.ranged && !h.since.empty(), h.since)
      << ", \"until\": " << jsonOrNull(h.ranged && !h.until.empty(), h.until)
      << ", \"top\": " << (h.top > 0 ? number(h.top) : "null")
      << ", \"match\": " << jsonOrNull(h.matched, h.pattern) << "},\n"
      << " \"total_visits\": " << number(h.total) << ",\n"
      << " \"generated\": " << jsonString(generated) << ",\n"
      << " \"rows\": [";
  for (size_t i = 0; i < rows.size() && !out.failed(); i++) {
    const Entry &e = rows[i];
    // The comma goes before each row but the first, so none is left hanging after the last. The
    // share goes in without quotes: sharePercent puts at least one digit before the point, which
    // makes it a valid JSON number.
    out << (i ? ",\n  " : "\n  ") << "{\"rank\": " << number((int64_t)i + 1)
        << ", \"url\": " << jsonString(e.url) << ", \"visits\": " << number(e.visits)
        << ", \"share\": " << sharePercent(e.visits, h.total)
        << ", \"last_visit\": " << (e.last ? jsonString(e.last) : "null") << "}";
  }
  out << (rows.empty() ? "]}\n" : "\n ]}\n");
  return !out.failed();
}

// ---- HTML ----

const char kStyle[] =
    ":root{color-scheme:light}\n"
    "body{font:15px/1.45 system-ui,-apple-system,\"Segoe UI\",Roboto,\"DejaVu Sans\","
    "sans-serif;color:#1d2330;background:#fff;max-width:60rem;margin:1.5rem auto;"
    "padding:0 1rem}\n"
    "header h1{font-size:1.5rem;margin:0 0 .3rem}\n"
    "header p{margin:0;color:#4a5263}\n"
    ".chart{display:block;width:100%;margin:1.25rem 0 1.5rem}\n"
    ".chart text{font-size:13px}\n"
    ".chart .label{fill:#1d2330}\n"
    ".chart .narrow{display:none}\n"
    ".chart .value{fill:#4a5263;font-variant-numeric:tabular-nums}\n"
    ".chart .track{fill:#eef1f6}\n"
    ".chart .fill{fill:#3b6ea5}\n"
    "table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}\n"
    "th,td{padding:.3rem .5rem;border-bottom:1px solid #dde2ea;text-align:left;"
    "vertical-align:top}\n"
    "th{border-bottom-width:2px}\n"
    ".n{text-align:right;white-space:nowrap}\n"
    "td.url{word-break:break-all}\n"
    "td.last{white-space:nowrap}\n"
    "@media (max-width:40rem){body{font-size:14px;margin:.75rem auto;padding:0 .5rem}"
    "header h1{font-size:1.2rem}.chart text{font-size:11px}th,td{padding:.25rem .3rem}"
    ".last{display:none}.chart .wide{display:none}.chart .narrow{display:inline}}\n"
    "@media print{body{max-width:none;margin:0;padding:0;font-size:10pt;color:#000}"
    "header p{color:#000}*{-webkit-print-color-adjust:exact;print-color-adjust:exact}"
    ".chart{break-inside:avoid}.chart .fill{fill:#333}.chart .track{fill:#e4e4e4}"
    "tr{break-inside:avoid}thead{display:table-header-group}}\n";

bool writeHtml(Sink &out, const Heading &h, const std::vector<Entry> &rows) {
  // pageStart leaves the header element open after the h1. The range and the time are added to it
  // here, and then it is closed.
  out << pageStart(titleOf(h), kStyle) << "<p class=\"range\">" << htmlText(rangeText(h)) << " &middot; "
      << number(h.total) << " visits in all</p>\n"
      << "<p class=\"made\">Report of " << htmlText(h.generated) << " UTC</p>\n"
      << "</header>\n<main>\n";
  // Has to return here: the chart below reads rows[0]. The page is closed in full on this path
  // too.
  if (rows.empty()) {
    out << "<p class=\"empty\">No visits.</p>\n</main>\n</body>\n</html>\n";
    return !out.failed();
  }

  // The chart: per URL a label, and beneath it a bar whose length is its
  // share of the most visited one's, with the visits at the right.
  size_t bars = std::min(rows.size(), kMaxBars);
  // The height of one bar's group: the label's baseline is at 14 and the bar runs from 20 to 34,
  // which leaves 8 before the next. The svg's height is this times the number of bars.
  const int kRow = 42;
  // The scale relies on the rows coming most visited first. At least 1, so that the division below
  // can't be by zero.
  int64_t most = std::max<int64_t>(rows[0].visits, 1);
  out << "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" "
         "height=\"" << number((int64_t)bars * kRow) << "\" role=\"img\" "
         "aria-label=\"Visits of the " << number((int64_t)bars)
      << " most visited URLs\">\n";
  for (size_t i = 0; i < bars && !out.failed(); i++) {
    const Entry &e = rows[i];
    char width[32];
    // A full bar is 80% of the chart, as wide as the track behind it, and the rest is for the
    // number. With 200 visits at most, a URL with 50 gets 80 * 50 / 200 = 20.000%.
    snprintf(width, sizeof width, "%.3f%%", 80.0 * (double)e.visits / (double)most);
    std::string y = number((int64_t)i * kRow);
    // Each bar carries both labels, and the stylesheet shows one of them by the screen's width.
    // The URL is shortened before it is escaped, since a cut afterwards could split a reference
    // such as &amp;. The title element keeps the whole URL.
    out << "<g class=\"bar\" transform=\"translate(0," << y << ")\">"
        << "<title>" << htmlText(e.url) << ": " << number(e.visits) << " visits</title>"
        << "<text class=\"label wide\" x=\"0\" y=\"14\">"
        << htmlText(shortenMiddle(e.url, kWideLabel)) << "</text>"
        << "<text class=\"label narrow\" x=\"0\" y=\"14\">"
        << htmlText(shortenMiddle(e.url, kNarrowLabel)) << "</text>"
        << "<rect class=\"track\" x=\"0\" y=\"20\" width=\"80%\" height=\"14\" rx=\"2\"/>"
        << "<rect class=\"fill\" x=\"0\" y=\"20\" width=\"" << width
        << "\" height=\"14\" rx=\"2\"/>"
        << "<text class=\"value\" x=\"100%\" y=\"32\" text-anchor=\"end\">"
        << number(e.visits) << "</text></g>\n";
  }
  out << "</svg>\n<table>\n<thead><tr><th class=\"n\">rank</th><th class=\"n\">visits"
         "</th><th class=\"n\">share</th><th>URL</th><th class=\"last\">last visit</th>"
         "</tr></thead>\n<tbody>\n";
  // The table has every row, also those beyond the last bar, with the URLs at full length.
  for (size_t i = 0; i < rows.size() && !out.failed(); i++) {
    const Entry &e = rows[i];
    out << "<tr><td class=\"n\">" << number((int64_t)i + 1) << "</td><td class=\"n\">"
        << number(e.visits) << "</td><td class=\"n\">" << sharePercent(e.visits, h.total)
        << "%</td><td class=\"url\">" << htmlText(e.url) << "</td><td class=\"last\">"
        << (e.last ? htmlText(e.last) : "") << "</td></tr>\n";
  }
  out << "</tbody>\n</table>\n</main>\n</body>\n</html>\n";
  return !out.failed();
}

} // namespace

Sink &Sink::operator<<(std::string_view text) {
  // Once a write has failed the later ones do nothing, so the output stops at the first error
  // instead of going on with a gap. Callers can chain their pieces and ask failed() afterwards.
  if (!failed_ && !text.empty() && fwrite(text.data(), 1, text.size(), f_) != text.size())
    failed_ = true;
  return *this;
}

std::string pageStart(const std::string &title, const char *style) {
  // The title is escaped in both places, but style goes in as it stands, so it has to be a fixed
  // stylesheet and not text from the data. The policy allows inline styles because the page's own
  // style element would otherwise be blocked.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         // Nothing but the page itself: no scripts, no requests.
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'\">\n"
         "<title>" + htmlText(title) + "</title>\n<style>\n" + style +
         "</style>\n</head>\n<body>\n<header>\n<h1>" + htmlText(title) + "</h1>\n";
}

std::string isoTime(const std::string &generated) {
  // Goes by the length alone: position 10 is the blank that becomes the T. Text of another length,
  // an empty one included, comes back unchanged.
  if (generated.size() != 19) return generated;
  return generated.substr(0, 10) + "T" + generated.substr(11) + "Z";
}

std::string rangeText(const Heading &h) {
  // A ranged heading needs at least one end: with both empty the result would be "from " and no
  // date. When both ends are the same day it is written once.
  if (!h.ranged) return "all time";
  if (h.until.empty()) return "from " + h.since;
  if (h.since.empty()) return "until " + h.until;
  if (h.since == h.until) return h.since;
  return h.since + " to " + h.until;
}

std::string sharePercent(int64_t visits, int64_t total) {
  // Catches a range without visits before the division by total.
  if (total <= 0) return "0.00";
  // In hundredths of a percent, rounded half up, in whole numbers while
  // they can't overflow.
  int64_t hundredths;
  // Counts in halves of a hundredth, then adds one and halves to round. For 2 visits of 3: 40000 /
  // 3 = 13333, plus 1, halved, is 6667, shown as 66.67. Counts too large to be multiplied by 20000
  // go through long double instead.
  if (visits >= 0 && visits <= INT64_MAX / 20000)
    hundredths = (visits * 20000 / total + 1) / 2;
  else
    hundredths = (int64_t)((long double)visits * 10000 / (long double)total + 0.5L);
  char buf[48];
  // The two digits after the point are padded with a zero, so 5 hundredths read 0.05 and not 0.5.
  snprintf(buf, sizeof buf, "%" PRId64 ".%02" PRId64, hundredths / 100, hundredths % 100);
  return buf;
}

std::string tableCell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = (unsigned char)text[i];
    size_t n = utf8Length(text, i);
    // The second byte is read only once n == 2 has shown that it exists. C2 80 to C2 9F are the C1
    // controls, valid UTF-8 that some terminals obey like an escape sequence.
    if (n == 0 || c < 0x20 || c == 0x7F || (n == 2 && c == 0xC2 &&
                                            (unsigned char)text[i + 1] < 0xA0)) {
      // A byte that is no UTF-8, or a control character (C0, DEL, C1).
      size_t width = n == 0 ? 1 : n;
      // Each byte is shown by itself: ESC becomes \x1B and U+0085 becomes \xC2\x85. For a byte
      // that is no UTF-8 the step is one, so a good character right behind it is still recognized.
      for (size_t k = 0; k < width; k++) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02X", (unsigned char)text[i + k]);
        out += hex;
      }
      i += width;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

size_t displayWidth(std::string_view text) {
  // Counts the bytes that aren't continuation bytes, which is one for each character as long as
  // the text is valid UTF-8, as tableCell's result is.
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

std::string shortenMiddle(const std::string &cell, size_t width) {
  if (displayWidth(cell) <= width) return cell;
  if (width == 0) return "";
  // Character boundaries, so that no UTF-8 character is cut.
  std::vector<size_t> starts;
  for (size_t i = 0; i < cell.size(); i++)
    if (((unsigned char)cell[i] & 0xC0) != 0x80) starts.push_back(i);
  // One column goes to the ellipsis and an odd one left over to the head: width 10 keeps 5
  // characters in front and 4 at the end. At width 1 both are 0 and the ellipsis stands alone.
  size_t keep = width - 1, tail = keep / 2, head = keep - tail;
  size_t headEnd = head < starts.size() ? starts[head] : cell.size();
  // With no tail the index would be starts.size(), one past the end, hence the separate case.
  // Otherwise it is in range, because a cell that gets here has more characters than width, and
  // tail is smaller than that.
  size_t tailStart = tail == 0 ? cell.size() : starts[starts.size() - tail];
  return cell.substr(0, headEnd) + kEllipsis + cell.substr(tailStart);
}

std::string htmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    unsigned char c = (unsigned char)text[i];
    size_t n = utf8Length(text, i);
    if (n == 0) {
      out += kReplacement;
      // One byte gives one U+FFFD and the scan goes on at the next, so a broken character doesn't
      // swallow the text behind it.
      i++;
      continue;
    }
    if (n == 1) {
      // Both kinds of quotes are replaced too, which lets the result stand in an attribute's value
      // as well as between tags.
      switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // A carriage return isn't among the exceptions, so it becomes U+FFFD as well.
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) out += kReplacement;
        else out += (char)c;
      }
    } else if (n == 2 && c == 0xC2 && (unsigned char)text[i + 1] < 0xA0) {
      out += kReplacement; // a C1 control character
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    unsigned char c = (unsigned char)text[i];
    size_t n = utf8Length(text, i);
    if (n == 0) {
      // Written as an escape in ASCII, where htmlText puts the character's own bytes.
      out += "\\ufffd";
      i++;
      continue;
    }
    if (n == 1) {
      switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out += (char)c;
        }
      }
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

std::string csvField(std::string_view text) {
  // An empty text takes the quoted path and comes out as "". Bytes that are no UTF-8 pass through
  // unchanged, unlike in JSON and HTML.
  if (!text.empty() && text.find_first_of(",\"\r\n") == std::string_view::npos)
    return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // Puts a second quote before each one, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string titleOf(const Heading &h) {
  // The number is the one asked for, even if fewer URLs were found. The result is not escaped:
  // writeText passes it through tableCell and pageStart through htmlText, and another user has to
  // do the like.
  std::string t = h.top > 0 ? "Top " + number(h.top) + " URLs" : "All URLs";
  if (h.matched) t += " matching " + h.pattern;
  return t + " by visits, " + rangeText(h) + ", " + h.database;
}

bool writeReport(FILE *out, Format format, const Heading &heading,
                 const std::vector<Entry> &rows, int width) {
  Sink sink(out);
  bool ok = false;
  switch (format) {
  case Format::Text: ok = writeText(sink, heading, rows, width); break;
  case Format::Csv: ok = writeCsv(sink, heading, rows); break;
  case Format::Json: ok = writeJson(sink, heading, rows); break;
  case Format::Html: ok = writeHtml(sink, heading, rows); break;
  }
  // stdio may still hold the end of the report, so a full disk can show up no sooner than at this
  // flush. After a failed write the flush is skipped and makes no second attempt, since the caller
  // looks at errno to tell a closed pipe from other errors.
  return ok && fflush(out) == 0 && !ferror(out);
}

} // namespace report
