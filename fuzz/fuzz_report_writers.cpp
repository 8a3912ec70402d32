// urlstat-report's writers, over URLs taken from the input: the CSV of a
// report parses back (RFC 4180) to its rows, URLs byte for byte; its JSON
// is strict UTF-8, and a URL that was UTF-8 reads back from it unchanged;
// and no URL puts a '<' of its own into the page.  The same of the panels'
// writers, whose rows' texts are taken from the input too.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fields.h"
#include "output.h"
#include "panelout.h"
#include "readers.h"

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

std::string writtenPanels(report::Format format, const report::Heading &h,
                          const std::vector<report::PanelData> &panels) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  if (!out) abort();
  if (!report::writePanels(out, format, h, panels, &panels[0], 0)) __builtin_trap();
  fclose(out);
  std::string text(buf, len);
  free(buf);
  return text;
}

// A panel of two text columns, the texts given, compared with a range
// before.
report::PanelData panelOf(const std::vector<std::string> &texts, const std::vector<int64_t> &n) {
  report::PanelData p;
  p.name = "daily";
  p.title = "Per day";
  p.textColumns = {"day", "site"};
  p.valueColumns = {"requests", "visits", "bytes", "visitors"};
  p.totals.assign(4, 0);
  p.compared = true;
  p.previousTotals.assign(4, 1);
  for (size_t k = 0; k < texts.size(); k++) {
    report::PanelRow r;
    r.texts = {texts[k], texts[k]};
    r.values = {n[k], n[k], n[k], n[k]};
    r.previous = {n[k] / 2, 0, 0, 0};
    p.rows.push_back(r);
  }
  return p;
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

  // Read back as another program would (the report tests' strict
  // readers: RFC 4180, and RFC 8259 in strict UTF-8).
  std::vector<std::vector<std::string>> records;
  std::string error;
  if (!readers::parseCsv(written(report::Format::Csv, h, rows), &records, &error))
    __builtin_trap();
  if (records.size() != rows.size() + 1) __builtin_trap();
  for (size_t k = 0; k < rows.size(); k++)
    if (records[k + 1].size() != 5 || records[k + 1][3] != urls[k]) __builtin_trap();

  readers::Json json;
  if (!readers::parseJson(written(report::Format::Json, h, rows), &json, &error))
    __builtin_trap();
  for (size_t k = 0; k < rows.size(); k++) {
    const std::string &url = json["rows"][k]["url"].text;
    if (strictUtf8(urls[k]) && url != urls[k]) __builtin_trap();
  }
  if (strictUtf8(h.pattern) && json["query"]["match"].text != h.pattern) __builtin_trap();

  // The page's markup is the same whatever the URLs hold.
  std::string page = written(report::Format::Html, h, rows);
  if (!strictUtf8(page)) __builtin_trap();
  if (count(page, '<') != count(written(report::Format::Html, plainHeading, plain), '<'))
    __builtin_trap();
  // The panels: CSV back to their texts, JSON strict, the page's markup
  // the same whatever the texts hold.
  std::vector<report::PanelData> panels = {panelOf(urls, visits)};
  if (!readers::parseCsv(writtenPanels(report::Format::Csv, h, panels), &records, &error))
    __builtin_trap();
  if (records.size() != urls.size() + 2) __builtin_trap();
  for (size_t k = 0; k < urls.size(); k++)
    if (records[k + 1].size() != 12 || records[k + 1][2] != urls[k] ||
        records[k + 1][3] != urls[k])
      __builtin_trap();
  if (!readers::parseJson(writtenPanels(report::Format::Json, h, panels), &json, &error))
    __builtin_trap();
  for (size_t k = 0; k < urls.size(); k++)
    if (strictUtf8(urls[k]) && json["panels"][0]["rows"][k]["site"].text != urls[k])
      __builtin_trap();
  std::vector<std::string> blank(urls.size(), "u");
  std::string panelPage = writtenPanels(report::Format::Html, h, panels);
  if (!strictUtf8(panelPage)) __builtin_trap();
  if (count(panelPage, '<') !=
      count(writtenPanels(report::Format::Html, h, {panelOf(blank, visits)}), '<'))
    __builtin_trap();
  writtenPanels(report::Format::Text, h, panels);

  urls.push_back(h.pattern);
  for (const std::string &url : urls) {
    std::string text = report::htmlText(url);
    if (text.find_first_of("<>\"'") != std::string::npos || !strictUtf8(text))
      __builtin_trap();
  }
  return 0;
}
