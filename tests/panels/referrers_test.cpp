// referrers_test.cpp - referring sites and URLs: the own site's hosts
// (given in any form) and the request's own host left out, queries and
// fragments dropped, hosts in lower case without port or user; search
// engines under their many domains, and look-alikes that are none.
#include <gtest/gtest.h>

#include "referrers.h"

namespace {

// Sends referrers through a classifier that has been told its own hosts, and checks both the
// decision to count and the cleaned host and URL. Own hosts are added before the first classify
// call, since the refusals of example.com rest on them. The search engine test needs no
// classifier: it passes bare lower-case host names to a free function.
TEST(Referrers, AreTheForeignSitesWithoutQueries) {
  panels::ReferrerClassifier r;
  r.addOwnHost("https://WWW.Example.com:8443/");
  r.addOwnHost("example.com");
  struct Case {
    // vhost is the host the request was made to. The same blog.example.org link is refused when
    // vhost names that host and counted when vhost is empty.
    const char *referer, *vhost;
    bool counted;
    const char *host, *url;
  } cases[] = {
      {"-", "", false, "", ""},
      {"", "", false, "", ""},
      {"https://www.example.com/a?b", "", false, "", ""},
      {"http://EXAMPLE.com:80/x", "", false, "", ""},
      {"https://blog.example.org/post?id=1#c", "blog.example.org", false, "", ""},
      {"https://blog.example.org/post?id=1#c", "", true, "blog.example.org",
       "https://blog.example.org/post"},
      {"HTTPS://News.Site.NET:443/Story/1", "", true, "news.site.net",
       "https://news.site.net/Story/1"},
      {"https://user:pw@other.org", "", true, "other.org", "https://other.org/"},
      {"https://www.google.co.uk/search?q=secret+words", "", true, "www.google.co.uk",
       "https://www.google.co.uk/search"},
      {"android-app://com.google.android.gm/", "", true, "com.google.android.gm",
       "android-app://com.google.android.gm/"},
      {"not a url", "", false, "", ""},
      {"https://bad host/", "", false, "", ""},
  };
  for (const auto &c : cases) {
    panels::Referrer out;
    ASSERT_EQ(r.classify(c.referer, c.vhost, &out), c.counted) << c.referer;
    // A refused referrer has no result to compare; the empty host and url in those rows are only
    // fillers.
    if (!c.counted) continue;
    EXPECT_EQ(out.host, c.host) << c.referer;
    EXPECT_EQ(out.url, c.url) << c.referer;
  }
  panels::Referrer out;
  // The input is 17 + 400 = 417 characters long. An overlong URL is still counted, but cut to
  // exactly kMaxReferrer.
  ASSERT_TRUE(r.classify("https://long.org/" + std::string(400, 'x'), "", &out));
  EXPECT_EQ(out.url.size(), panels::kMaxReferrer);
}

TEST(Referrers, MarkSearchEnginesUnderTheirDomains) {
  // The false rows hold the near misses: an engine's name as a subdomain, as the tail of a longer
  // name, or in front of a foreign domain. For Brave only the search host counts, not brave.com.
  struct Case {
    const char *host;
    bool search;
  } cases[] = {
      {"www.google.com", true},      {"google.de", true},          {"www.google.co.uk", true},
      {"www.bing.com", true},        {"duckduckgo.com", true},     {"html.duckduckgo.com", true},
      {"search.yahoo.co.jp", true},  {"yandex.com.tr", true},      {"www.baidu.com", true},
      {"www.ecosia.org", true},      {"search.brave.com", true},
      {"www.example.com", false},    {"google.example.com", false}, {"notgoogle.com", false},
      {"mygoogle.co.uk", false},     {"brave.com", false},         {"duckduckgo.com.evil.net", false},
  };
  for (const auto &c : cases) EXPECT_EQ(panels::isSearchEngine(c.host), c.search) << c.host;
}

} // namespace
