// format.cpp - see format.h.
#include "format.h"

#include <cstdio>

namespace urlsql {

namespace {

// A value as one line of a table.
std::string cell(const Value &value) {
  if (!value) return "NULL";
  std::string out;
  // The bytes are read as unsigned; as negative chars, those of UTF-8 characters would fall below
  // 0x20 and be escaped.
  for (unsigned char c : *value) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      // Always two digits: an escape byte, 27, becomes \x1B.
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string padded(const std::string &text, size_t width, bool right) {
  // Counts characters, not bytes, so that texts with accented letters line up too.
  size_t w = displayWidth(text);
  // The comparison keeps the unsigned subtraction from wrapping when the text is wider than the
  // column.
  std::string fill(w < width ? width - w : 0, ' ');
  return right ? fill + text : text + fill;
}

std::string csvField(const Value &value) {
  if (!value) return "";
  const std::string &v = *value;
  // An empty text fails the first test and falls through to the quotes, giving "" where NULL gives
  // nothing.
  if (!v.empty() && v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    // A quote inside the value is doubled: a"b is written "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Escaping the backslash itself keeps the text \N, written \\N, apart from NULL.
std::string tsvField(const Value &value) {
  if (!value) return "\\N";
  std::string out;
  for (char c : *value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Shared by CSV and TSV, which differ only in the separator and in how field writes a value.
// Column names go through field as well, so a comma in a name is quoted.
template <typename Field>
std::string delimited(const Table &table, char separator, Field field) {
  std::string out;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i) out += separator;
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

// Works in two passes, because a width is known only after every row has been seen. Cells are
// escaped in the first pass, so the widths measure what is really printed.
std::string formatAligned(const Table &table) {
  const size_t n = table.columns.size();
  std::vector<size_t> width(n);
  std::vector<std::vector<std::string>> cells;
  for (size_t i = 0; i < n; ++i) width[i] = displayWidth(table.columns[i].name);
  for (const std::vector<Value> &row : table.rows) {
    std::vector<std::string> line;
    for (size_t i = 0; i < n; ++i) {
      // A row shorter than the header is filled up with NULL; surplus values are ignored.
      line.push_back(cell(i < row.size() ? row[i] : Value()));
      if (displayWidth(line.back()) > width[i]) width[i] = displayWidth(line.back());
    }
    cells.push_back(std::move(line));
  }

  // " a | b " with the blanks at the line end dropped.
  auto joined = [&](const std::vector<std::string> &texts, bool header) {
    std::string line;
    for (size_t i = 0; i < n; ++i) {
      line += i ? " | " : " ";
      // Names stay flush left even above right-aligned numbers.
      line += padded(texts[i], width[i], !header && table.columns[i].alignRight);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
  };

  std::vector<std::string> names;
  for (const Column &c : table.columns) names.push_back(c.name);
  std::string out = joined(names, true);
  for (size_t i = 0; i < n; ++i) {
    out += i ? "+" : "";
    // The two extra dashes cover the blanks around the text. With a first column 3 wide, 5 dashes
    // put the '+' right under the '|'.
    out += std::string(width[i] + 2, '-');
  }
  out += "\n";
  for (const std::vector<std::string> &line : cells) out += joined(line, false);
  return out;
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

// Below 1000 ms one decimal is shown, from there on seconds with two: 1520 gives "(1.52 s)".
std::string elapsedText(double ms) {
  char buf[64];
  if (ms < 1000)
    snprintf(buf, sizeof buf, "(%.1f ms)", ms);
  else
    snprintf(buf, sizeof buf, "(%.2f s)", ms / 1000);
  return buf;
}

// Only exactly 1 takes the singular; 0 gives "0 rows".
std::string rowCountLine(long rows, double ms) {
  return std::to_string(rows) + (rows == 1 ? " row " : " rows ") + elapsedText(ms);
}

}  // namespace urlsql
