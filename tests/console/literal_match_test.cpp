// Every console operation that finds a URL touches that URL's row alone,
// whatever wildcard, escape or quote characters the URL holds.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_helpers.h"
#include "dbclient.h"
#include "test_server.h"
#include "urlstat.h"

using namespace consoletest;

namespace {

// Each URL with another beside it that a wildcard or a lost escape would
// take for it.  Ten rows: the marking pass walks them all.
const std::vector<std::string> kUrls = {
    "%",
    "http://x.example/a%20b",   "http://x.example/a%2520b",
    "http://x.example/a_b",     "http://x.example/aXb",
    "http://x.example/a\\b",    "http://x.example/ab",
    "http://x.example/it's",    "http://x.example/it\\'s",
    "http://x.example/_",
};

class LiteralMatch : public ConnectedTest {
 protected:
  // The rows of kUrls, each marked, expired and with a page of its own.
  void prepare(const std::string &leaveOut = "") {
    std::vector<UrlRow> rows;
    int n = 0;
    for (const std::string &u : kUrls) {
      ++n;
      if (u == leaveOut) continue;
      rows.push_back({u, 100 - n, 0, 1, "2024-01-01 00:00:00",
                      "2000-01-01 00:00:00", "page " + std::to_string(n), -1});
    }
    prepareTable(sock, rows);
  }
  // col of every row, in the order of kUrls ("<no row>" for a missing one).
  std::vector<std::string> all(const char *col) {
    std::vector<std::string> out;
    for (const std::string &u : kUrls)
      out.push_back(value(sock, std::string("select ") + col +
                                    " from url where url_name = " + quoted(u)));
    return out;
  }
  // before with entry i replaced by v.
  static std::vector<std::string> with(std::vector<std::string> before,
                                       size_t i, const std::string &v) {
    before[i] = v;
    return before;
  }
};

TEST_F(LiteralMatch, EscapePattern) {
  struct {
    const char *in, *out;
  } cases[] = {{"plain", "plain"},     {"50%", "50\\%"},
               {"a_b", "a\\_b"},       {"a\\b", "a\\\\b"},
               {"it's", "it's"},       {"%_\\", "\\%\\_\\\\"}};
  for (const auto &c : cases) EXPECT_EQ(escapePattern(c.in), c.out) << c.in;
  EXPECT_EQ(escapePattern(nullptr), "");
  // The pattern escapes come first, the text's second.
  EXPECT_EQ(urlMatch("a%'\\"), "url_name clike 'a\\\\%\\'\\\\\\\\'");
}

TEST_F(LiteralMatch, EachOperationTouchesItsOwnRowOnly) {
  for (size_t i = 0; i < kUrls.size(); ++i) {
    const std::string &u = kUrls[i];
    SCOPED_TRACE(u);
    prepare();
    EXPECT_EQ(findUrl(sock, u.c_str()), 1);

    std::vector<std::string> amounts = all("amount");
    captureStdout([&] { updateUrlAmount(sock, u.c_str()); });
    EXPECT_EQ(all("amount"), with(amounts, i, std::to_string(100 - (int)i)));

    std::vector<std::string> pages = all("f_html");
    std::string page;
    captureStdout([&] { page = getHtml(sock, u.c_str()); });
    EXPECT_EQ(page, pages[i]);
    captureStdout([&] { insertHTML(sock, u.c_str(), "new page", 8); });
    EXPECT_EQ(all("f_html"), with(pages, i, "new page"));

    // Every row's expiry has passed: only the one asked about loses its mark.
    std::vector<std::string> marks = all("f_id");
    captureStdout([&] { checkUrlExpires(sock, u.c_str()); });
    EXPECT_EQ(all("f_id"), with(marks, i, "0"));

    // The marking pass marks it, now that it is unmarked, and stores its
    // page; every other row keeps its mark and page.
    pages = all("f_html");
    captureStdout([&] { findTopTen(sock, u.c_str(), "top page", 8); });
    EXPECT_EQ(all("f_id"), marks);
    EXPECT_EQ(all("f_html"), with(pages, i, "top page"));
  }
}

// A URL is recorded although another that its pattern would match, if it
// were one, is there already.
TEST_F(LiteralMatch, InsertUrlIsNotFooledByALookalike) {
  for (size_t i = 0; i < kUrls.size(); ++i) {
    const std::string &u = kUrls[i];
    SCOPED_TRACE(u);
    prepare(u);
    EXPECT_EQ(findUrl(sock, u.c_str()), 0);
    EXPECT_EQ(captureStdout([&] { insert_Url(sock, u.c_str(), 0, "", 0); }), "");
    EXPECT_EQ(findUrl(sock, u.c_str()), 1);
    EXPECT_EQ(column(sock, "select url_name from url").size(), kUrls.size());
    // Recorded once: a second call finds it.
    insert_Url(sock, u.c_str(), 0, "", 0);
    EXPECT_EQ(column(sock, "select url_name from url").size(), kUrls.size());
  }
}

// Escaping grows the statement: a URL of wildcards is checked against the
// request bound as the lookup sends it (three characters for each '%'),
// not only as the insert would (one each).
TEST_F(LiteralMatch, LengthChecksCountThePatternEscapes) {
  prepareTable(sock, {});
  std::string url(URLSTAT_MAX_STATEMENT / 2, '%');
  std::string out = captureStdout([&] { insert_Url(sock, url.c_str(), 0, "", 0); });
  EXPECT_EQ(out.rfind("Error: text too long", 0), 0u) << out.substr(0, 100);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "nothing was sent";
  EXPECT_TRUE(column(sock, "select url_name from url").empty());
  // A URL as long as url_name holds, escapes and all, goes in and is found.
  std::string longest(8192, '%');
  EXPECT_EQ(captureStdout([&] { insert_Url(sock, longest.c_str(), 0, "", 0); }), "");
  EXPECT_EQ(findUrl(sock, longest.c_str()), 1);
  EXPECT_EQ(findUrl(sock, longest.substr(1).c_str()), 0);
}

}  // namespace
