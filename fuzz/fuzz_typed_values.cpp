// The dialect's typed values against references of their own: money read
// from its decimal text to whole cents (half away from zero) by exact
// decimal arithmetic, and written back to the same cents; the days and
// times of the calendar; a real's text that reads back as the same double;
// an integer's digits as printf writes them.
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fields.h"
#include "values.h"

namespace {

// Money by hand: the text's digits shifted by its exponent, then cut
// after the cents, the first digit cut off deciding the rounding.  False
// for anything but [+-]digits[.digits][e[+-]digits] (a point alone, or
// digits on neither side, is none) or cents beyond a signed 64-bit count.
bool referenceCents(const std::string &text, long long *cents) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  long long pointAt = -1; // digits before the point
  bool any = false;
  for (; i < text.size(); i++) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits += text[i];
      any = true;
    } else if (text[i] == '.' && pointAt < 0) {
      pointAt = (long long)digits.size();
    } else {
      break;
    }
  }
  if (!any) return false;
  if (pointAt < 0) pointAt = (long long)digits.size();
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    bool down = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) down = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
      if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
    if (down) exponent = -exponent;
  }
  if (i != text.size()) return false;
  // The digits of the amount in cents stand before index cut.
  long long cut = pointAt + exponent + 2;
  unsigned long long v = 0;
  for (long long k = 0; k < cut; k++) {
    if (k >= (long long)digits.size() && v == 0) break; // zeros stay zero
    int d = k < (long long)digits.size() ? digits[(size_t)k] - '0' : 0;
    // Beyond LLONG_MAX already once this digit is added.
    if (v > (unsigned long long)LLONG_MAX / 10) return false;
    v = v * 10 + (unsigned)d;
  }
  if (cut >= 0 && cut < (long long)digits.size() && digits[(size_t)cut] >= '5') v++;
  if (v > (unsigned long long)LLONG_MAX) return false;
  *cents = negative ? -(long long)v : (long long)v;
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool digitsAt(const std::string &s, size_t at, size_t n, int *out) {
  *out = 0;
  for (size_t k = at; k < at + n; k++) {
    if (s[k] < '0' || s[k] > '9') return false;
    *out = *out * 10 + (s[k] - '0');
  }
  return true;
}

bool referenceDate(const std::string &s) {
  int y, m, d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digitsAt(s, 0, 4, &y) ||
      !digitsAt(s, 5, 2, &m) || !digitsAt(s, 8, 2, &d))
    return false;
  static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return y >= 1 && m >= 1 && m <= 12 && d >= 1 &&
         d <= kLengths[m - 1] + (m == 2 && leap(y));
}

bool referenceTime(const std::string &s) {
  int h, m, sec;
  return s.size() == 8 && s[2] == ':' && s[5] == ':' && digitsAt(s, 0, 2, &h) &&
         digitsAt(s, 3, 2, &m) && digitsAt(s, 6, 2, &sec) && h <= 23 && m <= 59 &&
         sec <= 59;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Fields f(data, size);
  std::string text = f.text();

  long long got = 0, want = 0;
  bool ok = sqlx::moneyFromText(text, &got);
  if (ok != referenceCents(text, &want) || (ok && got != want)) __builtin_trap();
  if (ok) {
    long long again = 0;
    if (!sqlx::moneyFromText(sqlx::moneyText(got), &again) || again != got) __builtin_trap();
  }

  if (sqlx::isDate(text) != referenceDate(text)) __builtin_trap();
  if (sqlx::isTime(text) != referenceTime(text)) __builtin_trap();

  // The rest of the input as a double and a long long, bit for bit.
  uint64_t bits = 0;
  for (int k = 0; k < 8; k++) bits = bits << 8 | f.pick(256);
  double d;
  memcpy(&d, &bits, sizeof d);
  if (d - d == 0) { // finite
    std::string shown = sqlx::realText(d);
    if (strtod(shown.c_str(), nullptr) != d) __builtin_trap();
    bool whole = shown.find_first_of(".eE") == std::string::npos;
    if (whole) __builtin_trap(); // a whole number keeps ".0"
    char buf[sqlx::kNumberChars];
    std::string chars(buf, sqlx::realChars(d, buf));
    if (chars != shown) __builtin_trap();
  }
  long long n = (long long)bits;
  char digits[sqlx::kNumberChars], printed[32];
  snprintf(printed, sizeof printed, "%lld", n);
  if (std::string(digits, sqlx::integerChars(n, digits)) != printed) __builtin_trap();
  return 0;
}
