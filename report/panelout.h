// panelout.h - panels (panels.h) in each format: text and CSV a table per
// panel, JSON one object per panel, and a page with the site's visits and
// visitors per day as a time-series chart and each panel as a table with
// its change from the previous range.
//
// Every text of a panel (URLs, referrers, user agents' names) is written
// as the classic report writes URLs: escaped for the format, shortened on
// a terminal only.
#ifndef REPORT_PANELOUT_H
#define REPORT_PANELOUT_H

#include <stdio.h>

#include <string>
#include <vector>

#include "output.h"
#include "panels.h"

namespace report {

// Writes the panels to out under heading (its database, range and time;
// its top and match are not used).  daily, when given, is the chart's
// data (the daily panel) on the page.  False when writing failed.
bool writePanels(FILE *out, Format format, const Heading &heading,
                 const std::vector<PanelData> &panels, const PanelData *daily, int width);

// The change from previous to now in words: "+12.5%", "-3.0%", "0.0%",
// "new" (from nothing), "" (nothing either time).
std::string changeText(int64_t now, int64_t previous);

} // namespace report

#endif // REPORT_PANELOUT_H
