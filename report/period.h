// period.h - the days a report covers: the forms --since, --until,
// --during and --last take, read against the day taken as today.
//
// Days are counted from 1970-01-01 (UTC, the proleptic Gregorian
// calendar), as the per-day counts of urlstat-import are.  Every form
// names a period of whole days:
//
//   YYYY-MM-DD            that day
//   YYYY-MM               that month
//   YYYY                  that year
//   january .. december   the latest such month that has begun by today
//   (or jan .. dec)       (today's own month when it is that month)
//   today, yesterday      that day
//
// --since takes the first day of its period, --until the last, --during
// both.  --last N takes the N days that end today, Nd the same, Nw the N
// weeks (7 N days) that end today.  Words are compared without regard to
// letter case.
//
// Pure code: no I/O, no clock (the caller passes today).  The calendar
// itself, and --today's YYYY-MM-DD, are calendar.h's.
#ifndef REPORT_PERIOD_H
#define REPORT_PERIOD_H

#include <stdint.h>

#include <string>

#include "calendar.h"

namespace report {

// An inclusive run of days.
struct Period {
  int64_t first = 0, last = 0;
};

// Reads one of the forms above; false with the reason in *error
// ("'2026-02-30' is no day of the calendar").
bool parsePeriod(const std::string &text, int64_t today, Period *out,
                 std::string *error);
// Reads the value of --last: N, Nd or Nw with N from 1 to 36600 days.
bool parseLast(const std::string &text, int64_t today, Period *out,
               std::string *error);
} // namespace report

#endif // REPORT_PERIOD_H
