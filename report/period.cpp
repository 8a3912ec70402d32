// period.cpp - see period.h.
#include "period.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

namespace report {

using urlstat::civilFromDays;
using urlstat::daysFromCivil;
using urlstat::daysInMonth;
using urlstat::parseDay;

namespace {

// In calendar order, as monthByName turns an index into the month's number: index 0 is month 1.
const char *const kMonths[] = {"january", "february", "march",     "april",
                               "may",     "june",     "july",      "august",
                               "september", "october", "november", "december"};

// False as well when s ends before from + n. The cast keeps bytes above 127 from reaching isdigit
// as negative numbers.
bool allDigits(const std::string &s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; i++)
    if (!isdigit((unsigned char)s[i])) return false;
  return true;
}

// Checks nothing itself: allDigits must have passed the same stretch first.
unsigned number(const std::string &s, size_t from, size_t n) {
  unsigned v = 0;
  for (size_t i = from; i < from + n; i++) v = v * 10 + (unsigned)(s[i] - '0');
  return v;
}

// 1..12 for a month's name or its first three letters, 0 for none.
unsigned monthByName(const std::string &w) {
  for (unsigned m = 0; m < 12; m++) {
    std::string name = kMonths[m];
    if (strcasecmp(w.c_str(), name.c_str()) == 0 ||
        (w.size() == 3 && strncasecmp(w.c_str(), name.c_str(), 3) == 0))
      return m + 1;
  }
  return 0;
}

} // namespace

// Tells the forms apart by length and dash, then by word. A text with the shape of a date but a
// bad value is refused at once, not tried as another form.
bool parsePeriod(const std::string &text, int64_t today, Period *out,
                 std::string *error) {
  std::string t = text;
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
    // A month later in the year than today's has not begun, so last year's is meant: in March
    // 2026, april gives April 2025 and march the whole of March 2026.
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
  // More than six digits give 0, which the range check refuses, so neither atoll nor the factor 7
  // can overflow.
  long long n = digits > 0 && digits <= 6 ? atoll(text.substr(0, digits).c_str()) : 0;
  if (strcasecmp(unit.c_str(), "w") == 0) n *= 7;
  else if (!unit.empty() && strcasecmp(unit.c_str(), "d") != 0) n = 0;
  // Checked after weeks have become days: 5228w is 36596 days and passes, 5229w is 36603 and does
  // not.
  if (n < 1 || n > 36600) {
    *error = "'" + text + "' is no number of days: N, Nd or Nw (at most 36600 days)";
    return false;
  }
  out->last = today;
  // Both ends count, hence the + 1: with today = 100, 7d gives days 94 to 100.
  out->first = today - n + 1;
  return true;
}

} // namespace report
