// calendar.cpp - see calendar.h.
#include "calendar.h"

#include <stdio.h>

namespace urlstat {

// The well-known era-based conversion between civil dates and day counts.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The computation takes the year to start in March, so January and February belong to the year
  // before and a leap day is the last day of its year: 2024-02-29 is counted in 2023.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down: year -1
  // gives era -1 and yoe 399, never a negative yoe.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  // Days before the month, counted from March: April is month 1 and gives 155 / 5 = 31, January is
  // month 10 and gives 1532 / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 is the count from 0000-03-01 to 1970-01-01, which
  // therefore comes out as 0.
  return era * 146097 + (int64_t)doe - 719468;
}

void civilFromDays(int64_t z, int64_t *year, unsigned *month, unsigned *day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = (unsigned)(z - era * 146097);
  // The corrections take out the leap days before dividing. Day 1460 is the leap day that ends the
  // fourth year: 1459 / 365 gives 3, where 1460 / 365 would already give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = (int64_t)yoe + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = y + (*month <= 2);
}

unsigned daysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year, 1900 is not. The table lookup below has no bounds check, so m must be 1
  // to 12.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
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

std::string formatDateTime(Epoch t) {
  int64_t day = dayOf(t);
  // dayOf rounds down, so secs stays within 0 to 86399 before 1970 too: t = -1 gives day -1 and
  // 86399, printed as 1969-12-31 23:59:59.
  int64_t secs = t - day * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(day, &y, &m, &d);
  char buf[40];
  snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", (long long)y, m,
           d, (int)(secs / 3600), (int)(secs / 60 % 60), (int)(secs % 60));
  return buf;
}

std::string formatDay(int64_t day) {
  int64_t y;
  unsigned m, d;
  civilFromDays(day, &y, &m, &d);
  char buf[24];
  snprintf(buf, sizeof buf, "%04lld-%02u-%02u", (long long)y, m, d);
  return buf;
}

namespace {

// Exactly n digits at p, as a number; -1 otherwise.
int digits(std::string_view s, size_t p, size_t n) {
  if (p + n > s.size()) return -1;
  int v = 0;
  for (size_t i = p; i < p + n; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "YYYY-MM-DD" at the start of s, a day of the calendar.
bool readDate(std::string_view s, int *y, int *mo, int *d) {
  *y = digits(s, 0, 4);
  *mo = digits(s, 5, 2);
  *d = digits(s, 8, 2);
  // The order matters: the month is checked before daysInMonth indexes its table with it, and the
  // length before s[4] and s[7] are read.
  return *y >= 0 && *mo >= 1 && *mo <= 12 && *d >= 1 && s.size() >= 10 &&
         s[4] == '-' && s[7] == '-' && (unsigned)*d <= daysInMonth(*y, (unsigned)*mo);
}

} // namespace

bool parseDateTime(std::string_view s, Epoch *t, bool *dateOnly) {
  int y, mo, d;
  if (!readDate(s, &y, &mo, &d)) return false;
  int h = 0, mi = 0, se = 0;
  *dateOnly = s.size() == 10;
  if (!*dateOnly) {
    // readDate has ensured ten characters and exactly ten was handled above, so s[10] exists.
    if (s[10] != ' ' && s[10] != 'T') return false;
    h = digits(s, 11, 2);
    mi = digits(s, 14, 2);
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s.size() < 16 || s[13] != ':')
      return false;
    if (s.size() == 19) {
      if (s[16] != ':') return false;
      se = digits(s, 17, 2);
      if (se < 0 || se > 59) return false;
    } else if (s.size() != 16) {
      return false;
    }
  }
  *t = daysFromCivil(y, (unsigned)mo, (unsigned)d) * 86400 + h * 3600 +
       mi * 60 + se;
  return true;
}

bool parseDay(std::string_view s, int64_t *day) {
  int y, mo, d;
  // Year 0000 is refused here, while parseDateTime accepts it.
  if (s.size() != 10 || !readDate(s, &y, &mo, &d) || y < 1) return false;
  *day = daysFromCivil(y, (unsigned)mo, (unsigned)d);
  return true;
}

} // namespace urlstat
