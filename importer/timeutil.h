// timeutil.h - calendar arithmetic for the importer, all in UTC and
// without the C library's time zone state: days since 1970-01-01, the
// text forms the url table keeps ("YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD"),
// and the times given to --since and --until.
#ifndef IMPORTER_TIMEUTIL_H
#define IMPORTER_TIMEUTIL_H

#include <stdint.h>

#include <string>
#include <string_view>

namespace imp {

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar (negative before it).  month 1..12, day 1..31.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
// The inverse of daysFromCivil.
void civilFromDays(int64_t days, int64_t *year, unsigned *month,
                   unsigned *day);

// Seconds since the epoch, UTC.
using Epoch = int64_t;

// "YYYY-MM-DD HH:MM:SS" of t, UTC.
std::string formatDateTime(Epoch t);
// "YYYY-MM-DD" of day (days since the epoch).
std::string formatDay(int64_t day);
// The day t falls on.
inline int64_t dayOf(Epoch t) { return t >= 0 ? t / 86400 : (t - 86399) / 86400; }

// Reads "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" (a 'T'
// may stand for the blank), UTC.  *dateOnly tells whether the time of day
// was left out.  False for anything else or an impossible date.
bool parseDateTime(std::string_view text, Epoch *t, bool *dateOnly);

// Month number 1..12 of an English three-letter abbreviation ("Jan"),
// compared without regard to case; 0 when it is none.
unsigned monthOfAbbrev(const char *p);

} // namespace imp

#endif // IMPORTER_TIMEUTIL_H
