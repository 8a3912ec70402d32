// period.cpp - see period.h.
#include "period.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

namespace report {

namespace {

// Turns the texts that name a period into inclusive runs of day counts, and day counts back into
// dates. The parsers check the shape of a text first, then its ranges, and only then convert
// through daysFromCivil; civilFromDays is its inverse and serves the month helpers and formatDay.
// A failed parse leaves the caller's result untouched. No state is kept between calls, and today
// comes in as an argument.
const char *const kMonths[] = {"january", "february", "march",     "april",
                               "may",     "june",     "july",      "august",
                               "september", "october", "november", "december"};

// The length test comes first, so callers may ask about positions past the end and get false.
bool allDigits(const std::string &s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; i++)
    if (!isdigit((unsigned char)s[i])) return false;
  return true;
}

// Needs digits that allDigits has accepted; there is no overflow check, and callers pass at most
// four.
unsigned number(const std::string &s, size_t from, size_t n) {
  unsigned v = 0;
  for (size_t i = from; i < from + n; i++) v = v * 10 + (unsigned)(s[i] - '0');
  return v;
}

unsigned daysInMonth(int64_t year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year, 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// 1..12 for a month's name or its first three letters, 0 for none.
unsigned monthByName(const std::string &w) {
  for (unsigned m = 0; m < 12; m++) {
    std::string name = kMonths[m];
    // The size test keeps other prefixes out: "jan" matches, "janu" does not.
    if (strcasecmp(w.c_str(), name.c_str()) == 0 ||
        (w.size() == 3 && strncasecmp(w.c_str(), name.c_str(), 3) == 0))
      return m + 1;
  }
  return 0;
}

} // namespace

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the year's end; January and February
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first: -1 gives era -1 and yoe
  // 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = (unsigned)(y - era * 400);
  // March is month 0 here, and -3 works through unsigned wraparound. January 1 gives (153 * 10 +
  // 2) / 5 = 306 days after March 1.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (int64_t)doe - 719468;
}

void civilFromDays(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = (unsigned)(z - era * 146097);
  // Leap days are taken out before dividing by 365. For doe 1460, the first leap day of an era,
  // 1459 / 365 gives year 3, where a plain division would give 4.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = (int64_t)yoe + era * 400 + (*m <= 2);
}

std::string formatDay(int64_t day) {
  int64_t y;
  unsigned m, d;
  civilFromDays(day, &y, &m, &d);
  char buf[32];
  // Zero padding makes the texts sort as dates for four-digit years, which the comparisons in
  // query.cpp's statements rely on.
  snprintf(buf, sizeof buf, "%04lld-%02u-%02u", (long long)y, m, d);
  return buf;
}

int64_t monthStart(int64_t day) {
  int64_t y;
  unsigned m, d;
  civilFromDays(day, &y, &m, &d);
  return daysFromCivil(y, m, 1);
}

int64_t monthEnd(int64_t day) {
  int64_t y;
  unsigned m, d;
  civilFromDays(day, &y, &m, &d);
  return daysFromCivil(y, m, daysInMonth(y, m));
}

bool parseDay(const std::string &t, int64_t *day) {
  if (t.size() != 10 || !allDigits(t, 0, 4) || t[4] != '-' || !allDigits(t, 5, 2) ||
      t[7] != '-' || !allDigits(t, 8, 2))
    return false;
  int64_t y = number(t, 0, 4);
  unsigned m = number(t, 5, 2), d = number(t, 8, 2);
  // The month is checked before daysInMonth uses it as an index.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return false;
  *day = daysFromCivil(y, m, d);
  return true;
}

bool parsePeriod(const std::string &text, int64_t today, Period *out,
                 std::string *error) {
  std::string t = text;
  // A text of this shape is settled here, so 2026-02-30 gets the calendar message and not the
  // general one.
  if (t.size() == 10 && t[4] == '-') {
    if (!parseDay(t, &out->first)) {
      *error = "'" + text + "' is no day of the calendar (YYYY-MM-DD)";
      return false;
    }
    out->last = out->first;
    return true;
  }
  if (t.size() == 7 && allDigits(t, 0, 4) && t[4] == '-' && allDigits(t, 5, 2)) {
    int64_t y = number(t, 0, 4);
    unsigned m = number(t, 5, 2);
    if (y < 1 || m < 1 || m > 12) {
      *error = "'" + text + "' is no month (YYYY-MM)";
      return false;
    }
    out->first = daysFromCivil(y, m, 1);
    out->last = daysFromCivil(y, m, daysInMonth(y, m));
    return true;
  }
  if (t.size() == 4 && allDigits(t, 0, 4)) {
    int64_t y = number(t, 0, 4);
    if (y < 1) {
      *error = "'" + text + "' is no year";
      return false;
    }
    out->first = daysFromCivil(y, 1, 1);
    out->last = daysFromCivil(y, 12, 31);
    return true;
  }
  if (strcasecmp(t.c_str(), "today") == 0 || strcasecmp(t.c_str(), "yesterday") == 0) {
    out->first = out->last = today - (strcasecmp(t.c_str(), "yesterday") == 0);
    return true;
  }
  if (unsigned m = monthByName(t)) {
    int64_t y;
    unsigned tm, td;
    civilFromDays(today, &y, &tm, &td);
    // With today in March 2026, "april" means April 2025, while "march" is all of March 2026, days
    // after today included.
    if (m > tm) y--;
    out->first = daysFromCivil(y, m, 1);
    out->last = daysFromCivil(y, m, daysInMonth(y, m));
    return true;
  }
  *error = "'" + text + "' is no period: YYYY-MM-DD, YYYY-MM, YYYY, a month's "
           "name, today or yesterday";
  return false;
}

bool parseLast(const std::string &text, int64_t today, Period *out,
               std::string *error) {
  size_t digits = 0;
  while (digits < text.size() && isdigit((unsigned char)text[digits])) digits++;
  std::string unit = text.substr(digits);
  // More than six digits become 0 and are refused below, which also keeps the multiplication by 7
  // from overflowing.
  long long n = digits > 0 && digits <= 6 ? atoll(text.substr(0, digits).c_str()) : 0;
  if (strcasecmp(unit.c_str(), "w") == 0) n *= 7;
  else if (!unit.empty() && strcasecmp(unit.c_str(), "d") != 0) n = 0;
  // Checked after weeks become days: 5228w is 36596 days and passes, 5229w is 36603 and fails.
  if (n < 1 || n > 36600) {
    *error = "'" + text + "' is no number of days: N, Nd or Nw (at most 36600 days)";
    return false;
  }
  out->last = today;
  // Today counts as one of the days, so N = 1 gives first == last.
  out->first = today - n + 1;
  return true;
}

} // namespace report
