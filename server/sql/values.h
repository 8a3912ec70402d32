// values.h - the dialect's column types and their values: what a literal
// of each type may be, the SQLite type that keeps it unchanged, and the
// text it is shown as.
//
//   type     accepts                               stored as    shown as
//   int      a whole number, -2147483648 ..        INTEGER      its digits
//            2147483647
//   uint     a whole number, 0 .. 4294967295       INTEGER      its digits
//   real     any finite number                     REAL         the fewest digits that
//                                                               read back as the same
//                                                               double ("0.1", "1e+20");
//                                                               a whole number keeps
//                                                               ".0" ("3.0")
//   money    any number, rounded half away from    INTEGER      the amount with two
//            zero to whole cents from its          (cents)      decimals ("-12.35")
//            decimal text (never through a double)
//   char(n)  a text of at most n bytes             TEXT         as stored
//   text(n)  a text of at most n bytes             TEXT         as stored
//   date     a text 'YYYY-MM-DD' naming a day      TEXT         as stored
//            of the Gregorian calendar, years
//            0001 to 9999
//   time     a text 'HH:MM:SS', 00:00:00 ..        TEXT         as stored
//            23:59:59
//
// NULL fits every type (a not-null column refuses it through SQLite).  A
// value is never cut or rounded to fit beyond what the table says: it is
// refused with a reason that names the column.  Tables are STRICT, so
// SQLite stores each value in the class given here and converts nothing.
//
// Comparisons in a where condition follow the types' groups: the text
// types (char, text, date, time) compare with texts, as their bytes do,
// and the numeric ones (int, uint, real, money) with numbers; a number
// compared with a money column is taken in cents as it would be stored,
// one compared with a real column as the double it reads as (so a whole
// number beyond 2^53 is compared as its nearest double).
//
// Pure code: no SQLite, no I/O, no state; safe on any thread.
#ifndef SERVER_VALUES_H
#define SERVER_VALUES_H

#include <string>

#include "msql_protocol.h"

namespace sqlx {

// A literal of a statement, or a value as SQLite keeps it.
struct Value {
  enum Kind { Int, Real, Text, Null };
  Kind kind = Null;
  long long i = 0;
  double r = 0;
  std::string s;       // Text: the text
  std::string written; // Int and Real: the number as written, sign included
};

// A column's dialect type: a type code of msql_protocol.h and, for char
// and text, the length n.
struct ColumnType {
  int code = CHAR_TYPE;
  int length = 0;
};

// The longest char(n) or text(n) that create table accepts: a page as long
// as a request may carry.
const int kMaxTextLength = 131072;

// The type declared as decl ("int", "char(20)"; letter case aside), as
// create table writes it and the catalog of column types keeps it.  False
// for anything else.
bool parseColumnType(const std::string &decl, ColumnType *out);
// The declaration of t, as parseColumnType reads it ("char(20)").
std::string declarationOf(const ColumnType &t);
// The name of a type code ("int", "char", ...).
const char *typeName(int code);
// The STRICT column type that keeps values of type code: "INTEGER",
// "REAL" or "TEXT".
const char *storageTypeOf(int code);
// The length that field descriptions give: 4 for int, uint, date, time
// and money, 8 for real, n for char(n) and text(n).
int fieldLengthOf(const ColumnType &t);
bool isNumericType(int code); // int, uint, real, money
bool isTextType(int code);    // char, text, date, time

// The value that literal stores in a column of type t named column, in
// the class SQLite keeps it in.  False with the reason ("Literal value for
// 'a' is wrong type", or why it does not fit) in *reason.  out may be
// &literal (the value is then converted in place).
bool valueToStore(const Value &literal, const ColumnType &t,
                  const std::string &column, Value *out, std::string *reason);
// The value that literal is compared as with a column of type t: a text
// for a text type, a number for a numeric one (cents for money).  A like
// pattern (pattern set) needs a text type.  False with the reason.  out
// may be &literal.
bool valueToCompare(const Value &literal, const ColumnType &t,
                    const std::string &column, bool pattern, Value *out,
                    std::string *reason);

// The range that "column = column + N" keeps a column of type t in: the
// sum of an int must stay within -2147483648 .. 2147483647, of a uint
// within 0 .. 4294967295.  False with the reason for any other type.
bool sumBounds(const ColumnType &t, const std::string &column, long long *lo,
               long long *hi, std::string *reason);

// A value stored before the types were kept (SQLite's affinity may have
// turned a date into a number), as a column of type t keeps it now; its
// written field holds the text it was shown as.  Text types take any
// value as its text whatever its length (the caller sizes the column).
// False when t can't hold it.
bool convertOldValue(const Value &old, const ColumnType &t, Value *out);

// 'YYYY-MM-DD' of a real day; 'HH:MM:SS' of a real time of day.
bool isDate(const std::string &text);
bool isTime(const std::string &text);
// The number written as text (digits with an optional sign, point and
// exponent) in whole cents, rounded half away from zero.  False when it is
// not such a number or does not fit a signed 64-bit count of cents.
bool moneyFromText(const std::string &text, long long *cents);
// Cents as an amount with two decimals: 1235 -> "12.35", -5 -> "-0.05".
std::string moneyText(long long cents);
// A finite double in the fewest significant digits that read back as the
// same double, with ".0" after a whole number written without exponent:
// the first of printf's %.15g, %.16g and %.17g that strtod reads back as
// the same double.  (Infinities and NaN are shown as printf shows them,
// without ".0".)
std::string realText(double value);

// The reason of a select whose sum() is past what its result's type
// holds (a 64-bit count for whole numbers and money, a finite double for
// reals), the same on every engine.
extern const char kSumOutOfRange[];

// The room that the *Chars functions below need at most.
const size_t kNumberChars = 48;
// The same texts written to out (kNumberChars bytes), without a
// terminator; they return the bytes written.  integerChars writes the
// digits of value with a '-' before a negative one.
size_t moneyChars(long long cents, char *out);
size_t realChars(double value, char *out);
size_t integerChars(long long value, char *out);

} // namespace sqlx

#endif // SERVER_VALUES_H
