// The parts of urlstat-web that need no server: a request's view read from
// its parameters, the range before it, the cache key, the secret compare
// and the rules of who may be served.
#include "http.h"
#include "period.h"
#include "view.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using Params = std::map<std::string, std::string>;

// Feeds tables of inputs to the web functions and checks the dates, flags and error texts that
// come back, with no socket and no clock. read() hands parseView a map as the source of parameters
// and kToday as the current day, so relative ranges give fixed dates. The views it fills then go
// on to previousView and viewKey, while the last two tests call sameSecret and listenAllowed
// directly. Changing kToday shifts the expected dates of the rows with last, today or a bare month
// name.
const int64_t kToday = urlstat::daysFromCivil(2026, 12, 20);

// An absent parameter is looked up as null and a present but empty one as "", so parseView can
// tell the two apart. The pointers lead into params and last as long as the map does.
bool read(const Params &params, web::View *view, std::string *error) {
  return web::parseView(
      [&](const char *name) {
        auto it = params.find(name);
        return it == params.end() ? nullptr : it->second.c_str();
      },
      kToday, view, error);
}

TEST(View, ReadsTheReportsRangesAndFilters) {
  // Both ends count and today is the last day, so 7d begins on the 14th (20 - 6), 2w on the 7th
  // (20 - 13), and 30d goes back 29 days to November 21.
  const struct {
    Params params;
    const char *since, *until;  // "" for an open end; null: not ranged
  } cases[] = {
      {{}, nullptr, nullptr},
      {{{"last", "7d"}}, "2026-12-14", "2026-12-20"},
      {{{"last", "2w"}}, "2026-12-07", "2026-12-20"},
      {{{"during", "2026-12"}}, "2026-12-01", "2026-12-31"},
      {{{"during", "today"}}, "2026-12-20", "2026-12-20"},
      {{{"during", "november"}}, "2026-11-01", "2026-11-30"},
      {{{"since", "2026-12-05"}}, "2026-12-05", ""},
      {{{"until", "2026-11"}}, "", "2026-11-30"},
      {{{"since", "2026-11-03"}, {"until", "2026-12-04"}}, "2026-11-03", "2026-12-04"},
      {{{"last", "30d"}, {"compare", "1"}}, "2026-11-21", "2026-12-20"},
  };
  for (const auto &c : cases) {
    web::View v;
    std::string error;
    // The map is sorted by name, so the trace shows the alphabetically first parameter: the 30d
    // row appears as "compare=1".
    SCOPED_TRACE(c.params.empty() ? "none" : c.params.begin()->first + "=" +
                                                 c.params.begin()->second);
    ASSERT_TRUE(read(c.params, &v, &error)) << error;
    EXPECT_EQ(v.query.ranged, c.since != nullptr);
    // Also keeps the null since and until of such a row out of the string comparisons below.
    if (!c.since) continue;
    EXPECT_EQ(v.since, c.since);
    EXPECT_EQ(v.until, c.until);
    // An open end is an empty string and has no day to compare, so the period's day numbers are
    // checked only at the ends that are named.
    if (*c.since) {
      EXPECT_EQ(urlstat::formatDay(v.query.period.first), c.since);
    }
    if (*c.until) {
      EXPECT_EQ(urlstat::formatDay(v.query.period.last), c.until);
    }
  }
}

TEST(View, ReadsTheFilters) {
  web::View v;
  std::string error;
  ASSERT_TRUE(read({{"match", "%/sport/%"}, {"site", "https://www.example.net"},
                    {"top", "1000"}, {"status", "2xx,4xx"}, {"crawlers", "0"}},
                   &v, &error))
      << error;
  EXPECT_TRUE(v.query.matched);
  EXPECT_EQ(v.query.pattern, "%/sport/%");
  EXPECT_EQ(v.query.site, "https://www.example.net");
  EXPECT_EQ(v.query.top, 1000);
  EXPECT_EQ(v.statuses, 1u | 4u);
  EXPECT_FALSE(v.crawlers);
  // Reuses v, which still holds the filters of the first call, so parseView must also clear what
  // an earlier call left there.
  ASSERT_TRUE(read({{"status", "2xx,3xx,4xx,5xx"}, {"match", ""}}, &v, &error));
  EXPECT_EQ(v.statuses, 0u) << "every class is no filter";
  EXPECT_FALSE(v.query.matched) << "an empty filter box is no filter";
}

TEST(View, RefusesWhatTheReportRefusesAndMore) {
  // The top rows 0 and 1001 lie just outside the accepted range; ReadsTheFilters covers 1000
  // itself.
  const struct {
    Params params;
    const char *reason;
  } cases[] = {
      {{{"during", "2026-12"}, {"since", "2026-12-01"}}, "during does not go with"},
      {{{"last", "7d"}, {"until", "2026-12-01"}}, "last does not go with"},
      {{{"since", "2026-12-10"}, {"until", "2026-12-01"}}, "ends before it begins"},
      {{{"during", "2026-02-30"}}, "no day of the calendar"},
      {{{"last", "0"}}, "last:"},
      {{{"top", "0"}}, "top takes a number from 1 to 1000"},
      {{{"top", "1001"}}, "top takes"},
      {{{"top", "10x"}}, "top takes"},
      {{{"compare", "1"}}, "compare needs a range with both ends"},
      {{{"compare", "1"}, {"since", "2026-12-01"}}, "compare needs a range with both ends"},
      {{{"compare", "2"}, {"last", "7d"}}, "compare takes 1 or 0"},
      {{{"status", "6xx"}}, "status takes a list"},
      {{{"status", "2xx,"}}, "status takes a list"},
      {{{"crawlers", "maybe"}}, "crawlers takes 1 or 0"},
      {{{"site", "www.example.net"}}, "site takes a site as scheme://host"},
      {{{"site", "http://a%.example"}}, "site takes"},
  };
  for (const auto &c : cases) {
    web::View v;
    std::string error;
    SCOPED_TRACE(c.reason);
    EXPECT_FALSE(read(c.params, &v, &error));
    // The reason may stand anywhere in the message, so the wording around it can change without
    // breaking the test.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(View, ThePreviousRangeHasTheSameLengthAndEndsTheDayBefore) {
  // March has 31 days, so the range before it takes the 28 days of February and the last three of
  // January, starting on the 29th. The 2028 row crosses a leap day.
  const struct {
    Params params;
    const char *since, *until;
  } cases[] = {
      {{{"last", "7d"}}, "2026-12-07", "2026-12-13"},
      {{{"during", "2026-03"}}, "2026-01-29", "2026-02-28"},
      {{{"during", "2026-12-20"}}, "2026-12-19", "2026-12-19"},
      {{{"during", "2028-03-01"}}, "2028-02-29", "2028-02-29"},
  };
  for (const auto &c : cases) {
    web::View v, before;
    std::string error;
    ASSERT_TRUE(read(c.params, &v, &error)) << error;
    ASSERT_TRUE(web::previousView(v, &before));
    EXPECT_EQ(before.since, c.since);
    EXPECT_EQ(before.until, c.until);
    // Both ends are included, so last - first is the length less one; equal differences mean equal
    // lengths.
    EXPECT_EQ(before.query.period.last - before.query.period.first,
              v.query.period.last - v.query.period.first);
  }
  web::View open, before;
  std::string error;
  ASSERT_TRUE(read({{"since", "2026-12-01"}}, &open, &error));
  EXPECT_FALSE(web::previousView(open, &before)) << "an open range has none";
}

TEST(View, KeysTellEveryViewApart) {
  const Params views[] = {
      {},
      {{"last", "7d"}},
      {{"last", "7d"}, {"compare", "1"}},
      {{"last", "8d"}},
      {{"since", "2026-12-14"}},
      {{"since", "2026-12-14"}, {"until", "2026-12-21"}},
      {{"match", "a"}},
      {{"match", "b"}},
      {{"site", "http://a"}},
      {{"site", "http://a"}, {"match", "b"}},
      {{"site", "http://ab"}},
      {{"top", "11"}},
      {{"status", "2xx"}},
      {{"crawlers", "0"}},
  };
  std::set<std::string> keys;
  for (const Params &p : views) {
    web::View v;
    std::string error;
    ASSERT_TRUE(read(p, &v, &error)) << error;
    keys.insert(web::viewKey(v));
  }
  // The set drops duplicates, so its size equals the number of views only when no two share a key.
  EXPECT_EQ(keys.size(), sizeof views / sizeof views[0]);
  web::View a, b;
  std::string error;
  ASSERT_TRUE(read({{"last", "7d"}}, &a, &error));
  // With kToday on December 20, 7d covers the 14th to the 20th, so the key must come from the
  // resolved days and not from the parameters as written.
  ASSERT_TRUE(read({{"since", "2026-12-14"}, {"until", "2026-12-20"}}, &b, &error));
  EXPECT_EQ(web::viewKey(a), web::viewKey(b)) << "the same days are the same view";
}

TEST(Secret, EqualOnlyWhenEveryByteAndTheLengthAre) {
  // The last row gives its lengths explicitly: built from the bare literals, both strings would
  // stop at the NUL as "ab" and compare equal.
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"0123456789abcdef", "0123456789abcdef", true},
      {"0123456789abcdef", "0123456789abcdeF", false},
      {"0123456789abcdef", "0123456789abcde", false},
      {"0123456789abcdef", "0123456789abcdef0", false},
      {"", "", true},
      {"", "a", false},
      {std::string("ab\0c", 4), std::string("ab\0d", 4), false},
  };
  for (const auto &c : cases) EXPECT_EQ(web::sameSecret(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(Listen, BeyondLoopbackOnlyWithTlsAndATokenOrWhenToldSo) {
  // Beyond loopback, TLS alone or a token alone is refused, and the insecure flag allows the
  // address without either. The IPv4-mapped form of loopback counts as beyond it.
  const struct {
    const char *address;
    bool tls, token, insecure, allowed;
  } cases[] = {
      {"127.0.0.1", false, false, false, true},
      {"127.3.2.1", false, false, false, true},
      {"::1", false, false, false, true},
      {"0.0.0.0", false, false, false, false},
      {"::", false, false, false, false},
      {"192.0.2.7", true, false, false, false},
      {"192.0.2.7", false, true, false, false},
      {"192.0.2.7", true, true, false, true},
      {"192.0.2.7", false, false, true, true},
      {"::ffff:127.0.0.1", false, false, false, false},
  };
  for (const auto &c : cases) {
    web::HttpSettings s;
    s.address = c.address;
    // The text is no valid certificate, so the row allowed with TLS and a token holds only if
    // listenAllowed does not parse it.
    if (c.tls) s.certPem = s.keyPem = "pem";
    if (c.token) s.token = "0123456789abcdef";
    std::string error;
    EXPECT_EQ(web::listenAllowed(s, c.insecure, &error), c.allowed) << c.address;
    // A refusal has to name the option that overrides it, so that whoever starts the program
    // learns of it from the message.
    if (!c.allowed) {
      EXPECT_NE(error.find("--insecure-listen"), std::string::npos) << error;
    }
  }
}

} // namespace
