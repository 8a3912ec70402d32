// values.cpp - see values.h.
#include "values.h"

#include <ctype.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <cmath>

namespace sqlx {

const char kSumOutOfRange[] =
    "Sum out of range: a sum() of the select is past what its field's type holds";

namespace {

struct TypeRow {
  const char *name;
  int code;
  const char *storage;
  int length; // of the field description; 0: the declared n
};

const TypeRow kTypes[] = {
    {"int", INT_TYPE, "INTEGER", 4},     {"uint", UINT_TYPE, "INTEGER", 4},
    {"real", REAL_TYPE, "REAL", 8},      {"money", MONEY_TYPE, "INTEGER", 4},
    {"date", DATE_TYPE, "TEXT", 4},      {"time", TIME_TYPE, "TEXT", 4},
    {"char", CHAR_TYPE, "TEXT", 0},      {"text", TEXT_TYPE, "TEXT", 0}};

const TypeRow *rowOf(int code) {
  for (const TypeRow &r : kTypes)
    if (r.code == code) return &r;
  return nullptr;
}

bool sized(int code) { return code == CHAR_TYPE || code == TEXT_TYPE; }

std::string wrongType(const std::string &column) {
  return "Literal value for '" + column + "' is wrong type";
}

// Two digits at text[at]; -1 when they are not digits.
int twoDigits(const std::string &text, size_t at) {
  if (!isdigit((unsigned char)text[at]) || !isdigit((unsigned char)text[at + 1]))
    return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

} // namespace

bool parseColumnType(const std::string &decl, ColumnType *out) {
  std::string d = decl;
  for (char &ch : d) ch = (char)tolower((unsigned char)ch);
  size_t open = d.find('(');
  std::string base = d.substr(0, open);
  for (const TypeRow &r : kTypes) {
    if (base != r.name) continue;
    if (!sized(r.code)) {
      if (open != std::string::npos) return false;
      *out = {r.code, 0};
      return true;
    }
    if (open == std::string::npos || d.back() != ')') return false;
    std::string digits = d.substr(open + 1, d.size() - open - 2);
    if (digits.empty() || digits.size() > 9) return false;
    for (char ch : digits)
      if (!isdigit((unsigned char)ch)) return false;
    int n = atoi(digits.c_str());
    if (n < 1) return false;
    *out = {r.code, n};
    return true;
  }
  return false;
}

std::string declarationOf(const ColumnType &t) {
  std::string name = typeName(t.code);
  return sized(t.code) ? name + "(" + std::to_string(t.length) + ")" : name;
}

const char *typeName(int code) {
  const TypeRow *r = rowOf(code);
  return r ? r->name : "char";
}

const char *storageTypeOf(int code) {
  const TypeRow *r = rowOf(code);
  return r ? r->storage : "TEXT";
}

int fieldLengthOf(const ColumnType &t) {
  const TypeRow *r = rowOf(t.code);
  return r && r->length ? r->length : t.length;
}

bool isNumericType(int code) {
  return code == INT_TYPE || code == UINT_TYPE || code == REAL_TYPE ||
         code == MONEY_TYPE;
}

bool isTextType(int code) { return !isNumericType(code); }

bool isDate(const std::string &text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int hi = twoDigits(text, 0), lo = twoDigits(text, 2);
  int month = twoDigits(text, 5), day = twoDigits(text, 8);
  if (hi < 0 || lo < 0 || month < 0 || day < 0) return false;
  int year = hi * 100 + lo;
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

bool isTime(const std::string &text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  int h = twoDigits(text, 0), m = twoDigits(text, 3), s = twoDigits(text, 6);
  return h >= 0 && m >= 0 && s >= 0 && h <= 23 && m <= 59 && s <= 59;
}

bool moneyFromText(const std::string &text, long long *cents) {
  size_t i = 0, n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // The significant digits, and how many of them stand before the point.
  std::string digits;
  long long before = 0;
  bool any = false, point = false;
  for (; i < n; i++) {
    char ch = text[i];
    if (ch == '.' && !point) {
      point = true;
    } else if (isdigit((unsigned char)ch)) {
      any = true;
      if (digits.empty() && ch == '0') {
        if (point) before--; // a zero after the point moves the digits right
        continue;
      }
      digits.push_back(ch);
      if (!point) before++;
    } else {
      break;
    }
  }
  if (!any) return false;
  long long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    bool down = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) down = text[i++] == '-';
    if (i >= n || !isdigit((unsigned char)text[i])) return false;
    for (; i < n && isdigit((unsigned char)text[i]); i++)
      if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
    if (down) exponent = -exponent;
  }
  if (i != n) return false;
  if (digits.empty()) {
    *cents = 0;
    return true;
  }
  // The digits that stand before the point once the value is in cents.
  long long whole = before + exponent + 2;
  if (whole > 19) return false;
  unsigned long long v = 0;
  for (long long k = 0; k < whole; k++) {
    int d = k < (long long)digits.size() ? digits[(size_t)k] - '0' : 0;
    if (v > (ULLONG_MAX - 9) / 10) return false;
    v = v * 10 + (unsigned long long)d;
  }
  // Half away from zero: the first digit left out decides.
  if (whole >= 0 && whole < (long long)digits.size() &&
      digits[(size_t)whole] >= '5')
    v++;
  if (v > (unsigned long long)LLONG_MAX) return false;
  *cents = negative ? -(long long)v : (long long)v;
  return true;
}

size_t integerChars(long long value, char *out) {
  unsigned long long magnitude =
      value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t at = 0;
  if (value < 0) out[at++] = '-';
  while (n > 0) out[at++] = digits[--n];
  return at;
}

size_t moneyChars(long long cents, char *out) {
  unsigned long long magnitude =
      cents < 0 ? 0ULL - (unsigned long long)cents : (unsigned long long)cents;
  char digits[20];
  size_t n = 0;
  unsigned long long units = magnitude / 100;
  do {
    digits[n++] = (char)('0' + units % 10);
    units /= 10;
  } while (units != 0);
  size_t at = 0;
  if (cents < 0) out[at++] = '-';
  while (n > 0) out[at++] = digits[--n];
  out[at++] = '.';
  out[at++] = (char)('0' + magnitude % 100 / 10);
  out[at++] = (char)('0' + magnitude % 10);
  return at;
}

std::string moneyText(long long cents) {
  char buf[kNumberChars];
  return std::string(buf, moneyChars(cents, buf));
}

namespace {

// realChars the slow way, as printf and strtod define it: the first of
// %.15g, %.16g and %.17g that reads back as the same double.
size_t realCharsByPrintf(double value, char *out) {
  char buf[kNumberChars];
  for (int digits = 15; digits <= 17; digits++) {
    snprintf(buf, sizeof buf, "%.*g", digits, value);
    if (strtod(buf, nullptr) == value) break;
  }
  size_t n = strlen(buf);
  memcpy(out, buf, n);
  return n;
}

// The significant digits of a number in scientific notation that
// to_chars wrote in [from, to) ("-1.25e+02"): digits without the point
// and trailing zeros, and exponent, the power of ten of the first digit.
struct Scientific {
  char digits[20];
  size_t count = 0;
  int exponent = 0;

  Scientific(const char *from, const char *to) {
    const char *p = from;
    if (p < to && *p == '-') p++;
    for (; p < to && *p != 'e'; p++)
      if (*p != '.' && count < sizeof digits) digits[count++] = *p;
    while (count > 1 && digits[count - 1] == '0') count--;
    bool negative = false;
    if (p < to) p++; // the 'e'
    if (p < to && (*p == '-' || *p == '+')) negative = *p++ == '-';
    for (; p < to; p++) exponent = exponent * 10 + (*p - '0');
    if (negative) exponent = -exponent;
  }
  bool operator==(const Scientific &o) const {
    return count == o.count && exponent == o.exponent &&
           memcmp(digits, o.digits, count) == 0;
  }
};

size_t realCharsShortest(double value, char *out);

} // namespace

size_t realChars(double value, char *out) {
  if (!isfinite(value)) return realCharsByPrintf(value, out);
  size_t at = 0;
  // Below the normal range a decimal of 15 digits need not come back the
  // same, so printf's answer is taken there as it stands.
  if (value != 0 && fabs(value) < DBL_MIN) {
    at = realCharsByPrintf(value, out);
  } else {
    at = realCharsShortest(value, out);
  }
  // A whole number written without exponent keeps ".0".
  if (memchr(out, '.', at) == nullptr && memchr(out, 'e', at) == nullptr) {
    out[at++] = '.';
    out[at++] = '0';
  }
  return at;
}

namespace {

size_t realCharsShortest(double value, char *out) {
  // %.Pg for the first P of 15, 16, 17 that reads back the same: the
  // shortest digits that read back (to_chars) are what %.15g shows when
  // there are at most 15 of them (a decimal of 15 digits survives the
  // trip through a double); with 16, %.16g shows them when its rounding
  // to 16 digits is the same; otherwise %.17g.
  char sci[kNumberChars];
  std::to_chars_result r =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  Scientific shortest(sci, r.ptr);
  int precision = 15;
  if (shortest.count > 15) {
    r = std::to_chars(sci, sci + sizeof sci, value,
                      std::chars_format::scientific, 15);
    Scientific rounded(sci, r.ptr);
    if (shortest.count == 16 && rounded == shortest) {
      precision = 16;
    } else {
      precision = 17;
      r = std::to_chars(sci, sci + sizeof sci, value,
                        std::chars_format::scientific, 16);
      shortest = Scientific(sci, r.ptr);
    }
  }
  const char *digits = shortest.digits;
  size_t n = shortest.count;
  int exponent = shortest.exponent;
  // %g: scientific when the exponent is below -4 or at least the
  // precision, otherwise fixed; trailing zeros (and a bare point) dropped.
  size_t at = 0;
  if (std::signbit(value)) out[at++] = '-';
  if (exponent < -4 || exponent >= precision) {
    out[at++] = digits[0];
    if (n > 1) {
      out[at++] = '.';
      memcpy(out + at, digits + 1, n - 1);
      at += n - 1;
    }
    out[at++] = 'e';
    out[at++] = exponent < 0 ? '-' : '+';
    int e = exponent < 0 ? -exponent : exponent;
    if (e >= 100) out[at++] = (char)('0' + e / 100);
    out[at++] = (char)('0' + e / 10 % 10);
    out[at++] = (char)('0' + e % 10);
  } else if (exponent >= 0) {
    size_t whole = (size_t)exponent + 1;
    for (size_t i = 0; i < whole; i++) out[at++] = i < n ? digits[i] : '0';
    if (n > whole) {
      out[at++] = '.';
      memcpy(out + at, digits + whole, n - whole);
      at += n - whole;
    }
  } else {
    out[at++] = '0';
    out[at++] = '.';
    for (int i = -1; i > exponent; i--) out[at++] = '0';
    memcpy(out + at, digits, n);
    at += n;
  }
  return at;
}

} // namespace

std::string realText(double value) {
  char buf[kNumberChars];
  return std::string(buf, realChars(value, buf));
}

bool valueToStore(const Value &literal, const ColumnType &t,
                  const std::string &column, Value *out, std::string *reason) {
  Value v;
  if (literal.kind == Value::Null) {
    *out = v;
    return true;
  }
  // A text is kept as it is: copied once (or not at all when out is
  // literal itself).
  bool asIs = false;
  bool number = literal.kind == Value::Int || literal.kind == Value::Real;
  if (isNumericType(t.code) != number) {
    *reason = wrongType(column);
    return false;
  }
  switch (t.code) {
  case INT_TYPE:
  case UINT_TYPE: {
    if (literal.kind != Value::Int) {
      *reason = wrongType(column);
      return false;
    }
    bool signedInt = t.code == INT_TYPE;
    long long low = signedInt ? INT_MIN : 0;
    long long high = signedInt ? INT_MAX : 4294967295LL;
    if (literal.i < low || literal.i > high) {
      *reason = "Literal value for '" + column + "' is out of range: " +
                typeName(t.code) + " holds " + std::to_string(low) + " to " +
                std::to_string(high);
      return false;
    }
    v.kind = Value::Int;
    v.i = literal.i;
    break;
  }
  case REAL_TYPE:
    v.kind = Value::Real;
    v.r = literal.kind == Value::Int ? (double)literal.i : literal.r;
    if (!isfinite(v.r)) {
      *reason = "Literal value for '" + column + "' is out of range for real";
      return false;
    }
    // A zero is kept without its sign, on every engine: SQLite keeps a
    // whole-numbered real as an integer, which has none.
    if (v.r == 0) v.r = 0.0;
    break;
  case MONEY_TYPE: {
    long long cents = 0;
    std::string written = literal.written.empty()
                              ? (literal.kind == Value::Int
                                     ? std::to_string(literal.i)
                                     : realText(literal.r))
                              : literal.written;
    if (!moneyFromText(written, &cents)) {
      *reason = "Literal value for '" + column +
                "' is out of range for money";
      return false;
    }
    v.kind = Value::Int;
    v.i = cents;
    break;
  }
  case DATE_TYPE:
    if (!isDate(literal.s)) {
      *reason = "Literal value for '" + column +
                "' is not a date: dates are written 'YYYY-MM-DD'";
      return false;
    }
    asIs = true;
    break;
  case TIME_TYPE:
    if (!isTime(literal.s)) {
      *reason = "Literal value for '" + column +
                "' is not a time: times are written 'HH:MM:SS', 00:00:00 to "
                "23:59:59";
      return false;
    }
    asIs = true;
    break;
  default: // char and text
    if (literal.s.size() > (size_t)t.length) {
      *reason = "Literal value for '" + column + "' is too long: " +
                std::to_string(literal.s.size()) + " bytes, " +
                declarationOf(t) + " holds at most " +
                std::to_string(t.length);
      return false;
    }
    asIs = true;
    break;
  }
  if (asIs) {
    if (out != &literal) *out = literal;
  } else {
    *out = std::move(v);
  }
  return true;
}

bool valueToCompare(const Value &literal, const ColumnType &t,
                    const std::string &column, bool pattern, Value *out,
                    std::string *reason) {
  if (literal.kind == Value::Null) {
    *out = literal;
    return true;
  }
  bool number = literal.kind == Value::Int || literal.kind == Value::Real;
  if (isNumericType(t.code) != number || (pattern && number)) {
    *reason = wrongType(column);
    return false;
  }
  if (t.code == MONEY_TYPE) return valueToStore(literal, t, column, out, reason);
  *out = literal;
  // A whole number meets a real as the double it reads as, on every
  // engine (SQLite would compare the two exactly, PostgreSQL as doubles).
  if (t.code == REAL_TYPE && out->kind == Value::Int) {
    out->kind = Value::Real;
    out->r = strtod(out->written.c_str(), nullptr);
  }
  return true;
}

bool sumBounds(const ColumnType &t, const std::string &column, long long *lo,
               long long *hi, std::string *reason) {
  if (t.code == INT_TYPE) {
    *lo = INT32_MIN;
    *hi = INT32_MAX;
  } else if (t.code == UINT_TYPE) {
    *lo = 0;
    *hi = UINT32_MAX;
  } else {
    *reason = "Field '" + column + "' holds no whole numbers: '" + column +
              " + N' needs an int or uint field";
    return false;
  }
  return true;
}

bool convertOldValue(const Value &old, const ColumnType &t, Value *out) {
  Value v;
  if (old.kind == Value::Null) {
    *out = v;
    return true;
  }
  switch (t.code) {
  case INT_TYPE:
  case UINT_TYPE: {
    long long low = t.code == INT_TYPE ? INT_MIN : 0;
    long long high = t.code == INT_TYPE ? INT_MAX : 4294967295LL;
    if (old.kind != Value::Int || old.i < low || old.i > high) return false;
    v.kind = Value::Int;
    v.i = old.i;
    break;
  }
  case REAL_TYPE:
    if (old.kind == Value::Int && llabs(old.i) <= (1LL << 53)) {
      v.r = (double)old.i;
    } else if (old.kind == Value::Real && isfinite(old.r)) {
      v.r = old.r;
    } else {
      return false;
    }
    v.kind = Value::Real;
    break;
  case MONEY_TYPE: {
    // A number was shown with two decimals; that amount is what it keeps.
    long long cents = 0;
    if (old.kind == Value::Int) {
      if (old.i > LLONG_MAX / 100 || old.i < LLONG_MIN / 100) return false;
      cents = old.i * 100;
    } else if (old.kind == Value::Real && isfinite(old.r)) {
      char shown[400];
      snprintf(shown, sizeof shown, "%.2f", old.r);
      if (!moneyFromText(shown, &cents)) return false;
    } else {
      return false;
    }
    v.kind = Value::Int;
    v.i = cents;
    break;
  }
  case DATE_TYPE:
  case TIME_TYPE:
    if (old.kind != Value::Text ||
        !(t.code == DATE_TYPE ? isDate(old.s) : isTime(old.s)))
      return false;
    v = old;
    break;
  default:
    v.kind = Value::Text;
    v.s = old.kind == Value::Text ? old.s : old.written;
    break;
  }
  *out = v;
  return true;
}

} // namespace sqlx
