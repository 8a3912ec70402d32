// The periods of --since, --until, --during and --last, read against a
// fixed today, and what they refuse.
#include "period.h"

#include <gtest/gtest.h>

namespace {

// Turns a date literal into the day number the parsers take. EXPECT_TRUE is used because
// ASSERT_TRUE cannot stand in a function that returns a value, so a bad literal is reported and
// the test goes on.
int64_t day(const char *text) {
  int64_t d = 0;
  EXPECT_TRUE(urlstat::parseDay(text, &d)) << text;
  return d;
}

// Both ends are inclusive: a single day gives first equal to last. February shows the leap rule,
// 29 days in 2024 but 28 in 2100. With today at 2027-01-15, "feb" means 2026, as February 2027 has
// not begun; "dec" on 2026-12-01 already means that month, and runs on past today.
TEST(Period, FormsAndTheirDays) {
  const struct {
    const char *text, *today, *first, *last;
  } cases[] = {
      {"2026-12-24", "2027-01-15", "2026-12-24", "2026-12-24"},
      {"2024-02-29", "2027-01-15", "2024-02-29", "2024-02-29"},
      {"2026-12", "2027-01-15", "2026-12-01", "2026-12-31"},
      {"2024-02", "2027-01-15", "2024-02-01", "2024-02-29"},
      {"2100-02", "2027-01-15", "2100-02-01", "2100-02-28"},
      {"2026", "2027-01-15", "2026-01-01", "2026-12-31"},
      // A month's name: the latest one that has begun.
      {"December", "2027-01-15", "2026-12-01", "2026-12-31"},
      {"dec", "2026-12-01", "2026-12-01", "2026-12-31"},
      {"JANUARY", "2027-01-15", "2027-01-01", "2027-01-31"},
      {"feb", "2027-01-15", "2026-02-01", "2026-02-28"},
      {"february", "2028-03-01", "2028-02-01", "2028-02-29"},
      {"today", "2026-03-01", "2026-03-01", "2026-03-01"},
      {"Yesterday", "2026-03-01", "2026-02-28", "2026-02-28"},
  };
  for (const auto &c : cases) {
    report::Period p;
    std::string err;
    ASSERT_TRUE(report::parsePeriod(c.text, day(c.today), &p, &err)) << c.text << ": " << err;
    EXPECT_EQ(urlstat::formatDay(p.first), c.first) << c.text;
    EXPECT_EQ(urlstat::formatDay(p.last), c.last) << c.text;
  }
}

// Today counts as one of the days: "7d" on 2026-03-10 starts six days back, on 03-04, and "2w"
// thirteen back, on 02-25. A bare number means days.
TEST(Period, LastDaysAndWeeksEndToday) {
  const struct {
    const char *text, *first;
  } cases[] = {{"1", "2026-03-10"},  {"7d", "2026-03-04"}, {"7D", "2026-03-04"},
               {"2w", "2026-02-25"}, {"31d", "2026-02-08"}};
  for (const auto &c : cases) {
    report::Period p;
    std::string err;
    ASSERT_TRUE(report::parseLast(c.text, day("2026-03-10"), &p, &err)) << c.text << ": " << err;
    EXPECT_EQ(urlstat::formatDay(p.first), c.first) << c.text;
    EXPECT_EQ(urlstat::formatDay(p.last), "2026-03-10") << c.text;
  }
}

TEST(Period, Refusals) {
  const char *periods[] = {"2026-02-29", "2026-13",  "2026-00", "2026-12-32", "0000",
                           "26-12-01",   "2026/12",  "decem",   "",           "tomorrow",
                           "2026-12-1",  "2026-1-01", " 2026"};
  for (const char *text : periods) {
    report::Period p;
    std::string err;
    EXPECT_FALSE(report::parsePeriod(text, day("2026-06-01"), &p, &err)) << text;
    EXPECT_FALSE(err.empty()) << text;
  }
  // The last of these include well-formed numbers refused for their size, 36601 and 1000000w, and
  // a space before the unit.
  const char *lasts[] = {"0", "0d", "-1", "7m", "d", "", "36601", "1000000w", "7 d"};
  for (const char *text : lasts) {
    report::Period p;
    std::string err;
    EXPECT_FALSE(report::parseLast(text, day("2026-06-01"), &p, &err)) << text;
  }
}

} // namespace
