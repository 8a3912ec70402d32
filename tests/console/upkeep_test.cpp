// The URL-table upkeep operations through the console library, on prepared
// tables of a private urlstatd: what each prints and what it leaves in the
// table.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console_helpers.h"
#include "dbclient.h"
#include "test_server.h"
#include "urlstat.h"

using namespace consoletest;

namespace {

// Calls the console library's URL operations over the connection `sock`, captures what they print
// and reads the url table back with SQL, so that printed text and stored rows are both pinned
// down. Tests that need rows set them up with prepareTable first; the failure tests drop or
// replace the table instead. updateUrlAmount and checkUrlExpires print as they go, while
// insert_Url and findUrl stay silent unless something fails.
class Upkeep : public ConnectedTest {
 protected:
  std::string amountOf(const std::string &url) {
    return value(sock, "select amount from url where url_name = " + quoted(url));
  }
};

// A backslash goes before each quote and each backslash, so the two characters \' become four.
TEST_F(Upkeep, EscapeText) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"plain", "plain"},
      {"it's", "it\\'s"},
      {"a\\b", "a\\\\b"},
      {"\\'", "\\\\\\'"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(escapeText(c.in), c.out) << c.in;
  EXPECT_EQ(escapeText(nullptr), "");
}

TEST_F(Upkeep, FindUrlCountsMatchesInAnyLetterCase) {
  prepareTable(sock, {{"http://Case.example/"}, {"http://other.example/"}});
  std::string out;
  int found = -2;
  out = captureStdout([&] { found = findUrl(sock, "HTTP://case.EXAMPLE/"); });
  EXPECT_EQ(found, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(findUrl(sock, "http://missing.example/"), 0);
}

TEST_F(Upkeep, InsertUrlRecordsANewUrlOnly) {
  prepareTable(sock, {{"http://Known.example/", 4}});

  // Present in another letter case: nothing sent, nothing printed.
  std::string out =
      captureStdout([&] { insert_Url(sock, "http://known.EXAMPLE/", 8, "x", 1); });
  EXPECT_EQ(out, "");
  // The count stays 4: insert_Url does not count a visit to a URL it finds, which is
  // updateUrlAmount's work.
  EXPECT_EQ(column(sock, "select amount from url"),
            std::vector<std::string>{"4"});

  // New: count 1, cache 8 and f_id 1 written in octal digits (10 and 1).
  out = captureStdout([&] { insert_Url(sock, "http://new.example/", 8, "x", 1); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(value(sock, "select amount from url where url_name = 'http://new.example/'"), "1");
  EXPECT_EQ(value(sock, "select cache from url where url_name = 'http://new.example/'"), "10");
  EXPECT_EQ(value(sock, "select f_id from url where url_name = 'http://new.example/'"), "1");

  // 64 is 0100 in octal, so the column reads 100. A null fourth argument is accepted, and 7 is the
  // largest f_id that is (8 is refused below).
  insert_Url(sock, "http://big.example/", 64, nullptr, 7);
  EXPECT_EQ(value(sock, "select cache from url where url_name = 'http://big.example/'"), "100");
  EXPECT_EQ(value(sock, "select f_id from url where url_name = 'http://big.example/'"), "7");
}

TEST_F(Upkeep, QuotesAndBackslashesRoundTrip) {
  prepareTable(sock, {});
  // Unescaped, the quote in the third URL would end the literal and the rest would run as SQL;
  // four stored rows show that it went in as text.
  const std::string urls[] = {"http://x.example/it's", "http://x.example/a\\b",
                              "http://x.example/'; delete from url; '",
                              "http://x.example/\\'"};
  for (const std::string &u : urls) {
    EXPECT_EQ(captureStdout([&] { insert_Url(sock, u.c_str(), 0, "", 0); }), "");
    EXPECT_EQ(findUrl(sock, u.c_str()), 1) << u;
  }
  EXPECT_EQ(column(sock, "select url_name from url").size(), 4u);
  for (const std::string &u : urls) EXPECT_EQ(amountOf(u), "1") << u;
  updateUrlAmount(sock, urls[0].c_str());
  EXPECT_EQ(amountOf(urls[0]), "2");
}

TEST_F(Upkeep, InsertUrlRefusesNumbersItCannotWrite) {
  prepareTable(sock, {});
  // The cache number may take nine octal digits: 0777777777 (134217727) is written, while
  // 01000000000 (134217728) needs ten. The f_id may take one, so 8, which is 10 in octal, is
  // refused. Negative numbers are refused too. The error names the number in decimal.
  struct {
    int cache, fId;
    const char *named;
  } cases[] = {
      {-1, 0, "-1"}, {01000000000, 0, "134217728"}, {0, 8, "8"}, {0, -1, "-1"},
  };
  for (const auto &c : cases) {
    std::string out =
        captureStdout([&] { insert_Url(sock, "http://bad.example/", c.cache, "", c.fId); });
    EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find(c.named), std::string::npos) << out;
  }
  EXPECT_TRUE(column(sock, "select url_name from url").empty());
  // The largest numbers that fit are written.
  insert_Url(sock, "http://max.example/", 0777777777, "", 7);
  EXPECT_EQ(value(sock, "select cache from url"), "777777777");
}

TEST_F(Upkeep, InsertUrlReportsAFailedInsert) {
  // The new table keeps url_name, so a select by name still runs, but an insert that names amount,
  // cache or f_id fails in the server.
  exec(sock, "drop table url");
  exec(sock, "create table url (url_name char(255))");  // lacks the columns
  std::string out = captureStdout([&] { insert_Url(sock, "http://a.example/", 0, "", 0); });
  EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST_F(Upkeep, VisitCounterCountsOnPastNine) {
  const std::string url = "http://count.example/";
  // 9 and 41 show that the count is taken as a whole number and not digit by digit: 9 gives 10, 41
  // gives 42.
  struct {
    int stored;
    const char *next;
  } cases[] = {{1, "2"}, {3, "4"}, {9, "10"}, {41, "42"}, {0, "1"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    prepareTable(sock, {{url, c.stored}, {"http://other.example/", 5}});
    std::string out = captureStdout([&] { updateUrlAmount(sock, "HTTP://count.example/"); });
    // The URL is placed as given; clike matches it in any letter case.
    std::string shown =
        "select amount from url where url_name clike 'HTTP://count.example/'";
    // kOk comes twice, after the select and after the update. Both Value lines show the new count,
    // not the stored one.
    EXPECT_EQ(out, shown + "\nWE ARE HERE\n" + kOk + "Value " + c.next +
                       "\nValue " + c.next + "\n" + kOk);
    EXPECT_EQ(amountOf(url), c.next);
    EXPECT_EQ(amountOf("http://other.example/"), "5");
  }
}

// Two processes add 150 visits each to a count of 1, so 301 must be stored. An update that wrote
// back a number read earlier would lose visits when both had read the same one.
TEST_F(Upkeep, VisitCountersAtOnceLoseNoVisit) {
  const std::string url = "http://busy.example/";
  prepareTable(sock, {{url, 1}});
  const int kEach = 150;
  // Text still in the stdio buffers would be copied by fork and could be printed by both
  // processes.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child needs a connection of its own, since two processes on one socket would mix up
    // their requests and answers. It leaves by _exit, so the parent's fixture is not torn down in
    // it; 2 and 3 tell which step failed.
    int s = msqlConnect(nullptr);
    if (s < 0 || msqlSelectDB(s, "urlDB") < 0) _exit(2);
    if (!freopen("/dev/null", "w", stdout)) _exit(3);
    for (int i = 0; i < kEach; i++) updateUrlAmount(s, url.c_str());
    fflush(stdout);
    _exit(0);
  }
  captureStdout([&] {
    for (int i = 0; i < kEach; i++) updateUrlAmount(sock, url.c_str());
  });
  int status = 0;
  // The total is right only once the child's last update is in, so the child is waited for before
  // the table is read.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(amountOf(url), std::to_string(1 + 2 * kEach));
}

TEST_F(Upkeep, VisitCounterWithoutACountSendsNoUpdate) {
  const char *url = "http://none.example/";
  // Only one kOk: the select ran, and no second one follows because no update was sent.
  std::string head = std::string("select amount from url where url_name clike '") +
                     url + "'\nWE ARE HERE\n" + kOk;

  prepareTable(sock, {{"http://other.example/", 5}});
  EXPECT_EQ(captureStdout([&] { updateUrlAmount(sock, url); }),
            head + "Exit, No value\n");

  // NULL count.
  exec(sock, "insert into url(url_name) Values('http://none.example/')");
  EXPECT_EQ(captureStdout([&] { updateUrlAmount(sock, url); }),
            head + "Exit, No value\n");
  EXPECT_EQ(amountOf(url), "NULL");
  EXPECT_EQ(amountOf("http://other.example/"), "5");
}

TEST_F(Upkeep, VisitCounterFailedSelectStops) {
  exec(sock, "drop table url");
  std::string out = captureStdout([&] { updateUrlAmount(sock, "http://a.example/"); });
  std::string select = "select amount from url where url_name clike 'http://a.example/'";
  std::string start = select + "\nWE ARE HERE\nquery failed: " + select + "\n";
  // Only the start is compared, because the reason after it is the client's own text; the count of
  // newlines then bounds the rest.
  EXPECT_EQ(out.substr(0, start.size()), start) << out;
  // The client's reason on one more line, and nothing after it.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
}

// UTC text for a url_expires value; local time would move the one-hour margins used below by the
// zone's offset.
std::string utcText(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

TEST_F(Upkeep, ExpiryClearsTheMarkOfAPastRowOnly) {
  time_t now = time(nullptr);
  // An hour either way keeps the outcome independent of how long the test runs.
  prepareTable(sock, {{"http://past.example/", 3, 0, 1, "2024-01-01 00:00:00",
                       utcText(now - 3600)},
                      {"http://future.example/", 3, 0, 1, "2024-01-01 00:00:00",
                       utcText(now + 3600)},
                      {"http://other-past.example/", 3, 0, 1,
                       "2024-01-01 00:00:00", utcText(now - 3600)}});
  exec(sock, "insert into url(url_name, f_id) Values('http://never.example/', 1)");

  // What is printed is the same whether or not a mark is cleared, so the f_id values are read
  // afterwards. The capitals in PAST show that the row is found in another letter case.
  for (const char *u : {"http://PAST.example/", "http://future.example/",
                        "http://never.example/"}) {
    std::string out = captureStdout([&] { checkUrlExpires(sock, u); });
    // "It's " + 24 characters of the clock text + "." and the runner's line.
    ASSERT_EQ(out.size(), 5u + 24 + 2 + strlen(kOk)) << out;
    EXPECT_EQ(out.substr(0, 5), "It's ");
    EXPECT_EQ(out.substr(29, 2), ".\n");
    EXPECT_EQ(out.substr(31), kOk);
  }
  auto fid = [&](const char *u) {
    return value(sock, std::string("select f_id from url where url_name = '") + u + "'");
  };
  EXPECT_EQ(fid("http://past.example/"), "0");
  EXPECT_EQ(fid("http://future.example/"), "1");
  EXPECT_EQ(fid("http://other-past.example/"), "1");  // not asked about
  EXPECT_EQ(fid("http://never.example/"), "1");       // NULL expiry
}

TEST_F(Upkeep, TooLongStatementsAreNotSent) {
  prepareTable(sock, {{"http://keep.example/", 3}});
  // Below the request bound a long URL is fine; escaping counts.
  std::string longUrl = "http://long.example/" + std::string(5000, 'q');
  insert_Url(sock, longUrl.c_str(), 0, "", 0);
  EXPECT_EQ(findUrl(sock, longUrl.c_str()), 1);

  // Escaping doubles every quote, so the quotes alone come to about URLSTAT_MAX_STATEMENT although
  // the raw URL is only a little over half of it.
  std::string huge = "http://huge.example/" + std::string(URLSTAT_MAX_STATEMENT / 2, '\'');
  struct {
    const char *what;
    std::function<void()> call;
    long lines;  // the expiry check prints its clock line first
  } cases[] = {
      {"insert", [&] { insert_Url(sock, huge.c_str(), 0, "", 0); }, 1},
      {"lookup", [&] { EXPECT_EQ(findUrl(sock, huge.c_str()), -1); }, 1},
      {"counter", [&] { updateUrlAmount(sock, huge.c_str()); }, 1},
      {"expiry", [&] { checkUrlExpires(sock, huge.c_str()); }, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = captureStdout(c.call);
    size_t err = out.find("Error: ");
    ASSERT_NE(err, std::string::npos) << out.substr(0, 200);
    EXPECT_NE(out.find("too long", err), std::string::npos);
    EXPECT_EQ(out.find(kOk), std::string::npos);
    EXPECT_EQ(out.find('\n', err) + 1, out.size()) << "the error ends it";
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.lines);
  }
  EXPECT_EQ(column(sock, "select url_name from url").size(), 2u);
}

TEST_F(Upkeep, CheckFileStatusDoesNothing) {
  EXPECT_EQ(captureStdout([] { checkFileStatus("anything"); }), "");
}

}  // namespace
