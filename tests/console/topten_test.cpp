// The top-ten marking pass, the top-ten lookup, the page store and fetch,
// and the top-ten report, through the console library on prepared tables.
#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_helpers.h"
#include "dbclient.h"
#include "test_server.h"
#include "urlstat.h"

using namespace consoletest;

namespace {

const char kInserted[] = "Html inserted \n";
const char kNotInserted[] = "No Html inserted \n";

std::string oks(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kOk;
  return out;
}

// Rows a.example (most visited) .. c.example with distinct counts; each has
// a page of its own and a control number no pass can take (markers are 0 to
// 9999).
std::vector<UrlRow> threeRows(int firstFid = 0) {
  return {{"http://a.example/", 30, 0, firstFid, "2024-01-01 00:00:00",
           "2099-01-01 00:00:00", "old page a", -1},
          {"http://b.example/", 20, 0, 0, "2024-01-01 00:00:00",
           "2099-01-01 00:00:00", "page b", -1},
          {"http://c.example/", 10, 0, 1, "2024-01-01 00:00:00",
           "2099-01-01 00:00:00", "page c", -1}};
}

class TopTen : public ConnectedTest {
 protected:
  std::string of(const char *col, const std::string &url) {
    return value(sock, std::string("select ") + col +
                           " from url where url_name = " + quoted(url));
  }
};

TEST_F(TopTen, PassMarksTheMostVisitedUnmarkedUrlAndKeepsWalkedPages) {
  prepareTable(sock, threeRows());
  long before = time(nullptr) % 10000;
  std::string out = captureStdout([&] {
    findTopTen(sock, "http://a.example/", "<html>it's new</html>", 21);
  });
  long after = time(nullptr) % 10000;
  // select, three stamps, marking statement, page store, then the blanking
  // statement for each of the two other rows.
  EXPECT_EQ(out, oks(1 + 3 + 1) + kOk + kInserted + oks(2));
  EXPECT_EQ(of("f_id", "http://a.example/"), "1");
  EXPECT_EQ(of("f_html", "http://a.example/"), "<html>it's new</html>");
  // The stamped rows keep their pages through the blanking statements.
  EXPECT_EQ(of("f_html", "http://b.example/"), "page b");
  EXPECT_EQ(of("f_html", "http://c.example/"), "page c");
  EXPECT_EQ(of("f_id", "http://b.example/"), "0");
  std::vector<std::string> stamps =
      column(sock, "select control_number from url");
  ASSERT_EQ(stamps.size(), 3u);
  EXPECT_TRUE(std::all_of(stamps.begin(), stamps.end(),
                          [&](const std::string &s) { return s == stamps[0]; }));
  long marker = std::stol(stamps[0]);
  EXPECT_TRUE(marker == before || marker == after) << marker;
}

TEST_F(TopTen, PassSendsOnlyBlankingWhenTheUrlDoesNotQualify) {
  struct Case {
    const char *what;
    const char *url;
    int firstFid;
  } cases[] = {
      {"already marked", "http://a.example/", 1},
      {"differs in letter case", "http://A.example/", 0},
      {"not in the table", "http://z.example/", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    prepareTable(sock, threeRows(c.firstFid));
    std::string out =
        captureStdout([&] { findTopTen(sock, c.url, "new page", 8); });
    EXPECT_EQ(out, oks(1 + 3 + 3));
    EXPECT_EQ(of("f_id", "http://a.example/"), std::to_string(c.firstFid));
    EXPECT_EQ(of("f_html", "http://a.example/"), "old page a");
  }
}

TEST_F(TopTen, PassWalksTenRowsAndBlanksThePagesBeyond) {
  std::vector<UrlRow> rows;
  for (int i = 0; i < 12; ++i)
    rows.push_back({"http://r" + std::to_string(i) + ".example/", 100 - i, 0, 0,
                    "2024-01-01 00:00:00", "2099-01-01 00:00:00",
                    "page " + std::to_string(i), -1});
  prepareTable(sock, rows);
  // r10 is eleventh by count: it is not marked and its page is blanked.
  std::string out =
      captureStdout([&] { findTopTen(sock, "http://r10.example/", "p", 1); });
  EXPECT_EQ(out, oks(1 + 10 + 10));
  EXPECT_EQ(of("f_id", "http://r10.example/"), "0");
  EXPECT_EQ(of("f_html", "http://r10.example/"), " ");
  EXPECT_EQ(of("f_html", "http://r11.example/"), " ");
  EXPECT_EQ(of("f_html", "http://r9.example/"), "page 9");
  EXPECT_EQ(of("control_number", "http://r10.example/"), "-1");
}

TEST_F(TopTen, PassOnEmptyOrMissingTable) {
  prepareTable(sock, {});
  EXPECT_EQ(captureStdout([&] { findTopTen(sock, "http://a.example/", "p", 1); }),
            kOk);
  exec(sock, "drop table url");
  std::string out =
      captureStdout([&] { findTopTen(sock, "http://a.example/", "p", 1); });
  EXPECT_EQ(out.rfind(
                "query failed: select url_name, amount, f_id from url order "
                "by amount desc\n",
                0),
            0u)
      << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST_F(TopTen, NullNameOrMarkIsNeverTakenForTheUrl) {
  prepareTable(sock, {});
  // The URL's own row has no mark at all (NULL f_id): not "0", so unmarked
  // it is not.  A row without a name is walked but never stamped.
  exec(sock, "insert into url(url_name, amount) Values('http://a.example/', 9)");
  exec(sock, "insert into url(amount, f_id) Values(5, 0)");
  std::string out =
      captureStdout([&] { findTopTen(sock, "http://a.example/", "p", 1); });
  EXPECT_EQ(out, oks(1 + 1 + 2));
  EXPECT_EQ(of("f_id", "http://a.example/"), "NULL");
}

TEST_F(TopTen, LookupAnswersWhetherACachedPageExists) {
  std::vector<UrlRow> rows = threeRows(1);
  rows[1].fId = 0;                // b: among the ten, unmarked
  rows[2].html = "NEJ";           // c: marked, its page reads NEJ
  for (int i = 0; i < 8; ++i)     // fill the ten; d.example comes eleventh
    rows.push_back({"http://f" + std::to_string(i) + ".example/", 15 - i});
  rows.push_back({"http://d.example/", 1, 0, 1, "2024-01-01 00:00:00",
                  "2099-01-01 00:00:00", "page d", 0});
  prepareTable(sock, rows);

  struct Case {
    const char *url;
    bool answer;
    std::string out;
  } cases[] = {
      {"http://a.example/", true, oks(2) + "HERE\n"},
      {"http://b.example/", false, oks(2)},
      {"http://c.example/", false, oks(2) + "HERE\n"},
      {"http://d.example/", false, oks(1)},
      {"http://A.example/", false, oks(1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    bool answer = !c.answer;
    std::string out = captureStdout([&] { answer = findTopTen(sock, c.url); });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(TopTen, PageFetch) {
  prepareTable(sock, threeRows(1));
  exec(sock, "insert into url(url_name, amount, f_id) Values('http://n.example/', 2, 1)");

  std::string out;
  std::string page;
  out = captureStdout([&] { page = getHtml(sock, "HTTP://A.example/"); });
  EXPECT_EQ(page, "old page a");
  EXPECT_EQ(out, oks(1) + "HERE\n");

  // The text stays valid after later requests, until the next fetch.
  const char *kept = getHtml(sock, "http://c.example/");
  exec(sock, "select * from url");
  EXPECT_STREQ(kept, "page c");

  struct {
    const char *what, *url;
  } none[] = {{"unmarked", "http://b.example/"},
              {"no row", "http://z.example/"},
              {"NULL page", "http://n.example/"}};
  for (const auto &c : none) {
    SCOPED_TRACE(c.what);
    out = captureStdout([&] { page = getHtml(sock, c.url); });
    EXPECT_EQ(page, "NEJ");
    EXPECT_EQ(out, oks(1));
  }

  exec(sock, "drop table url");
  out = captureStdout([&] { page = getHtml(sock, "http://a.example/"); });
  EXPECT_EQ(page, "NEJ");
  EXPECT_EQ(out.rfind("query failed: ", 0), 0u);
}

TEST_F(TopTen, PageStore) {
  prepareTable(sock, threeRows());
  const std::string page = "<p class='x'>back\\slash ' and '' end</p>";
  std::string out = captureStdout([&] {
    insertHTML(sock, "http://B.example/", page.c_str(), static_cast<int>(page.size()));
  });
  EXPECT_EQ(out, std::string(kOk) + kInserted);
  EXPECT_EQ(of("f_html", "http://b.example/"), page);
  EXPECT_EQ(of("f_html", "http://a.example/"), "old page a");

  // A page far larger than any fixed buffer, below the request bound.
  std::string big(100000, 'x');
  insertHTML(sock, "http://c.example/", big.c_str(), 10);
  EXPECT_EQ(of("f_html", "http://c.example/"), big);

  // Too long for one request: nothing is sent.
  std::string huge(URLSTAT_MAX_STATEMENT, 'y');
  out = captureStdout(
      [&] { insertHTML(sock, "http://c.example/", huge.c_str(), 0); });
  EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out.substr(0, 100);
  EXPECT_EQ(out.substr(out.find('\n') + 1), kNotInserted);
  EXPECT_EQ(of("f_html", "http://c.example/"), big);

  exec(sock, "drop table url");
  out = captureStdout([&] { insertHTML(sock, "http://c.example/", "p", 1); });
  EXPECT_EQ(out.rfind("query failed: ", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - strlen(kNotInserted)), kNotInserted);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

TEST_F(TopTen, Report) {
  prepareTable(sock, {});
  EXPECT_EQ(captureStdout([&] { printTopTen(sock); }),
            std::string(kOk) + "*-*-*-*-*-*-*-*-*- TOP 10 *-*-*-*-*-*-*-*-*\n" +
                kNoRows);

  // Twelve marked rows and one unmarked: all twelve are listed.
  std::vector<UrlRow> rows;
  for (int i = 0; i < 12; ++i)
    rows.push_back({"http://m" + std::to_string(i) + ".example/", 50 - i, 8,
                    i == 3 ? 2 : 1, "2024-01-01 00:00:00",
                    "2099-01-01 00:00:00", "pg", 7});
  rows.push_back({"http://unmarked.example/", 99});
  prepareTable(sock, rows);
  std::string expected =
      std::string(kOk) + "*-*-*-*-*-*-*-*-*- TOP 10 *-*-*-*-*-*-*-*-*\n";
  for (int i = 0; i < 12; ++i) {
    const UrlRow &r = rows[i];
    std::string n = pad(std::to_string(i), 4) + " - ";
    expected += n + pad(r.name, 15) + n + pad(std::to_string(r.amount), 15) +
                n + pad("8", 15) + n + pad(std::to_string(r.fId), 15) + n +
                pad(r.urlTime, 15) + n + pad(r.urlExpires, 15) + n +
                pad("pg", 15) + n + pad("7", 15) + "\n";
  }
  expected += "*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*\n";
  EXPECT_EQ(captureStdout([&] { printTopTen(sock); }), expected);
  // One line written out by hand.
  EXPECT_NE(expected.find("0    - http://m0.example/0    - 50             0    - "),
            std::string::npos);
}

}  // namespace
