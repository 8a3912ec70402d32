// calendar.h - the calendar of the url tables: days counted from
// 1970-01-01 in the proleptic Gregorian calendar, times in seconds since
// the epoch, all in UTC and without the C library's time zone state; and
// the text forms the tables keep ("YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD").
// Pure code: no I/O, no clock.
#ifndef URLSTAT_CALENDAR_H
#define URLSTAT_CALENDAR_H

#include <stdint.h>

#include <string>
#include <string_view>

namespace urlstat {

// Seconds since the epoch, UTC.
using Epoch = int64_t;

// Days from 1970-01-01 to the given date (negative before it).  month
// 1..12, day 1..31.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
// The inverse of daysFromCivil.
void civilFromDays(int64_t days, int64_t *year, unsigned *month, unsigned *day);
// 28 to 31.
unsigned daysInMonth(int64_t year, unsigned month);
// The day t falls on.
inline int64_t dayOf(Epoch t) { return t >= 0 ? t / 86400 : (t - 86399) / 86400; }
// The first day of the month day falls in, and the last.
int64_t monthStart(int64_t day);
int64_t monthEnd(int64_t day);

// "YYYY-MM-DD HH:MM:SS" of t.
std::string formatDateTime(Epoch t);
// "YYYY-MM-DD" of day.
std::string formatDay(int64_t day);

// Reads "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" (a 'T' may
// stand for the blank).  *dateOnly tells whether the time of day was left
// out.  False for anything else or an impossible date.
bool parseDateTime(std::string_view text, Epoch *t, bool *dateOnly);
// Reads "YYYY-MM-DD" alone, of a year from 1 on.
bool parseDay(std::string_view text, int64_t *day);

} // namespace urlstat

#endif // URLSTAT_CALENDAR_H
