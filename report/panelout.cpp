// panelout.cpp - see panelout.h.
#include "panelout.h"

#include <algorithm>

#include "calendar.h"

namespace report {

namespace {

// Turns computed panels into one output: aligned text, CSV, JSON or an HTML page. writePanels
// wraps the FILE in a Sink, hands it to the writer of the chosen format, and that writer walks the
// panels in order, writing each one's rows and then its totals. The column lists of a PanelData
// fix the shape of its table: short rows are filled up to them, and comparison columns appear only
// when compared is set. Texts pass through the escaping helper of their format, and percentages
// come from changeText in both text and HTML. A failed write is remembered by the Sink and
// reported at the end as false.
std::string number(int64_t n) { return std::to_string(n); }

// Pads by displayWidth, not by bytes, so that names with multibyte characters still line up. left
// puts the blanks in front, which right-aligns numbers. A text already at or over width comes back
// whole, since cutting is left to the caller.
std::string padTo(const std::string &s, size_t width, bool left) {
  size_t w = displayWidth(s);
  if (w >= width) return s;
  return left ? std::string(width - w, ' ') + s : s + std::string(width - w, ' ');
}

// A column name as a CSV or JSON name: blanks as underscores.
std::string fieldName(const std::string &column) {
  // "last visit" becomes "last_visit" and "not found" becomes "not_found"; other characters stay,
  // so CSV callers still pass the result through csvField and JSON callers through jsonString.
  std::string out = column;
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

// Fills just the range of a temporary Heading so that rangeText words the previous range the same
// way as the report's own. previousPeriod has a meaning only when p.compared is set, which both
// callers test first.
std::string previousText(const PanelData &p) {
  Heading h;
  h.ranged = true;
  h.since = urlstat::formatDay(p.previousPeriod.first);
  h.until = urlstat::formatDay(p.previousPeriod.last);
  return rangeText(h);
}

// ---- text ----

bool writeText(Sink &out, const Heading &h, const std::vector<PanelData> &panels, int width) {
  out << tableCell("Panels, " + rangeText(h) + ", " + h.database) << "\n";
  for (const PanelData &p : panels) {
    out << "\n" << tableCell(p.title) << "\n";
    if (p.compared) out << "compared with " << previousText(p) << "\n";
    if (!p.note.empty()) out << "note: " << tableCell(p.note) << "\n";
    // Header, rows and the totals as cells; then every column as wide as
    // its widest cell (the first text column shortened on a terminal).
    std::vector<std::vector<std::string>> lines;
    // The header's length is the number of columns for the whole table: widths is sized from it,
    // so a cell added to the rows below needs its heading here too.
    std::vector<std::string> header = p.textColumns;
    for (const std::string &c : p.valueColumns) header.push_back(c);
    if (p.compared) {
      header.push_back("previous");
      header.push_back("change");
    }
    lines.push_back(header);
    // Builds one line of cells for a row or for the totals. The two resize calls keep the columns
    // in step: surplus texts are dropped and missing ones left blank, so "total" in a panel with
    // two text columns is followed by an empty cell before its numbers.
    auto add = [&](const std::vector<std::string> &texts, const std::vector<int64_t> &values,
                   const std::vector<int64_t> &previous) {
      std::vector<std::string> cells;
      for (const std::string &t : texts) cells.push_back(tableCell(t));
      cells.resize(p.textColumns.size());
      for (int64_t v : values) cells.push_back(number(v));
      cells.resize(p.textColumns.size() + p.valueColumns.size());
      if (p.compared) {
        // Only the first value column is compared in text, so the order of valueColumns decides
        // which count gets the previous and change cells. A row without previous values counts as
        // 0 before.
        int64_t was = previous.empty() ? 0 : previous[0];
        cells.push_back(number(was));
        cells.push_back(changeText(values.empty() ? 0 : values[0], was));
      }
      lines.push_back(cells);
    };
    for (const PanelRow &r : p.rows) add(r.texts, r.values, r.previous);
    // The totals go in before the widths are measured, because a total is often the widest number
    // of its column.
    add({"total"}, p.totals, p.previousTotals);
    std::vector<size_t> widths(header.size(), 0);
    for (const auto &l : lines)
      for (size_t c = 0; c < l.size(); c++) widths[c] = std::max(widths[c], displayWidth(l[c]));
    // A width of 0 or less means no limit, and the first column then keeps its full length.
    if (width > 0 && !widths.empty()) {
      size_t others = 0;
      for (size_t c = 1; c < widths.size(); c++) others += widths[c] + 2;
      // The first column gets what the others leave, but at least 20. With width 80 and others 30
      // it may take 50; with width 45 it gets 20 and the line runs over. Comparing before
      // subtracting keeps the unsigned difference from wrapping.
      size_t room = (size_t)width > others + 20 ? (size_t)width - others : 20;
      widths[0] = std::min(widths[0], room);
    }
    for (size_t i = 0; i < lines.size() && !out.failed(); i++) {
      std::string line;
      for (size_t c = 0; c < lines[i].size(); c++) {
        std::string cell = lines[i][c];
        // Shortening comes before padding, as padTo would pass an overlong cell through and push
        // the rest of the line out of its columns.
        if (c == 0 && width > 0) cell = shortenMiddle(cell, widths[0]);
        // Every column after the texts is right-aligned, the previous and change columns included.
        bool numeric = c >= p.textColumns.size();
        if (c) line += "  ";
        line += padTo(cell, widths[c], numeric);
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << "\n";
    }
    if (p.rows.empty()) out << "(nothing in the range)\n";
  }
  return !out.failed();
}

// ---- CSV ----

bool writeCsv(Sink &out, const std::vector<PanelData> &panels) {
  bool first = true;
  for (const PanelData &p : panels) {
    // Panels have different columns, so each gets its own header line, with an empty line between
    // one panel and the next.
    if (!first) out << "\r\n";
    first = false;
    out << "panel,row";
    for (const std::string &c : p.textColumns) out << "," << csvField(fieldName(c));
    for (const std::string &c : p.valueColumns) out << "," << csvField(fieldName(c));
    // Unlike the text table, CSV gives the previous value of every value column and no percentage:
    // "not found" adds previous_not_found.
    if (p.compared)
      for (const std::string &c : p.valueColumns) out << "," << csvField("previous_" + fieldName(c));
    out << "\r\n";
    // Loops over the panel's columns rather than over the row's values, so each line has as many
    // fields as the header even when a row is short: missing texts are empty, missing numbers 0.
    auto line = [&](const char *kind, const std::vector<std::string> &texts,
                    const std::vector<int64_t> &values, const std::vector<int64_t> &previous) {
      // The name is written without csvField, so a panel's name must hold no comma, quote or line
      // break.
      out << p.name << "," << kind;
      for (size_t i = 0; i < p.textColumns.size(); i++)
        out << "," << (i < texts.size() ? csvField(texts[i]) : "");
      for (size_t i = 0; i < p.valueColumns.size(); i++)
        out << "," << (i < values.size() ? number(values[i]) : "0");
      if (p.compared)
        for (size_t i = 0; i < p.valueColumns.size(); i++)
          out << "," << (i < previous.size() ? number(previous[i]) : "0");
      out << "\r\n";
    };
    for (const PanelRow &r : p.rows) line("item", r.texts, r.values, r.previous);
    // Totals have no texts of their own. The word "total" in the row field tells them from items,
    // so a URL or browser that happens to be called "total" is not mistaken for them.
    line("total", {}, p.totals, p.previousTotals);
  }
  return !out.failed();
}

// ---- JSON ----

std::string jsonValues(const PanelData &p, const std::vector<int64_t> &v) {
  // One object with a member per value column. A short or empty vector gives zeros instead of
  // leaving members out, so rows without previous values keep the same shape.
  std::string s = "{";
  for (size_t i = 0; i < p.valueColumns.size(); i++)
    s += (i ? ", " : "") + jsonString(fieldName(p.valueColumns[i])) + ": " +
         number(i < v.size() ? v[i] : 0);
  return s + "}";
}

bool writeJson(Sink &out, const Heading &h, const std::vector<PanelData> &panels) {
  std::string generated = isoTime(h.generated);
  // Writes null for an absent text, so that a reader can tell "not given" from an empty string.
  auto orNull = [](bool have, const std::string &t) { return have ? jsonString(t) : "null"; };
  out << "{\"query\": {\"database\": " << jsonString(h.database)
      << ", \"since\": " << orNull(h.ranged && !h.since.empty(), h.since)
      << ", \"until\": " << orNull(h.ranged && !h.until.empty(), h.until) << "},\n"
      << " \"generated\": " << jsonString(generated) << ",\n \"panels\": [";
  // Stops between panels, and below between rows, once the sink has failed; the closing brackets
  // are then still sent but the result is false.
  for (size_t k = 0; k < panels.size() && !out.failed(); k++) {
    const PanelData &p = panels[k];
    out << (k ? ",\n  " : "\n  ") << "{\"panel\": " << jsonString(p.name)
        << ", \"title\": " << jsonString(p.title)
        << ", \"note\": " << orNull(!p.note.empty(), p.note) << ", \"columns\": [";
    // One counter runs through both loops, so the comma between the last text column and the first
    // value column comes out right even when there are no text columns. The row loop below uses n
    // in the same way.
    size_t c = 0;
    for (const std::string &t : p.textColumns) out << (c++ ? ", " : "") << jsonString(fieldName(t));
    for (const std::string &t : p.valueColumns) out << (c++ ? ", " : "") << jsonString(fieldName(t));
    out << "],\n   \"previous_range\": ";
    if (p.compared)
      out << "{\"since\": " << jsonString(urlstat::formatDay(p.previousPeriod.first))
          << ", \"until\": " << jsonString(urlstat::formatDay(p.previousPeriod.last)) << "}";
    else
      out << "null";
    out << ",\n   \"rows\": [";
    for (size_t r = 0; r < p.rows.size() && !out.failed(); r++) {
      const PanelRow &row = p.rows[r];
      out << (r ? ",\n    " : "\n    ") << "{";
      size_t n = 0;
      for (size_t i = 0; i < p.textColumns.size(); i++)
        out << (n++ ? ", " : "") << jsonString(fieldName(p.textColumns[i])) << ": "
            << jsonString(i < row.texts.size() ? row.texts[i] : "");
      for (size_t i = 0; i < p.valueColumns.size(); i++)
        out << (n++ ? ", " : "") << jsonString(fieldName(p.valueColumns[i])) << ": "
            << number(i < row.values.size() ? row.values[i] : 0);
      // A row has "previous" only when compared, whereas previous_range and previous_totals are
      // always present and null without a comparison.
      if (p.compared) out << ", \"previous\": " << jsonValues(p, row.previous);
      out << "}";
    }
    out << (p.rows.empty() ? "]" : "\n   ]") << ",\n   \"totals\": " << jsonValues(p, p.totals)
        << ", \"previous_totals\": " << (p.compared ? jsonValues(p, p.previousTotals) : "null")
        << "}";
  }
  out << (panels.empty() ? "]}\n" : "\n ]}\n");
  return !out.failed();
}

// ---- HTML ----

const char kStyle[] =
    ":root{color-scheme:light}\n"
    "body{font:15px/1.45 system-ui,-apple-system,\"Segoe UI\",Roboto,\"DejaVu Sans\","
    "sans-serif;color:#1d2330;background:#fff;max-width:64rem;margin:1.5rem auto;"
    "padding:0 1rem}\n"
    "header h1{font-size:1.5rem;margin:0 0 .3rem}\n"
    "header p,p.note{margin:0;color:#4a5263}\n"
    "section{margin:1.75rem 0}\n"
    "h2{font-size:1.15rem;margin:0 0 .4rem}\n"
    ".series{display:block;width:100%;height:auto;margin:.5rem 0}\n"
    ".series text{font-size:12px;fill:#4a5263}\n"
    ".series .grid{stroke:#dde2ea}\n"
    ".series .visits{fill:none;stroke:#3b6ea5;stroke-width:2}\n"
    ".series .visitors{fill:none;stroke:#c26a1b;stroke-width:2;stroke-dasharray:5 3}\n"
    ".key span{display:inline-block;margin-right:1rem}\n"
    ".key .visits::before,.key .visitors::before{content:\"\";display:inline-block;width:1.5rem;"
    "height:0;border-top:2px solid #3b6ea5;vertical-align:middle;margin-right:.3rem}\n"
    ".key .visitors::before{border-top:2px dashed #c26a1b}\n"
    "table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}\n"
    "th,td{padding:.3rem .5rem;border-bottom:1px solid #dde2ea;text-align:left;"
    "vertical-align:top}\n"
    "th{border-bottom-width:2px}\n"
    "tfoot td{font-weight:600;border-top:2px solid #dde2ea}\n"
    ".n{text-align:right;white-space:nowrap}\n"
    "td.t{word-break:break-all}\n"
    ".up{color:#1f7a3a}.down{color:#b3261e}\n"
    "@media (max-width:40rem){body{font-size:14px;padding:0 .5rem}th,td{padding:.25rem .3rem}"
    ".wide{display:none}}\n"
    "@media print{body{max-width:none;margin:0;padding:0;font-size:10pt;color:#000}"
    "section{break-inside:avoid}tr{break-inside:avoid}thead{display:table-header-group}"
    ".up,.down{color:#000}}\n";

// The change as a cell: an arrow up or down with the percentage.
std::string changeCell(int64_t now, int64_t previous) {
  // The arrow follows the counts and the words follow changeText, so a rise from 0 to 5 is an up
  // arrow with "new", and equal counts have no arrow.
  std::string text = changeText(now, previous);
  if (now > previous)
    return "<td class=\"n up\"><span aria-label=\"up\">&#9650;</span> " + htmlText(text) + "</td>";
  if (now < previous)
    return "<td class=\"n down\"><span aria-label=\"down\">&#9660;</span> " + htmlText(text) +
           "</td>";
  return "<td class=\"n\">" + htmlText(text) + "</td>";
}

// The site's visits and visitors per day as two lines over the range.
void writeSeries(Sink &out, const PanelData &daily) {
  // The visits and visitors columns of the daily panel.
  size_t visits = 1, visitors = 3;
  // Index 3 below needs four value columns. Rows are then indexed without a check, so each must
  // carry four values, as dailyPanel fills them. Reordering the daily panel's columns means
  // changing the two indexes above.
  if (daily.valueColumns.size() < 4) return;
  const int kWidth = 900, kHeight = 240, kLeft = 56, kBottom = 28, kTop = 10;
  // Starts at 1 so that a range of zeros does not divide by zero in y.
  int64_t most = 1;
  for (const PanelRow &r : daily.rows)
    most = std::max({most, r.values[visits], r.values[visitors]});
  size_t n = daily.rows.size();
  // Spreads the rows evenly from 56 to 892 by their index, not by their date, so a day without a
  // row leaves no gap. With 31 rows, row 15 lies at 56 + 15 * 836 / 30 = 474. A single row sits at
  // the left edge, avoiding a division by n - 1 = 0.
  auto x = [&](size_t i) {
    return kLeft + (n > 1 ? (double)i * (kWidth - kLeft - 8) / (double)(n - 1) : 0.0);
  };
  // SVG counts y downwards, hence the 1.0 minus: 0 lands at 10 + 202 = 212 and the largest value
  // at 10, with the space under 212 left for the dates.
  auto y = [&](int64_t v) {
    return kTop + (kHeight - kTop - kBottom) * (1.0 - (double)v / (double)most);
  };
  out << "<section class=\"chart\">\n<h2>Visits and visitors per day</h2>\n";
  // Must return before the code below, which takes the first and last row and computes n - 1.
  if (n == 0) {
    out << "<p class=\"note\">No days in the range.</p>\n</section>\n";
    return;
  }
  out << "<svg class=\"series\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 "
      << number(kWidth) << " " << number(kHeight) << "\" role=\"img\" aria-label=\"Visits and "
      << "unique visitors per day, " << htmlText(daily.rows.front().texts[0]) << " to "
      << htmlText(daily.rows.back().texts[0]) << "\">\n";
  char buf[64];
  for (int k = 0; k <= 4; k++) {
    // Whole-number division, and the line is drawn at the rounded value so that it agrees with its
    // label: a maximum of 10 gives 0, 2, 5, 7 and 10.
    int64_t v = most * k / 4;
    snprintf(buf, sizeof buf, "%.1f", y(v));
    out << "<line class=\"grid\" x1=\"" << number(kLeft) << "\" x2=\"" << number(kWidth)
        << "\" y1=\"" << buf << "\" y2=\"" << buf << "\"/><text x=\"" << number(kLeft - 6)
        << "\" y=\"" << buf << "\" text-anchor=\"end\" dy=\"4\">" << number(v) << "</text>\n";
  }
  // Both lines share the one scale of y, so they can be compared by height. The class names must
  // match those in kStyle, which give each its colour and the visitors their dashes.
  for (size_t column : {visits, visitors}) {
    out << "<polyline class=\"" << (column == visits ? "visits" : "visitors") << "\" points=\"";
    for (size_t i = 0; i < n; i++) {
      snprintf(buf, sizeof buf, "%s%.1f,%.1f", i ? " " : "", x(i), y(daily.rows[i].values[column]));
      out << buf;
    }
    out << "\"><title>" << (column == visits ? "visits" : "visitors") << "</title></polyline>\n";
  }
  snprintf(buf, sizeof buf, "%.1f", x(n - 1));
  out << "<text x=\"" << number(kLeft) << "\" y=\"" << number(kHeight - 8) << "\">"
      << htmlText(daily.rows.front().texts[0]) << "</text><text x=\"" << buf << "\" y=\""
      << number(kHeight - 8) << "\" text-anchor=\"end\">" << htmlText(daily.rows.back().texts[0])
      << "</text>\n</svg>\n<p class=\"key\"><span class=\"visits\">visits</span><span "
         "class=\"visitors\">unique visitors</span></p>\n</section>\n";
}

void writeTable(Sink &out, const PanelData &p) {
  out << "<section class=\"panel\" id=\"" << htmlText(p.name) << "\">\n<h2>" << htmlText(p.title)
      << "</h2>\n";
  if (p.compared)
    out << "<p class=\"note\">Change from " << htmlText(previousText(p)) << "</p>\n";
  if (!p.note.empty()) out << "<p class=\"note\">" << htmlText(p.note) << "</p>\n";
  out << "<table>\n<thead><tr>";
  for (const std::string &c : p.textColumns) out << "<th>" << htmlText(c) << "</th>";
  // Value columns after the first are marked wide, which kStyle hides on narrow screens; the first
  // value and its change stay. The body cells below must carry the same class on the same columns,
  // or headings and numbers would shift apart.
  for (size_t i = 0; i < p.valueColumns.size(); i++)
    out << "<th class=\"n" << (i ? " wide" : "") << "\">" << htmlText(p.valueColumns[i]) << "</th>";
  if (p.compared) out << "<th class=\"n\">change</th>";
  out << "</tr></thead>\n<tbody>\n";
  // Used for the body and the footer alike, so the totals always have the cells of the rows. The
  // change cell compares the first value column only, with a missing value taken as 0.
  auto row = [&](const std::vector<std::string> &texts, const std::vector<int64_t> &values,
                 const std::vector<int64_t> &previous) {
    out << "<tr>";
    for (size_t i = 0; i < p.textColumns.size(); i++)
      out << "<td class=\"t\">" << htmlText(i < texts.size() ? texts[i] : "") << "</td>";
    for (size_t i = 0; i < p.valueColumns.size(); i++)
      out << "<td class=\"n" << (i ? " wide" : "") << "\">"
          << number(i < values.size() ? values[i] : 0) << "</td>";
    if (p.compared)
      out << changeCell(values.empty() ? 0 : values[0], previous.empty() ? 0 : previous[0]);
    out << "</tr>\n";
  };
  for (const PanelRow &r : p.rows) row(r.texts, r.values, r.previous);
  // The message spans the whole table: a compared panel with two text columns and one value column
  // needs 2 + 1 + 1 = 4.
  if (p.rows.empty())
    out << "<tr><td colspan=\"" << number((int64_t)(p.textColumns.size() + p.valueColumns.size() +
                                                    (p.compared ? 1 : 0)))
        << "\">Nothing in the range.</td></tr>\n";
  out << "</tbody>\n<tfoot>";
  row({"total"}, p.totals, p.previousTotals);
  out << "</tfoot>\n</table>\n</section>\n";
}

bool writeHtml(Sink &out, const Heading &h, const std::vector<PanelData> &panels,
               const PanelData *daily) {
  std::string title = "Panels, " + rangeText(h) + ", " + h.database;
  out << pageStart(title, kStyle) << "<p class=\"made\">Report of " << htmlText(h.generated) << " UTC</p>\n"
      << "</header>\n<main>\n";
  // The chart is drawn from daily alone and does not depend on whether the daily panel is among
  // panels; with a null pointer the page has tables only.
  if (daily) writeSeries(out, *daily);
  for (const PanelData &p : panels) writeTable(out, p);
  out << "</main>\n</body>\n</html>\n";
  return !out.failed();
}

} // namespace

std::string changeText(int64_t now, int64_t previous) {
  // Nothing can be divided by a previous count of 0, so growth from it is told in a word, and 0 to
  // 0 stays blank.
  if (previous == 0) return now == 0 ? "" : "new";
  // Worked in floating point, as whole numbers would lose the fraction: 9 after 8 is 100 * 1 / 8 =
  // +12.5%.
  double change = 100.0 * (double)(now - previous) / (double)previous;
  char buf[32];
  snprintf(buf, sizeof buf, "%+.1f%%", change);
  // The + in the format signs zero as well, and small changes round to it: 9999 after 10000 is
  // -0.01, printed as "-0.0%". Both signed zeros become a plain "0.0%".
  if (std::string(buf) == "-0.0%" || std::string(buf) == "+0.0%") return "0.0%";
  return buf;
}

bool writePanels(FILE *out, Format format, const Heading &heading,
                 const std::vector<PanelData> &panels, const PanelData *daily, int width) {
  // The FILE stays the caller's: it is flushed below but not closed. width matters to the text
  // format only and daily to the page only, while CSV leaves the heading out.
  Sink sink(out);
  bool ok = false;
  switch (format) {
  case Format::Text: ok = writeText(sink, heading, panels, width); break;
  case Format::Csv: ok = writeCsv(sink, panels); break;
  case Format::Json: ok = writeJson(sink, heading, panels); break;
  case Format::Html: ok = writeHtml(sink, heading, panels, daily); break;
  }
  // stdio buffers, so a full disk may show only when the buffer is flushed; without fflush a
  // cut-off report could be returned as a success. ferror also catches an error set on the stream
  // earlier.
  return ok && fflush(out) == 0 && !ferror(out);
}

} // namespace report
