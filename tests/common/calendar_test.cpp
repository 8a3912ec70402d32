// The calendar of the url tables: days and their text forms round trip,
// months have their edges, and the texts read are only the calendar's.
#include "calendar.h"

#include <gtest/gtest.h>

namespace {

using namespace urlstat;

TEST(Calendar, DaysRoundTrip) {
  // Day 0 is 1970-01-01 and earlier days are negative: -800000 falls before year 1, 11016 is the
  // leap day 2000-02-29, and 2932896 is 9999-12-31.
  for (int64_t d : {-800000L, -1L, 0L, 1L, 11016L, 19723L, 20000L, 2932896L}) {
    int64_t y;
    unsigned m, day;
    civilFromDays(d, &y, &m, &day);
    EXPECT_EQ(daysFromCivil(y, m, day), d);
  }
  EXPECT_EQ(formatDay(0), "1970-01-01");
  EXPECT_EQ(formatDateTime(951782400), "2000-02-29 00:00:00");
  // Division has to round down here: one second before the epoch belongs to day -1, while
  // truncating -1 / 86400 would give 0.
  EXPECT_EQ(dayOf(-1), -1);
}

TEST(Calendar, RoundTripsAndMonthEdgesOverTenThousandYears) {
  // The 997-day step samples varied months and days. Its last sample is 9999-11-14, so monthEnd(d)
  // + 1 below stays within four-digit years and the substr offsets hold.
  for (int64_t d = daysFromCivil(1, 1, 1); d <= daysFromCivil(9999, 12, 31); d += 997) {
    int64_t parsed = 0;
    ASSERT_TRUE(parseDay(formatDay(d), &parsed)) << d;
    EXPECT_EQ(parsed, d);
    EXPECT_LE(monthStart(d), d);
    EXPECT_GE(monthEnd(d), d);
    EXPECT_EQ(formatDay(monthStart(d)).substr(8), "01");
    // The month digits must change on the day after monthEnd, so an end that falls short of the
    // month's last day fails here.
    EXPECT_NE(formatDay(monthEnd(d) + 1).substr(5, 2), formatDay(d).substr(5, 2));
  }
  EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
}

TEST(Calendar, ReadsCommandLineTimes) {
  Epoch t;
  bool dateOnly;
  ASSERT_TRUE(parseDateTime("2024-02-29", &t, &dateOnly));
  EXPECT_TRUE(dateOnly);
  EXPECT_EQ(formatDateTime(t), "2024-02-29 00:00:00");
  ASSERT_TRUE(parseDateTime("2024-03-01T12:34", &t, &dateOnly));
  EXPECT_FALSE(dateOnly);
  EXPECT_EQ(formatDateTime(t), "2024-03-01 12:34:00");
  ASSERT_TRUE(parseDateTime("2024-03-01 12:34:56", &t, &dateOnly));
  EXPECT_EQ(formatDateTime(t), "2024-03-01 12:34:56");
  // Each text breaks one rule, such as a leap day in a common year, hour 24, second 60 or an hour
  // without minutes.
  for (const char *bad : {"2023-02-29", "2024-13-01", "2024-1-01", "2024-01-01 24:00",
                          "2024-01-01 12:00:60", "yesterday", "2024-01-01 12"})
    EXPECT_FALSE(parseDateTime(bad, &t, &dateOnly)) << bad;
}

// A day alone is what parseDateTime reads without a time, from year 1 on.
TEST(Calendar, DayAloneAgreesWithDateTimeFromYearOne) {
  struct Case {
    const char *text;
    bool day;
  } cases[] = {
      {"2024-02-29", true},  {"0001-01-01", true},        {"9999-12-31", true},
      {"0000-06-01", false}, {"2023-02-29", false},       {"2024-01-01 00:00", false},
      {"2024-01-1", false},  {"2024/01/01", false},       {"", false},
  };
  for (const Case &c : cases) {
    int64_t day = 0;
    EXPECT_EQ(parseDay(c.text, &day), c.day) << c.text;
    Epoch t;
    bool dateOnly = false;
    // Only accepted days are compared, since parseDay also refuses a date followed by a time.
    if (c.day) {
      ASSERT_TRUE(parseDateTime(c.text, &t, &dateOnly)) << c.text;
      EXPECT_TRUE(dateOnly);
      EXPECT_EQ(t, day * 86400) << c.text;
    }
  }
}

} // namespace
