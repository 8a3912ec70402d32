// urlstat-report's writers, over URLs taken from the input: the CSV of a
// report parses back (RFC 4180) to its rows, URLs byte for byte; its JSON
// is strict UTF-8, and a URL that was UTF-8 reads back from it unchanged;
// and no URL puts a '<' of its own into the page.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fields.h"
#include "output.h"

namespace {

std::string written(report::Format format, const report::Heading &h,
                    const std::vector<report::Entry> &rows) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  if (!out) abort();
  if (!report::writeReport(out, format, h, rows, 0)) __builtin_trap();
  fclose(out);
  std::string text(buf, len);
  free(buf);
  return text;
}

// RFC 4180 records of text (CRLF or LF ends); false when it is not CSV.
bool parseCsv(const std::string &text, std::vector<std::vector<std::string>> *records) {
  std::vector<std::string> record;
  std::string field;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (i++;; i++) {
        if (i >= text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i++;
          } else {
            i++;
            break;
          }
        } else {
          field += text[i];
        }
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (text[i] == '"') return false;
        field += text[i++];
      }
    }
    record.push_back(field);
    field.clear();
    if (i < text.size() && text[i] == ',') {
      i++;
      continue;
    }
    if (text.compare(i, 2, "\r\n") == 0)
      i += 2;
    else if (i < text.size() && text[i] == '\n')
      i++;
    else if (i < text.size())
      return false;
    records->push_back(record);
    record.clear();
  }
  return true;
}

// Appends code point cp to out as UTF-8.
void appendUtf8(std::string *out, unsigned cp) {
  if (cp < 0x80) {
    *out += (char)cp;
  } else if (cp < 0x800) {
    *out += (char)(0xC0 | (cp >> 6));
    *out += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += (char)(0xE0 | (cp >> 12));
    *out += (char)(0x80 | ((cp >> 6) & 0x3F));
    *out += (char)(0x80 | (cp & 0x3F));
  } else {
    *out += (char)(0xF0 | (cp >> 18));
    *out += (char)(0x80 | ((cp >> 12) & 0x3F));
    *out += (char)(0x80 | ((cp >> 6) & 0x3F));
    *out += (char)(0x80 | (cp & 0x3F));
  }
}

// The JSON string that begins at text[*i] (its quote), decoded; false when
// it is not one by RFC 8259 (a raw control character, an unknown escape, a
// lone surrogate).
bool jsonStringAt(const std::string &text, size_t *i, std::string *out) {
  if (text[*i] != '"') return false;
  for (size_t k = *i + 1; k < text.size(); k++) {
    unsigned char c = (unsigned char)text[k];
    if (c == '"') {
      *i = k + 1;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      *out += (char)c;
      continue;
    }
    if (++k >= text.size()) return false;
    switch (text[k]) {
    case '"': case '\\': case '/': *out += text[k]; break;
    case 'b': *out += '\b'; break;
    case 'f': *out += '\f'; break;
    case 'n': *out += '\n'; break;
    case 'r': *out += '\r'; break;
    case 't': *out += '\t'; break;
    case 'u': {
      if (k + 4 >= text.size()) return false;
      unsigned cp = (unsigned)strtoul(text.substr(k + 1, 4).c_str(), nullptr, 16);
      k += 4;
      if (cp >= 0xD800 && cp <= 0xDFFF) return false; // the writer writes no pairs
      appendUtf8(out, cp);
      break;
    }
    default: return false;
    }
  }
  return false;
}

size_t count(const std::string &s, char c) {
  size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Fields f(data, size);
  std::vector<std::string> urls;
  std::vector<int64_t> visits;
  for (unsigned n = 1 + f.pick(8); n > 0; n--) {
    urls.push_back(f.text());
    visits.push_back((int64_t)f.pick(100000));
  }
  report::Heading h;
  h.database = "urlDB";
  h.generated = "2026-12-31 23:59:59";
  h.matched = true;
  h.pattern = f.text(); // --match, as the user typed it
  report::Heading plainHeading = h;
  plainHeading.pattern = "p";
  std::vector<report::Entry> rows, plain;
  for (size_t k = 0; k < urls.size(); k++) {
    rows.push_back({urls[k].c_str(), visits[k], nullptr});
    plain.push_back({"u", visits[k], nullptr});
    h.total += visits[k];
  }
  plainHeading.total = h.total;

  std::vector<std::vector<std::string>> records;
  if (!parseCsv(written(report::Format::Csv, h, rows), &records)) __builtin_trap();
  if (records.size() != rows.size() + 1) __builtin_trap();
  for (size_t k = 0; k < rows.size(); k++)
    if (records[k + 1].size() != 5 || records[k + 1][3] != urls[k]) __builtin_trap();

  std::string json = written(report::Format::Json, h, rows);
  if (!strictUtf8(json)) __builtin_trap();
  size_t at = 0;
  for (size_t k = 0; k < rows.size(); k++) {
    at = json.find("\"url\": ", at);
    if (at == std::string::npos) __builtin_trap();
    at += 7;
    std::string url;
    if (!jsonStringAt(json, &at, &url)) __builtin_trap();
    if (strictUtf8(urls[k]) && url != urls[k]) __builtin_trap();
  }

  // The page's markup is the same whatever the URLs hold.
  std::string page = written(report::Format::Html, h, rows);
  if (!strictUtf8(page)) __builtin_trap();
  if (count(page, '<') != count(written(report::Format::Html, plainHeading, plain), '<'))
    __builtin_trap();
  urls.push_back(h.pattern);
  for (const std::string &url : urls) {
    std::string text = report::htmlText(url);
    if (text.find_first_of("<>\"'") != std::string::npos || !strictUtf8(text))
      __builtin_trap();
  }
  return 0;
}
