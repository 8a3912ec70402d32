// The dialect's types: what each accepts, the value it keeps and how that
// is shown; comparisons by group; old values converted.
#include "values.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

using sqlx::ColumnType;
using sqlx::Value;

// The number is kept both as i and as its decimal text in written, so the two can't disagree. The
// tests' failure messages print written.
Value integer(long long i) {
  Value v;
  v.kind = Value::Int;
  v.i = i;
  v.written = std::to_string(i);
  return v;
}

Value real(const char *written) {
  Value v;
  v.kind = Value::Real;
  v.r = strtod(written, nullptr);
  v.written = written;
  return v;
}

// Only s is set; messages therefore print a text literal from s, and a number from written.
Value text(const std::string &s) {
  Value v;
  v.kind = Value::Text;
  v.s = s;
  return v;
}

// EXPECT_TRUE is used since gtest's ASSERT macros need a function that returns void. A declaration
// that does not parse is recorded as a failure, and the caller still goes on with t.
ColumnType type(const char *decl) {
  ColumnType t;
  EXPECT_TRUE(sqlx::parseColumnType(decl, &t)) << decl;
  return t;
}

// The stored value as the engine would show it.
std::string shown(const Value &v, const ColumnType &t) {
  // The kind alone does not settle the form: money is kept as a whole number of cents, so an Int
  // of 1235 shows as "12.35" for money but as "1235" for int. A null value falls to the default
  // branch.
  switch (v.kind) {
  case Value::Int:
    return t.code == MONEY_TYPE ? sqlx::moneyText(v.i) : std::to_string(v.i);
  case Value::Real: return sqlx::realText(v.r);
  case Value::Text: return v.s;
  default: return "NULL";
  }
}

// One table serves both outcomes. A result that starts with "is " means the literal must be
// refused, so a case whose accepted value itself starts that way would be misread.
struct StoreCase {
  const char *decl;
  Value literal;
  const char *result; // the shown value, or the reason after "Literal value for 'c' "
};

TEST(Values, EachTypeAcceptsStoresAndShows) {
  // Named rather than built inside the table because a case's result is a bare pointer into it,
  // which must stay valid until the loop ends. Its 8192 bytes exactly fill char(8192), the upper
  // edge of what that column takes.
  const std::string big = std::string(8192, 'u');
  const StoreCase cases[] = {
      // int: signed 32 bits, whole numbers only.
      {"int", integer(0), "0"},
      {"int", integer(2147483647), "2147483647"},
      {"int", integer(-2147483648LL), "-2147483648"},
      {"int", integer(2147483648LL),
       "is out of range: int holds -2147483648 to 2147483647"},
      {"int", integer(-2147483649LL),
       "is out of range: int holds -2147483648 to 2147483647"},
      {"int", real("1.5"), "is wrong type"},
      {"int", real("2.0"), "is wrong type"},
      {"int", text("5"), "is wrong type"},
      // uint: 0 to 2^32 - 1.
      {"uint", integer(4294967295LL), "4294967295"},
      {"uint", integer(0), "0"},
      {"uint", integer(4294967296LL), "is out of range: uint holds 0 to 4294967295"},
      {"uint", integer(-1), "is out of range: uint holds 0 to 4294967295"},
      {"uint", real("-1.5"), "is wrong type"},
      // real: finite doubles, shown so that they read back the same.
      {"real", real("0.30000000000000004"), "0.30000000000000004"},
      {"real", real("123456789.123456789"), "123456789.12345679"},
      {"real", real("1e20"), "1e+20"},
      {"real", real("0.1"), "0.1"},
      {"real", real("-2.5e-300"), "-2.5e-300"},
      {"real", integer(3), "3.0"},
      {"real", real("31.5"), "31.5"},
      {"real", text("1.5"), "is wrong type"},
      // money: cents from the decimal text, half away from zero.
      {"money", real("12.345"), "12.35"},
      {"money", real("12.344999"), "12.34"},
      {"money", real("1.005"), "1.01"}, // as written, not as the double below it
      {"money", real("-1.005"), "-1.01"},
      {"money", real("-0.005"), "-0.01"},
      {"money", real("-0.004"), "0.00"},
      {"money", real("0.125e1"), "1.25"},
      {"money", real("125e-2"), "1.25"},
      {"money", real(".5"), "0.50"},
      {"money", integer(120), "120.00"},
      {"money", integer(-7), "-7.00"},
      {"money", real("92233720368547758.07"), "92233720368547758.07"},
      {"money", real("92233720368547758.08"), "is out of range for money"},
      {"money", real("1e300"), "is out of range for money"},
      {"money", real("1e-300"), "0.00"},
      {"money", text("12.00"), "is wrong type"},
      // char(n) and text(n): at most n bytes, never cut.
      {"char(3)", text("abc"), "abc"},
      {"char(3)", text(""), ""},
      {"char(3)", text("abcdef"), "is too long: 6 bytes, char(3) holds at most 3"},
      {"char(3)", text("\xc3\xa6\xc3\xa6"), "is too long: 4 bytes, char(3) holds at most 3"},
      {"char(8192)", text(big), big.c_str()},
      {"text(5)", text("a'b\\c"), "a'b\\c"},
      {"text(5)", text("123456"), "is too long: 6 bytes, text(5) holds at most 5"},
      {"char(3)", integer(5), "is wrong type"},
      // date: a day of the calendar, written YYYY-MM-DD.
      {"date", text("2019-03-01"), "2019-03-01"},
      {"date", text("2020-02-29"), "2020-02-29"},
      {"date", text("2000-02-29"), "2000-02-29"},
      {"date", text("0001-01-01"), "0001-01-01"},
      {"date", text("9999-12-31"), "9999-12-31"},
      {"date", text("1900-02-29"), "is not a date: dates are written 'YYYY-MM-DD'"},
      {"date", text("2019-02-30"), "is not a date: dates are written 'YYYY-MM-DD'"},
      {"date", text("2019-04-31"), "is not a date: dates are written 'YYYY-MM-DD'"},
      {"date", text("2019-13-01"), "is not a date: dates are written 'YYYY-MM-DD'"},
      {"date", text("0000-01-01"), "is not a date: dates are written 'YYYY-MM-DD'"},
      {"date", text("2019.10"), "is not a date: dates are written 'YYYY-MM-DD'"},
      {"date", text("2019-3-1"), "is not a date: dates are written 'YYYY-MM-DD'"},
      {"date", text("2019-03-01 "), "is not a date: dates are written 'YYYY-MM-DD'"},
      {"date", text("hello"), "is not a date: dates are written 'YYYY-MM-DD'"},
      {"date", text(""), "is not a date: dates are written 'YYYY-MM-DD'"},
      {"date", integer(20190301), "is wrong type"},
      // time: HH:MM:SS within one day.
      {"time", text("09:30:00"), "09:30:00"},
      {"time", text("00:00:00"), "00:00:00"},
      {"time", text("23:59:59"), "23:59:59"},
      {"time", text("24:00:00"), "is not a time: times are written 'HH:MM:SS', 00:00:00 to 23:59:59"},
      {"time", text("25:99:99"), "is not a time: times are written 'HH:MM:SS', 00:00:00 to 23:59:59"},
      {"time", text("0930"), "is not a time: times are written 'HH:MM:SS', 00:00:00 to 23:59:59"},
      {"time", text("9:30:00"), "is not a time: times are written 'HH:MM:SS', 00:00:00 to 23:59:59"},
      {"time", text(""), "is not a time: times are written 'HH:MM:SS', 00:00:00 to 23:59:59"},
      {"time", integer(930), "is wrong type"},
      // NULL fits every type.
      {"int", Value(), "NULL"},
      {"date", Value(), "NULL"},
      {"money", Value(), "NULL"},
  };
  for (const StoreCase &c : cases) {
    ColumnType t = type(c.decl);
    Value out;
    std::string reason;
    // Texts are quoted in the label so that an empty one, or one with a trailing space, can be
    // told apart in a failure message.
    std::string what = std::string(c.decl) + " <- " +
                       (c.literal.kind == Value::Text ? "'" + c.literal.s + "'"
                                                      : c.literal.written);
    bool refused = std::string(c.result).rfind("is ", 0) == 0;
    // The column name "c" is passed only to appear in the reason, which is why the expected
    // reasons are put behind "Literal value for 'c' ".
    bool ok = sqlx::valueToStore(c.literal, t, "c", &out, &reason);
    EXPECT_EQ(ok, !refused) << what << ": " << reason;
    // After a refusal the whole reason is compared, not just its start, and out is not looked at.
    if (refused) {
      EXPECT_EQ(reason, std::string("Literal value for 'c' ") + c.result) << what;
      continue;
    }
    EXPECT_EQ(shown(out, t), c.result) << what;
    // What is shown reads back as the value kept.
    if (out.kind == Value::Real) {
      // Exact equality is meant here. 0.30000000000000004 cut to 15 digits would show as 0.3,
      // which reads back as a different double.
      EXPECT_EQ(strtod(shown(out, t).c_str(), nullptr), out.r) << what;
    }
    // The check of the kind leaves out NULL, which is a valid money value but has no cents to read
    // back. For 12.345 the path is 1235 cents, shown "12.35", read back as 1235.
    if (t.code == MONEY_TYPE && out.kind == Value::Int) {
      long long back = 0;
      ASSERT_TRUE(sqlx::moneyFromText(shown(out, t), &back)) << what;
      EXPECT_EQ(back, out.i) << what;
    }
  }
}

// The field length is a property of the declared type, not of its storage: money is 4 though it is
// stored as INTEGER, and date is 4 though its text takes 10 bytes. Only char and text report the
// length they were declared with.
TEST(Values, StorageTypesAndFieldLengths) {
  const struct {
    const char *decl;
    int code;
    const char *storage;
    int length;
  } cases[] = {
      {"int", INT_TYPE, "INTEGER", 4},      {"uint", UINT_TYPE, "INTEGER", 4},
      {"money", MONEY_TYPE, "INTEGER", 4},  {"real", REAL_TYPE, "REAL", 8},
      {"date", DATE_TYPE, "TEXT", 4},       {"time", TIME_TYPE, "TEXT", 4},
      {"char(8192)", CHAR_TYPE, "TEXT", 8192},
      {"TEXT(131072)", TEXT_TYPE, "TEXT", 131072},
  };
  for (const auto &c : cases) {
    ColumnType t = type(c.decl);
    EXPECT_EQ(t.code, c.code) << c.decl;
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(sqlx::storageTypeOf(t.code), c.storage) << c.decl;
    EXPECT_EQ(sqlx::fieldLengthOf(t), c.length) << c.decl;
    ColumnType again;
    // The declaration need not come back letter for letter, as "TEXT(131072)" shows; it has to
    // parse to the same code and length.
    ASSERT_TRUE(sqlx::parseColumnType(sqlx::declarationOf(t), &again)) << c.decl;
    EXPECT_EQ(again.code, t.code);
    EXPECT_EQ(again.length, t.length);
  }
  ColumnType t;
  // These cover a missing, empty, zero or non-numeric length, a length on a type that takes none,
  // and unknown names. "INTEGER" is a storage type but not a declared one; its capitals are not
  // the cause, since "TEXT(131072)" parses.
  for (const char *bad : {"", "blob", "char", "char()", "char(0)", "int(4)",
                          "char(x)", "INTEGER", "varchar(10)"})
    EXPECT_FALSE(sqlx::parseColumnType(bad, &t)) << bad;
}

// Comparing is looser than storing: -1 may be compared with a uint, 1.5 with an int, '2020' with a
// date, and a text longer than its column with that column. Only the group must match, and a
// pattern needs a column whose values are text.
TEST(Values, ComparisonsKeepToTheTypesGroups) {
  const struct {
    const char *decl;
    Value literal;
    bool pattern;
    bool ok;
  } cases[] = {
      {"int", integer(5), false, true},     {"int", real("1.5"), false, true},
      {"int", text("5"), false, false},     {"uint", integer(-1), false, true},
      {"real", integer(2), false, true},    {"money", real("12.35"), false, true},
      {"money", text("1"), false, false},   {"char(5)", text("5"), false, true},
      {"char(5)", integer(5), false, false}, {"date", text("2020"), false, true},
      {"date", integer(2020), false, false}, {"time", text("09"), false, true},
      {"char(2)", text("longer than the column"), false, true},
      {"char(5)", text("a%"), true, true},  {"date", text("2019-%"), true, true},
      {"int", text("1%"), true, false},     {"int", Value(), false, true},
  };
  for (const auto &c : cases) {
    Value out;
    std::string reason;
    bool ok = sqlx::valueToCompare(c.literal, type(c.decl), "a", c.pattern, &out,
                                   &reason);
    EXPECT_EQ(ok, c.ok) << c.decl << " " << c.literal.written << c.literal.s;
    if (!ok) {
      // A mismatch of groups is the one refusal expected here, so a single reason fits every
      // failing case; range, length and format play no part.
      EXPECT_EQ(reason, "Literal value for 'a' is wrong type");
    }
  }
  // Money compares in cents, rounded as it is stored.
  Value cents;
  std::string reason;
  // 12.345 becomes 1235 cents, the same as when stored, so a where with the literal that was
  // inserted finds its row. ASSERT_TRUE stops the test before cents is read without having been
  // set.
  ASSERT_TRUE(sqlx::valueToCompare(real("12.345"), type("money"), "m", false,
                                   &cents, &reason));
  EXPECT_EQ(cents.kind, Value::Int);
  EXPECT_EQ(cents.i, 1235);
}

// Builds a value as an old table held it. The number and its text are passed separately and
// nothing checks that they agree, so each case must give both; a text goes to s and leaves written
// unset.
Value old(Value::Kind kind, const char *written, long long i = 0, double r = 0) {
  Value v;
  v.kind = kind;
  v.i = i;
  v.r = r;
  if (kind == Value::Text) v.s = written;
  else v.written = written;
  return v;
}

// Money converts from the double, not from decimal text as a literal does. 0.125 is an exact tie,
// which %.2f takes to the even digit, 0.12, while rounding half away from zero would give 0.13.
TEST(Values, OldValuesConvertWhereTheirTypeHoldsThem) {
  const struct {
    const char *decl;
    Value old;
    const char *kept; // shown as now, or null when the type can't hold it
  } cases[] = {
      {"int", old(Value::Int, "7", 7), "7"},
      {"int", old(Value::Int, "2147483648", 2147483648LL), nullptr},
      {"int", old(Value::Real, "1.5", 0, 1.5), nullptr},
      {"uint", old(Value::Int, "-1", -1), nullptr},
      {"real", old(Value::Real, "0.1", 0, 0.1), "0.1"},
      {"real", old(Value::Int, "3", 3), "3.0"},
      {"real", old(Value::Real, "Inf", 0, INFINITY), nullptr},
      {"money", old(Value::Real, "12.345", 0, 12.345), "12.35"}, // as %.2f showed it
      {"money", old(Value::Real, "0.125", 0, 0.125), "0.12"},    // likewise
      {"money", old(Value::Int, "3", 3), "3.00"},
      {"money", old(Value::Text, "abc"), nullptr},
      {"date", old(Value::Text, "2019-03-01"), "2019-03-01"},
      {"date", old(Value::Real, "2019.1", 0, 2019.1), nullptr},
      {"date", old(Value::Text, "hello"), nullptr},
      {"time", old(Value::Int, "930", 930), nullptr},
      {"time", old(Value::Text, "09:30:00"), "09:30:00"},
      {"char(3)", old(Value::Text, "abcdef"), "abcdef"}, // the caller widens
      {"char(3)", old(Value::Int, "42", 42), "42"},
  };
  for (const auto &c : cases) {
    ColumnType t = type(c.decl);
    Value out;
    bool ok = sqlx::convertOldValue(c.old, t, &out);
    EXPECT_EQ(ok, c.kept != nullptr) << c.decl << " " << c.old.written << c.old.s;
    // kept is tested as well because a conversion that wrongly succeeds arrives here with a null
    // pointer, which can't be compared with a string.
    if (ok && c.kept) {
      EXPECT_EQ(shown(out, t), c.kept) << c.decl;
    }
  }
}


// The shown text of a real, as printf and strtod define it: the first of
// %.15g, %.16g and %.17g that reads back the same, ".0" after a whole
// number without exponent.
std::string realByPrintf(double v) {
  char buf[64];
  // 17 significant digits identify any finite double, so the last round leaves a correct text even
  // without the break. 0.1 stops at 15 digits; 0.2 + 0.1 reads back wrong as 0.3 at 15 and 16 and
  // needs all 17.
  for (int digits = 15; digits <= 17; digits++) {
    snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (strtod(buf, nullptr) == v) break;
  }
  std::string out = buf;
  // Infinity prints without a point or an exponent, so without isfinite it would become "inf.0".
  // 1e+20 has an exponent and stays as it is, while 100 becomes "100.0".
  if (isfinite(v) && out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

TEST(Values, RealTextIsPrintfsShortestRoundTrip) {
  // Several of these sit where %g changes form. 1e15 fits 15 digits and prints as "1e+15", but
  // 1234567890123456 needs 16, and at that precision prints in full, so it becomes
  // "1234567890123456.0".
  std::vector<double> cases = {0.0, -0.0, 1.0, -1.0, 0.1, 0.2 + 0.1, 1e20, 1e21,
                               1e15, 1e16, 1e17, 123456789.12345679, 1e-4, 1e-5,
                               0.00012345, 5e-324, 2.2250738585072014e-308,
                               1.7976931348623157e308, 9007199254740993.0,
                               HUGE_VAL, -HUGE_VAL, 100.0, 1234567890123456.0,
                               12345678901234567.0, 0.3, 2.5, 1.0 / 3.0};
  // A fixed start gives the same values on each run, so a failure can be repeated. It must not be
  // zero: the shifts and xors below would then yield zero forever.
  unsigned long long x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 100000; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double d;
    // Copies the bits instead of converting the number, so the doubles spread over all exponents,
    // including subnormals and infinities.
    memcpy(&d, &x, sizeof d);
    // NaN equals nothing, itself included, so a round trip can't be judged by comparing.
    if (!isnan(d)) cases.push_back(d);
    // Short decimals, whole numbers and quarters, as tables hold them.
    cases.push_back((double)(long long)(x % 2000000001) / 1000.0 - 1000000.0);
    // Quarters are exact in binary, up to 24999999.75 here.
    cases.push_back((double)(x % 100000000) * 0.25);
    // The shift leaves 53 bits, as many as a double holds exactly, so the conversion does not
    // round.
    cases.push_back((double)(long long)(x >> 11));
  }
  // Texts are compared, not numbers, so -0.0 must keep its sign although it equals 0.0.
  for (double d : cases) ASSERT_EQ(sqlx::realText(d), realByPrintf(d)) << d;
}

TEST(Values, MoneyAndIntegerCharsAreTheirDigits) {
  // One buffer serves both functions. The longest text needed here is LLONG_MIN as money,
  // "-92233720368547758.08", 21 characters.
  char buf[sqlx::kNumberChars];
  for (long long v : {0LL, 5LL, -5LL, 99LL, 100LL, -100LL, 123456LL, -1235LL,
                      LLONG_MAX, LLONG_MIN, LLONG_MIN + 1}) {
    char want[64];
    // Negating LLONG_MIN as a signed number would overflow. Unsigned subtraction wraps instead and
    // gives its magnitude, 9223372036854775808.
    unsigned long long m = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
    // The sign is printed apart because the whole part may be zero: -5 cents gives 0 and 5, and
    // must read "-0.05".
    snprintf(want, sizeof want, "%s%llu.%02llu", v < 0 ? "-" : "", m / 100, m % 100);
    // The returned length marks the end of the text, so the check does not rely on a terminating
    // zero in buf.
    EXPECT_EQ(std::string(buf, sqlx::moneyChars(v, buf)), want) << v;
    EXPECT_EQ(sqlx::moneyText(v), want) << v;
    EXPECT_EQ(std::string(buf, sqlx::integerChars(v, buf)), std::to_string(v));
  }
}

} // namespace
