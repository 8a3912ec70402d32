// format.cpp - see format.h.
#include "format.h"

#include <cstdio>
#include <cstring>

namespace urlsql {

namespace {

// The length of the well-formed UTF-8 character at text[i], or 0 when the
// byte there begins none (overlong forms and surrogates included).
size_t utf8Length(const std::string &text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF, so they count
  // as no beginning, like stray continuation bytes.
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
           : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // A character cut off by the end of the text is refused here, which also keeps the reads below
  // within the text.
  if (n == 0 || i + n > text.size()) return 0;
  unsigned char d = static_cast<unsigned char>(text[i + 1]);
  // After these four first bytes the second has a narrower range: E0 and F0 would otherwise allow
  // overlong forms, ED surrogates, and F4 values above U+10FFFF.
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) ||
      (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
    return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// text as a terminal may show it: controls and bytes of no UTF-8 as \xHH,
// line end, tab and carriage return as \n, \t and \r when named, and the
// characters of keep as they are.
std::string escaped(const std::string &text, bool named, const char *keep) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = utf8Length(text, i);
    // The C1 controls U+0080 to U+009F are well-formed UTF-8, written C2 80 to C2 9F, so they need
    // a test of their own.
    bool control = c < 0x20 || c == 0x7f ||
                   (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (n != 0 && !control) {
      out.append(text, i, n);
      // The test for zero comes first because strchr also finds the terminating zero of keep,
      // which would let a zero byte through.
      i += n;
    } else if (c != 0 && std::strchr(keep, c) != nullptr) {
      out += static_cast<char>(c);
      ++i;
    } else if (named && (c == '\n' || c == '\t' || c == '\r')) {
      out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
      ++i;
    } else {
      // A malformed sequence gives up one byte at a time, so the next byte is judged afresh: E2
      // followed by "A" becomes \xE2 and a plain A. A C1 control has both its bytes written out.
      for (size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i + k]));
        out += hex;
      }
      i += n == 0 ? 1 : n;
    }
  }
  return out;
}

// A value as one line of a table.
std::string cell(const Value &value) {
  if (!value) return "NULL";
  return escaped(*value, true, "");
}

// Pads by terminal columns, not bytes, so accented letters don't shift a column. A text already
// wider than width is returned whole.
std::string padded(const std::string &text, size_t width, bool right) {
  size_t w = displayWidth(text);
  std::string fill(w < width ? width - w : 0, ' ');
  return right ? fill + text : text + fill;
}

std::string csvField(const Value &value) {
  if (!value) return "";
  const std::string &v = *value;
  // An empty text fails the first test and goes on to be quoted, which keeps it apart from NULL.
  if (!v.empty() && v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    // A quote inside the value is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string tsvField(const Value &value) {
  if (!value) return "\\N";
  std::string out;
  for (char c : *value) {
    switch (c) {
      // Doubling the backslash keeps a stored text of \N apart from NULL: it comes out as \\N.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

template <typename Field>
std::string delimited(const Table &table, char separator, Field field) {
  std::string out;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i) out += separator;
    // Column names go through the same field function as values, so a separator inside a name is
    // quoted or escaped as well.
    out += field(Value(table.columns[i].name));
  }
  out += '\n';
  for (const std::vector<Value> &row : table.rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += separator;
      out += field(row[i]);
    }
    out += '\n';
  }
  return out;
}

}  // namespace

size_t displayWidth(const std::string &text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;  // continuation bytes take no column
  return n;
}

std::string formatAligned(const Table &table) {
  const size_t n = table.columns.size();
  std::vector<size_t> width(n);
  std::vector<std::vector<std::string>> cells;
  for (size_t i = 0; i < n; ++i) width[i] = displayWidth(cell(table.columns[i].name));
  for (const std::vector<Value> &row : table.rows) {
    std::vector<std::string> line;
    for (size_t i = 0; i < n; ++i) {
      // A row shorter than the header is filled up with NULL, and values beyond the last column
      // are left out, so texts[i] exists for every column when the lines are joined.
      line.push_back(cell(i < row.size() ? row[i] : Value()));
      // Widths are taken from the escaped text, as that is what gets printed: a tab counts as the
      // two characters of \t.
      if (displayWidth(line.back()) > width[i]) width[i] = displayWidth(line.back());
    }
    cells.push_back(std::move(line));
  }

  // " a | b " with the blanks at the line end dropped.
  auto joined = [&](const std::vector<std::string> &texts, bool header) {
    std::string line;
    for (size_t i = 0; i < n; ++i) {
      line += i ? " | " : " ";
      // The header stays flush left even above a column of numbers.
      line += padded(texts[i], width[i], !header && table.columns[i].alignRight);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
  };

  std::vector<std::string> names;
  for (const Column &c : table.columns) names.push_back(cell(c.name));
  std::string out = joined(names, true);
  for (size_t i = 0; i < n; ++i) {
    out += i ? "+" : "";
    // The extra 2 covers the blanks on both sides of an entry, so each "+" stands under a "|".
    out += std::string(width[i] + 2, '-');
  }
  out += "\n";
  for (const std::vector<std::string> &line : cells) out += joined(line, false);
  return out;
}

std::string terminalSafe(const std::string &text, const char *keep) {
  // With named false a line end not in keep is written \x0A, not \n.
  return escaped(text, false, keep);
}

std::string formatCsv(const Table &table) {
  return delimited(table, ',', csvField);
}

std::string formatTsv(const Table &table) {
  return delimited(table, '\t', tsvField);
}

std::string format(Format f, const Table &table) {
  switch (f) {
    case Format::Csv: return formatCsv(table);
    case Format::Tsv: return formatTsv(table);
    case Format::Aligned: break;
  }
  return formatAligned(table);
}

std::string elapsedText(double ms) {
  char buf[64];
  // Below a second 0.4 gives "(0.4 ms)"; from there on 1520 gives "(1.52 s)".
  if (ms < 1000)
    snprintf(buf, sizeof buf, "(%.1f ms)", ms);
  else
    snprintf(buf, sizeof buf, "(%.2f s)", ms / 1000);
  return buf;
}

std::string rowCountLine(long rows, double ms) {
  return std::to_string(rows) + (rows == 1 ? " row " : " rows ") + elapsedText(ms);
}

}  // namespace urlsql
