// values.cpp - see values.h.
#include "values.h"

#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace sqlx {

namespace {

// Defines the column types and decides which values fit them. A table links each type code to its
// name, storage class and field length, and the type functions read that table. The text checks
// for dates, times and money are shared by valueToStore and convertOldValue, while valueToCompare
// hands money to valueToStore, so stored and compared amounts have the same form. Money is a whole
// number of cents throughout. The converters fill their output only on success and return false
// otherwise; the two that take a literal also give a reason.
struct TypeRow {
  const char *name;
  int code;
  const char *storage;
  int length; // of the field description; 0: the declared n
};

// Names are in lower case because parseColumnType lowers the declaration before comparing. A
// length of 0 marks the types whose length comes from the declaration.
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
  // Reads two characters without a bounds check, so callers test the length of the text first.
  if (!isdigit((unsigned char)text[at]) || !isdigit((unsigned char)text[at + 1]))
    return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

} // namespace

// Takes a declaration without spaces, in either case. For "CHAR(20)" the bracket is at 4, the base
// is "char" and the digits are the 8 - 4 - 2 = 2 characters from 5, giving length 20.
bool parseColumnType(const std::string &decl, ColumnType *out) {
  std::string d = decl;
  for (char &ch : d) ch = (char)tolower((unsigned char)ch);
  size_t open = d.find('(');
  std::string base = d.substr(0, open);
  for (const TypeRow &r : kTypes) {
    if (base != r.name) continue;
    if (!sized(r.code)) {
      // A length on a type of fixed size, such as int(4), is refused, not ignored.
      if (open != std::string::npos) return false;
      *out = {r.code, 0};
      return true;
    }
    // The closing bracket has to be checked before the substr below: it guarantees at least two
    // characters from the opening bracket on, so the subtraction can't wrap.
    if (open == std::string::npos || d.back() != ')') return false;
    std::string digits = d.substr(open + 1, d.size() - open - 2);
    // At most nine digits, so the largest value, 999999999, still fits the int that atoi returns.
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

// A char(20) reports 20, its declared length, while an int reports the 4 of its table row.
int fieldLengthOf(const ColumnType &t) {
  const TypeRow *r = rowOf(t.code);
  return r && r->length ? r->length : t.length;
}

bool isNumericType(int code) {
  return code == INT_TYPE || code == UINT_TYPE || code == REAL_TYPE ||
         code == MONEY_TYPE;
}

// Date and time count as text here, and so does an unknown code, which matches the char and TEXT
// fallbacks above.
bool isTextType(int code) { return !isNumericType(code); }

bool isDate(const std::string &text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int hi = twoDigits(text, 0), lo = twoDigits(text, 2);
  int month = twoDigits(text, 5), day = twoDigits(text, 8);
  // Has to precede the year sum: a -1 for one half could otherwise combine with the other into a
  // plausible year.
  if (hi < 0 || lo < 0 || month < 0 || day < 0) return false;
  int year = hi * 100 + lo;
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // By the Gregorian rule 2000 is a leap year and 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

bool isTime(const std::string &text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  int h = twoDigits(text, 0), m = twoDigits(text, 3), s = twoDigits(text, 6);
  return h >= 0 && m >= 0 && s >= 0 && h <= 23 && m <= 59 && s <= 59;
}

// Works on the decimal digits and never goes through a double, so no binary rounding gets in. For
// "12.345" the digits are 12345 with 2 before the point; 2 + 2 gives 4 digits of cents, 1234, and
// the next digit, 5, rounds it up to 1235.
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
      // Leading zeros are dropped so that the digit count reflects the size of the value. In
      // "0.005" the two zeros after the point bring before to -2, so whole is 0, no digit is kept,
      // and the 5 rounds the result up to 1 cent.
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
  // Tracked apart from digits because "0" is a number with no significant digits, while "." or a
  // lone sign is not a number.
  if (!any) return false;
  long long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    bool down = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) down = text[i++] == '-';
    if (i >= n || !isdigit((unsigned char)text[i])) return false;
    // Stops accumulating once the exponent is huge, which avoids overflow; the remaining digits
    // are still consumed so that the end-of-text test works.
    for (; i < n && isdigit((unsigned char)text[i]); i++)
      if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
    if (down) exponent = -exponent;
  }
  if (i != n) return false;
  // Zero is settled before the range test, so "0e99" gives 0 and isn't refused for its exponent.
  if (digits.empty()) {
    *cents = 0;
    return true;
  }
  // The digits that stand before the point once the value is in cents.
  long long whole = before + exponent + 2;
  // The first digit is never zero, so more than 19 digits of cents must exceed LLONG_MAX.
  if (whole > 19) return false;
  unsigned long long v = 0;
  for (long long k = 0; k < whole; k++) {
    // Positions past the written digits count as zero: "5" has whole 3 and becomes 500.
    int d = k < (long long)digits.size() ? digits[(size_t)k] - '0' : 0;
    if (v > (ULLONG_MAX - 9) / 10) return false;
    v = v * 10 + (unsigned long long)d;
  }
  // Half away from zero: the first digit left out decides.
  if (whole >= 0 && whole < (long long)digits.size() &&
      digits[(size_t)whole] >= '5')
    v++;
  // Tested after rounding, which may add one. Both signs share this limit, so the negation below
  // can't overflow.
  if (v > (unsigned long long)LLONG_MAX) return false;
  *cents = negative ? -(long long)v : (long long)v;
  return true;
}

// The sign is printed apart from the magnitude because -5 / 100 is 0 and would lose it: -5 gives
// "-0.05". Subtracting in unsigned arithmetic also covers LLONG_MIN, which has no positive
// counterpart.
std::string moneyText(long long cents) {
  unsigned long long magnitude =
      cents < 0 ? 0ULL - (unsigned long long)cents : (unsigned long long)cents;
  char buf[40];
  snprintf(buf, sizeof buf, "%s%llu.%02llu", cents < 0 ? "-" : "",
           magnitude / 100, magnitude % 100);
  return buf;
}

// Tries 15, 16, then 17 significant digits and keeps the first text that reads back as the same
// double, so 0.1 stays "0.1". Seventeen are enough for any finite IEEE double.
std::string realText(double value) {
  char buf[40];
  for (int digits = 15; digits <= 17; digits++) {
    snprintf(buf, sizeof buf, "%.*g", digits, value);
    if (strtod(buf, nullptr) == value) break;
  }
  std::string out = buf;
  // Keeps a whole real recognisable as a real: 5 becomes "5.0". Infinity and NaN are left without
  // the suffix.
  if (isfinite(value) && out.find_first_of(".e") == std::string::npos)
    out += ".0";
  return out;
}

// Checks a literal against the column type and converts it to its stored form. A null passes for
// every type, so whether the column accepts nulls isn't decided here.
bool valueToStore(const Value &literal, const ColumnType &t,
                  const std::string &column, Value *out, std::string *reason) {
  Value v;
  if (literal.kind == Value::Null) {
    *out = v;
    return true;
  }
  bool number = literal.kind == Value::Int || literal.kind == Value::Real;
  if (isNumericType(t.code) != number) {
    *reason = wrongType(column);
    return false;
  }
  switch (t.code) {
  case INT_TYPE:
  case UINT_TYPE: {
    // A real literal is refused even when it is whole, so 5.0 doesn't fit an int column.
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
    // Catches a literal already too large for a double, which arrives here as infinity.
    if (!isfinite(v.r)) {
      *reason = "Literal value for '" + column + "' is out of range for real";
      return false;
    }
    break;
  case MONEY_TYPE: {
    long long cents = 0;
    // Prefers the literal's own text, so that rounding to cents sees the digits as typed and not a
    // double's approximation of them.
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
    v = literal;
    break;
  case TIME_TYPE:
    if (!isTime(literal.s)) {
      *reason = "Literal value for '" + column +
                "' is not a time: times are written 'HH:MM:SS', 00:00:00 to "
                "23:59:59";
      return false;
    }
    v = literal;
    break;
  default: // char and text
    // The limit counts bytes, not characters: a UTF-8 letter of two bytes uses two of them.
    if (literal.s.size() > (size_t)t.length) {
      *reason = "Literal value for '" + column + "' is too long: " +
                std::to_string(literal.s.size()) + " bytes, " +
                declarationOf(t) + " holds at most " +
                std::to_string(t.length);
      return false;
    }
    v = literal;
    break;
  }
  *out = v;
  return true;
}

// Looser than valueToStore: apart from money, only the kind of the literal has to match. An int
// column may therefore be compared with 1.5 or with a number outside its range, and the literal
// passes through unchanged.
bool valueToCompare(const Value &literal, const ColumnType &t,
                    const std::string &column, bool pattern, Value *out,
                    std::string *reason) {
  if (literal.kind == Value::Null) {
    *out = literal;
    return true;
  }
  bool number = literal.kind == Value::Int || literal.kind == Value::Real;
  // With pattern set, a number literal is refused by the second test and a text literal on a
  // numeric column by the first, which leaves only text against text.
  if (isNumericType(t.code) != number || (pattern && number)) {
    *reason = wrongType(column);
    return false;
  }
  // The column holds cents, so the literal must be in cents as well: 9.99 is compared as 999.
  if (t.code == MONEY_TYPE) return valueToStore(literal, t, column, out, reason);
  *out = literal;
  return true;
}

// Fits an already stored value to a type, refusing instead of clamping or truncating. It returns
// no reason, so the caller has to supply the wording.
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
    // Up to 2^53 every integer has an exact double; beyond that neighbouring integers start to
    // share one, so larger values are refused.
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
      // Bounds the value before the multiplication by 100, since signed overflow is undefined.
      if (old.i > LLONG_MAX / 100 || old.i < LLONG_MIN / 100) return false;
      cents = old.i * 100;
    } else if (old.kind == Value::Real && isfinite(old.r)) {
      // The largest double has 309 digits before the point, so with sign, point, two decimals and
      // terminator it fits in 400 bytes.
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
    // The stored text must already have the exact form; no other spelling of a date or time is
    // converted.
    if (old.kind != Value::Text ||
        !(t.code == DATE_TYPE ? isDate(old.s) : isTime(old.s)))
      return false;
    v = old;
    break;
  default:
    v.kind = Value::Text;
    // A value that isn't text takes the text it was written as, not a newly formatted number.
    v.s = old.kind == Value::Text ? old.s : old.written;
    break;
  }
  *out = v;
  return true;
}

} // namespace sqlx
