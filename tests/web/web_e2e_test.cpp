// urlstat-web against a private urlstatd with the counts of a generated
// log: the API gives the report's numbers for the same arguments, the
// comparison the previous range's, the event stream pushes an import's
// change, the limits and refusals hold, the token is asked for, TLS is
// served, and a server that goes away is told and recovered from.
#include "files.h"
#include "loggen.h"
#include "panels.h"
#include "readers.h"
#include "report_helpers.h"
#include "test_server.h"
#include "web_helpers.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using readers::Json;

const char kToday[] = "2026-12-20";

std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

Json parse(const std::string &text) {
  Json doc;
  std::string error;
  EXPECT_TRUE(readers::parseJson(text, &doc, &error)) << error << ": " << text.substr(0, 300);
  return doc;
}

using reporttest::line;

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.log();
    loggen::Options o;
    o.lines = 20000;
    o.urls = 1500;
    o.days = 75;  // 2026-11-02 to 2027-01-15
    o.seed = 11;
    gen = std::make_unique<loggen::LogGenerator>(o);
    std::string log, l;
    for (uint64_t i = 0; i < o.lines; i++) {
      gen->next(&l);
      log += l;
    }
    logPath = srv.dir() + "/gen.log";
    testfiles::writeFile(logPath, log);
    importLog();
  }

  void importLog() {
    reporttest::Result r = reporttest::run(
        URLSTAT_IMPORT_PATH, {"-q", "--site", loggen::LogGenerator::kSite, logPath},
        srv.configPath());
    ASSERT_EQ(r.exit(), 0) << r.err;
  }

  void append(const std::string &lines) {
    FILE *f = fopen(logPath.c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs(lines.c_str(), f);
    fclose(f);
  }

  void startWeb(std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--today", kToday});
    std::string error;
    ASSERT_TRUE(web.start(args, srv.configPath(), &error)) << error;
  }

  // The visits of the truth over since..until, per URL (lower case).
  std::map<std::string, int64_t> truth(const std::string &since, const std::string &until) {
    std::map<std::string, int64_t> sums;
    for (const auto &[key, visits] : gen->dayTruth())
      if (key.second >= since && key.second <= until) sums[key.first] += visits;
    return sums;
  }

  testsrv::TestServer srv;
  std::unique_ptr<loggen::LogGenerator> gen;
  std::string logPath;
  webtest::Web web;
};

// Every field of a report's JSON but the time it was made.
void expectSameReport(const Json &api, const Json &cli) {
  for (const char *f : {"database", "since", "until", "top", "match", "site"}) {
    EXPECT_EQ(api["query"][f].kind, cli["query"][f].kind) << f;
    EXPECT_EQ(api["query"][f].text, cli["query"][f].text) << f;
  }
  EXPECT_EQ(api["total_visits"].text, cli["total_visits"].text);
  ASSERT_EQ(api["rows"].items.size(), cli["rows"].items.size());
  for (size_t i = 0; i < cli["rows"].items.size(); i++)
    for (const char *f : {"rank", "url", "visits", "share", "last_visit"})
      EXPECT_EQ(api["rows"][i][f].text, cli["rows"][i][f].text) << "row " << i << " " << f;
}

TEST_F(WebTest, TheApiGivesTheReportsNumbersForTheSameArguments) {
  startWeb();
  const std::string site = loggen::LogGenerator::kSite;
  const struct {
    std::vector<std::string> report;
    std::string query;
  } cases[] = {
      {{}, ""},
      {{"--during", "2026-12"}, "during=2026-12"},
      {{"--last", "30d"}, "last=30d"},
      {{"--during", "today"}, "during=today"},
      {{"--since", "2026-11-15", "--until", "2026-12-03", "-n", "25"},
       "since=2026-11-15&until=2026-12-03&top=25"},
      {{"--since", "2026-12-10"}, "since=2026-12-10"},
      {{"--during", "2026-12", "--match", "%/sport/%"}, "during=2026-12&match=%25/sport/%25"},
      {{"--during", "2026-11", "--site", site}, "during=2026-11&site=" + site},
      {{"--during", "2026-11", "--site", "http://nowhere.example"},
       "during=2026-11&site=http://nowhere.example"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> args = c.report;
    args.insert(args.end(), {"--today", kToday, "-f", "json"});
    reporttest::Result r = reporttest::report(args, srv.configPath());
    ASSERT_EQ(r.exit(), 0) << r.err;
    webtest::Reply reply = webtest::get(web.port(), "/api/panel/visits?" + c.query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.headers["content-type"], "application/json; charset=utf-8");
    Json api = parse(reply.body);
    EXPECT_EQ(api["panel"].text, "visits");
    expectSameReport(api["report"], parse(r.out));
  }
}

// The report's JSON of one run with its time of making left out and its
// line ends dropped, as the API embeds it.
std::string withoutTime(const std::string &text) {
  std::string out;
  for (char c : text)
    if (c != '\n') out += c;
  size_t at = out.find("\"generated\": \"");
  if (at != std::string::npos) {
    size_t end = out.find('"', at + 14);
    out.erase(at + 14, end - at - 14);
  }
  return out;
}

TEST_F(WebTest, EveryPanelOfTheReportIsAnEndpointWithTheReportsNumbers) {
  startWeb();
  const struct {
    std::vector<std::string> report;
    std::string query;
  } ranges[] = {
      {{"--during", "2026-12"}, "during=2026-12&compare=1"},
      {{"--since", "2026-11-20", "--until", "2026-12-05", "-n", "3"},
       "since=2026-11-20&until=2026-12-05&top=3&compare=1"},
      {{}, ""},
  };
  size_t panels = 0;
  for (const report::PanelKind &kind : report::panelTable()) {
    if (std::string(kind.name) == "visits") continue;  // the classic report, above
    panels++;
    for (const auto &r : ranges) {
      SCOPED_TRACE(std::string(kind.name) + " " + r.query);
      std::vector<std::string> args = r.report;
      args.insert(args.end(), {"--panel", kind.name, "--today", kToday, "-f", "json"});
      reporttest::Result cli = reporttest::report(args, srv.configPath());
      ASSERT_EQ(cli.exit(), 0) << cli.err;
      webtest::Reply api =
          webtest::get(web.port(), "/api/panel/" + std::string(kind.name) + "?" + r.query);
      ASSERT_EQ(api.status, 200) << api.body;
      const std::string head = "{\"panel\": \"" + std::string(kind.name) + "\", \"report\": ";
      ASSERT_EQ(api.body.rfind(head, 0), 0u) << api.body.substr(0, 100);
      EXPECT_EQ(api.body.substr(head.size(), api.body.size() - head.size() - 1),
                withoutTime(cli.out));
    }
  }
  EXPECT_GT(panels, 5u);

  // The status classes and the crawlers of the view.
  auto rowsOf = [&](const std::string &path) {
    Json doc = parse(webtest::get(web.port(), path).body);
    return doc["report"]["panels"][0]["rows"].items;
  };
  std::vector<Json> failing = rowsOf("/api/panel/statuses?during=2026-12&status=4xx,5xx");
  ASSERT_FALSE(failing.empty());
  for (const Json &row : failing) {
    char cls = row["status"].text[0];
    EXPECT_TRUE(cls == '4' || cls == '5') << row["status"].text;
  }
  EXPECT_LT(failing.size(), rowsOf("/api/panel/statuses?during=2026-12").size());
  EXPECT_TRUE(rowsOf("/api/panel/crawlers?during=2026-12&crawlers=0").empty());
  EXPECT_FALSE(rowsOf("/api/panel/crawlers?during=2026-12").empty());
}

TEST_F(WebTest, TheDailySeriesAndTheComparisonAddUpToTheTruth) {
  startWeb();
  webtest::Reply reply = webtest::get(web.port(), "/api/panels?during=2026-12&compare=1");
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json doc = parse(reply.body);
  const Json &daily = doc["panels"]["visits-per-day"], &visits = doc["panels"]["visits"];

  auto now = truth("2026-12-01", "2026-12-31"), before = truth("2026-10-31", "2026-11-30");
  int64_t nowTotal = 0, beforeTotal = 0, series = 0, beforeSeries = 0;
  for (const auto &kv : now) nowTotal += kv.second;
  for (const auto &kv : before) beforeTotal += kv.second;
  for (const Json &day : daily["days"].items) series += std::stoll(day[1].text);
  for (const Json &day : daily["previous"]["days"].items) beforeSeries += std::stoll(day[1].text);
  EXPECT_EQ(series, nowTotal);
  EXPECT_EQ(beforeSeries, beforeTotal);
  EXPECT_EQ(daily["previous"]["since"].text, "2026-10-31");
  EXPECT_EQ(daily["previous"]["until"].text, "2026-11-30");
  EXPECT_EQ(visits["report"]["total_visits"].text, std::to_string(nowTotal));
  EXPECT_EQ(visits["previous"]["total_visits"].text, std::to_string(beforeTotal));
  const auto &rows = visits["report"]["rows"].items;
  ASSERT_EQ(rows.size(), 10u);
  ASSERT_EQ(visits["previous"]["visits"].items.size(), rows.size());
  for (size_t i = 0; i < rows.size(); i++) {
    std::string url = lower(rows[i]["url"].text);
    EXPECT_EQ(visits["previous"]["visits"][i].text, std::to_string(before[url])) << url;
  }

  // Of a pattern and of a site: the days of the matching URLs alone.
  const struct {
    std::string query, part;  // part: what the matching URLs hold
  } filtered[] = {
      {"&match=%25/sport/%25", "/sport/"},
      {"&match=%25SIDE-1%25", "side-1"},
      {"&site=" + std::string(loggen::LogGenerator::kSite), loggen::LogGenerator::kSite},
      {"&site=http://nowhere.example", "http://nowhere.example/"},
  };
  for (const auto &f : filtered) {
    int64_t expected = 0, got = 0;
    for (const auto &kv : now)
      if (kv.first.find(f.part) != std::string::npos) expected += kv.second;
    reply = webtest::get(web.port(), "/api/panel/visits-per-day?during=2026-12" + f.query);
    ASSERT_EQ(reply.status, 200) << reply.body;
    Json doc2 = parse(reply.body);
    for (const Json &day : doc2["days"].items) got += std::stoll(day[1].text);
    EXPECT_EQ(got, expected) << f.query;
  }

  // A day of the range with no visit at all is left out of the series.
  reply = webtest::get(web.port(), "/api/panel/visits-per-day?since=2027-01-10&until=2027-02-10");
  Json late = parse(reply.body);
  ASSERT_FALSE(late["days"].items.empty());
  EXPECT_EQ(late["days"].items.back()[0].text, "2027-01-15");
}

TEST_F(WebTest, LimitsAndRefusals) {
  startWeb({"--max-headers", "20", "--max-request-bytes", "8192"});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(web.port()) + "\r\n";
  std::string manyHeaders;
  for (int i = 0; i < 21; i++) manyHeaders += "X-Field-" + std::to_string(i) + ": 1\r\n";
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET /api/meta HTTP/1.1\r\n" + host + "Connection: close\r\n" + manyHeaders + "\r\n", 431},
      {"GET /api/meta HTTP/1.1\r\n" + host + "Connection: close\r\nX-Big: " +
           std::string(9000, 'a') + "\r\n\r\n",
       431},
      {"GET /api/meta?" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host +
           "Connection: close\r\n\r\n",
       414},
      {"GET /api/meta HTTP/1.1\r\n" + host +
           "Connection: close\r\nContent-Length: 5\r\n\r\nhello",
       413},
      {"POST /login HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 2000\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\n\r\ntoken=" + std::string(1994, 'a'),
       413},
      // Refused at once: the rest of a long body is not waited for.
      {"POST /login HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 100000000\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\n\r\ntoken=" + std::string(2000, 'a'),
       413},
      {"GET /api/meta HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 100000000"
       "\r\n\r\nabc",
       413},
      {"DELETE / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 405},
      {"POST /api/panels HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 0\r\n\r\n",
       405},
      {"GET /api/panels?last=7d&bogus=1 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 400},
      {"GET /api/panels?last=7d&last=8d HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 400},
      {"GET /api/panels?top=5000 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 400},
      {"GET /api/panel/nothing HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404},
      // A page of another site reaching this one through a name of its own.
      {"GET /api/meta HTTP/1.1\r\nHost: attacker.example\r\nConnection: close\r\n\r\n", 421},
      {"GET /api/meta HTTP/1.1\r\nHost: attacker.example:" + std::to_string(web.port()) +
           "\r\nConnection: close\r\n\r\n",
       421},
      {"GET /api/meta HTTP/1.1\r\nHost: localhost.attacker.example\r\nConnection: close\r\n\r\n",
       421},
      {"GET /api/meta HTTP/1.1\r\nHost: 127.0.0.1.attacker.example:80\r\nConnection: close\r\n\r\n",
       421},
      // This machine by any of its loopback names, on any port (a tunnel's).
      {"GET /api/meta HTTP/1.1\r\nHost: localhost:9000\r\nConnection: close\r\n\r\n", 200},
      {"GET /api/meta HTTP/1.1\r\nHost: [::1]:9000\r\nConnection: close\r\n\r\n", 200},
      {"GET /api/meta HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200},
      {"GET /api/meta HTTP/1.1\r\nConnection: close\r\n\r\n", 421},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    double t0 = webtest::seconds();
    webtest::Reply r = webtest::exchange(web.port(), c.request);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_LT(webtest::seconds() - t0, 5.0) << "answered without waiting for more";
  }
  EXPECT_EQ(webtest::exchange(web.port(), cases[7].request).headers["allow"], "GET, HEAD");
}

TEST_F(WebTest, NoPathOfARequestReachesTheFileSystem) {
  startWeb();
  const char *paths[] = {
      "/../../../../etc/passwd",      "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
      "/app.js/../../../etc/passwd",  "//etc/passwd",
      "/api/panel/../../etc/passwd",  "/page/app.js",
      "/.%2e/.%2e/etc/passwd",
      "/%2fetc%2fpasswd",             "/app.js%2f..%2f..%2fetc%2fpasswd",
      "/..%5c..%5cetc%5cpasswd",      "/web/page/app.js",
  };
  for (const char *p : paths) {
    webtest::Reply r = webtest::get(web.port(), p);
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << p;
  }
  webtest::Reply page = webtest::get(web.port(), "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<script src=\"/app.js\""), std::string::npos);
  EXPECT_EQ(page.headers["content-security-policy"].find("unsafe"), std::string::npos);
  EXPECT_NE(page.headers["content-security-policy"].find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(page.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(webtest::get(web.port(), "/app.js").headers["content-type"],
            "text/javascript; charset=utf-8");
  // The event stream carries the same policy headers as the page.
  webtest::EventStream events;
  std::string error, name, data;
  ASSERT_TRUE(events.open(web.port(), "/api/events?last=7d", &error)) << error;
  ASSERT_TRUE(events.next(&name, &data, 5000));
  for (const char *h : {"Content-Security-Policy: default-src 'none'", "X-Content-Type-Options: nosniff",
                        "Referrer-Policy: no-referrer", "X-Frame-Options: DENY"})
    EXPECT_NE(events.head().find(h), std::string::npos) << h << "\n" << events.head();
}

TEST_F(WebTest, ConnectionsBeyondTheLimitAreClosed) {
  startWeb({"--max-connections", "3"});
  std::vector<std::unique_ptr<webtest::EventStream>> held;
  for (int i = 0; i < 3; i++) {
    held.push_back(std::make_unique<webtest::EventStream>());
    std::string error;
    ASSERT_TRUE(held.back()->open(web.port(), "/api/events?last=7d", &error)) << error;
    std::string name, data;
    ASSERT_TRUE(held.back()->next(&name, &data, 5000)) << "stream " << i;
  }
  EXPECT_EQ(webtest::get(web.port(), "/api/meta").status, 0) << "a fourth is closed unanswered";
  held.clear();
  webtest::Reply r;
  for (double end = webtest::seconds() + 20; webtest::seconds() < end && r.status != 200;) {
    r = webtest::get(web.port(), "/api/meta");
    if (r.status != 200) usleep(100000);
  }
  EXPECT_EQ(r.status, 200) << "served again once they are gone";
}

TEST_F(WebTest, ATokenIsNeededForEverythingButTheLoginAndTheAssets) {
  const std::string token = "t0ken-of-the-test-0123456789";
  std::string file = srv.dir() + "/token";
  testfiles::writeFile(file, token + "\n");
  chmod(file.c_str(), 0644);
  std::string err;
  EXPECT_EQ(webtest::runToEnd({"--token-file", file}, srv.configPath(), &err), 1);
  EXPECT_NE(err.find("can be read by every user"), std::string::npos) << err;
  chmod(file.c_str(), 0600);
  startWeb({"--token-file", file});
  const int port = web.port();
  const struct {
    std::string path;
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {"/api/meta", {}, 401},
      {"/api/panels?last=7d", {}, 401},
      {"/api/events?last=7d", {}, 401},
      {"/api/meta", {"Authorization: Bearer wrong-token-0123456789"}, 401},
      {"/api/meta", {"Authorization: Bearer " + token + "x"}, 401},
      {"/api/meta", {"Authorization: Bearer " + token}, 200},
      // The cookie is a session's, never the token.
      {"/api/meta", {"Cookie: urlstat_web=" + token}, 401},
      // With a token the Host may be any name the server is reached by.
      {"/api/meta", {"Authorization: Bearer " + token, "X-Forwarded-Host: a"}, 200},
      {"/", {}, 303},
      {"/login", {}, 200},
      {"/app.js", {}, 200},
      {"/app.css", {}, 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path + (c.headers.empty() ? "" : " " + c.headers[0]));
    EXPECT_EQ(webtest::get(port, c.path, c.headers).status, c.status);
  }
  EXPECT_EQ(webtest::get(port, "/").headers["location"], "/login");

  auto login = [&](const std::string &value) {
    std::string body = "token=" + value;
    return webtest::exchange(
        port, "POST /login HTTP/1.1\r\nHost: dash.example\r\nConnection: close\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  webtest::Reply wrong = login("nope-nope-nope-nope");
  EXPECT_EQ(wrong.status, 303);
  EXPECT_EQ(wrong.headers["location"], "/login#failed");
  EXPECT_EQ(wrong.headers.count("set-cookie"), 0u);
  webtest::Reply right = login(token);
  EXPECT_EQ(right.status, 303);
  EXPECT_EQ(right.headers["location"], "/");
  const std::string cookie = right.headers["set-cookie"];
  ASSERT_EQ(cookie.rfind("urlstat_web=", 0), 0u) << cookie;
  EXPECT_EQ(cookie.find(token), std::string::npos) << "the token is not handed back";
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  const std::string session = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(session.size(), std::string("urlstat_web=").size() + 64) << session;
  EXPECT_EQ(webtest::get(port, "/", {"Cookie: " + session}).status, 200);
  EXPECT_EQ(webtest::get(port, "/api/meta", {"Cookie: " + session}).status, 200);
  EXPECT_EQ(webtest::get(port, "/api/meta", {"Cookie: " + session.substr(0, session.size() - 1)})
                .status,
            401);
  // Another login is another session; both stay good.
  std::string second = login(token).headers["set-cookie"];
  second = second.substr(0, second.find(';'));
  EXPECT_NE(second, session);
  EXPECT_EQ(webtest::get(port, "/api/meta", {"Cookie: " + session}).status, 200);
  EXPECT_EQ(webtest::get(port, "/api/meta", {"Cookie: " + second}).status, 200);
}

TEST_F(WebTest, BeyondLoopbackItRefusesToStartWithoutTlsAndAToken) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char *says;
  } cases[] = {
      {{"--listen", "0.0.0.0:0"}, 2, "needs TLS"},
      {{"--listen", "[::]:0"}, 2, "needs TLS"},
      {{"--listen", "192.0.2.1"}, 2, "--listen takes ADDR:PORT"},
      {{"--listen", "web.example:80"}, 2, "numeric address"},
      {{"--tls-cert", "/nonexistent"}, 2, "go together"},
      {{"--tls-cert", "/nonexistent", "--tls-key", "/nonexistent"}, 1, "can't read /nonexistent"},
      {{"--max-connections", "0"}, 2, "--max-connections takes"},
      {{"--bogus"}, 2, "unknown option"},
  };
  for (const auto &c : cases) {
    std::string err;
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(webtest::runToEnd(c.args, srv.configPath(), &err), c.status) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

TEST_F(WebTest, ServesHttpsWithItsCertificate) {
  if (access("/usr/bin/openssl", X_OK) != 0 || access("/usr/bin/curl", X_OK) != 0)
    GTEST_SKIP() << "no openssl or curl to make a certificate and speak TLS";
  const std::string dir = srv.dir(), cert = dir + "/cert.pem", key = dir + "/key.pem",
                    tokenFile = dir + "/token", token = "tls-token-0123456789abcdef";
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                     "-keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(system(make.c_str()), 0);
  chmod(key.c_str(), 0600);
  testfiles::writeFile(tokenFile, token);
  chmod(tokenFile.c_str(), 0600);
  std::string error;
  ASSERT_TRUE(web.start({"--listen", "127.0.0.1:0", "--tls-cert", cert, "--tls-key", key,
                         "--token-file", tokenFile, "--today", kToday},
                        srv.configPath(), &error))
      << error;
  auto curl = [&](const std::string &args) {
    std::string out;
    FILE *p = popen(("curl -s -i --max-time 10 " + args + " 2>&1").c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p) pclose(p);
    return out;
  };
  const std::string base = "127.0.0.1:" + std::to_string(web.port());
  std::string ok = curl("--cacert " + cert + " -H 'Authorization: Bearer " + token +
                        "' https://" + base + "/api/panel/visits?during=2026-12");
  EXPECT_EQ(ok.rfind("HTTP/1.1 200", 0), 0u) << ok.substr(0, 300);
  EXPECT_NE(lower(ok).find("strict-transport-security: max-age="), std::string::npos)
      << ok.substr(0, 600);
  EXPECT_NE(ok.find("\"total_visits\""), std::string::npos);
  std::string plain = curl("http://" + base + "/api/meta");
  EXPECT_EQ(plain.find("HTTP/1.1 200"), std::string::npos) << "no plain HTTP on it";
}

TEST_F(WebTest, AServerThatGoesAwayIsToldAndRecoveredFrom) {
  startWeb();
  webtest::EventStream events;
  std::string error, name, data;
  ASSERT_TRUE(events.open(web.port(), "/api/events?during=2026-12", &error)) << error;
  ASSERT_TRUE(events.next(&name, &data, 5000));
  EXPECT_EQ(name, "panels");

  srv.stop();
  webtest::Reply r = webtest::get(web.port(), "/api/panels?during=2026-12&top=3");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(parse(r.body)["error"].text.find("urlstatd is away"), std::string::npos) << r.body;
  ASSERT_TRUE(events.next(&name, &data, 5000));
  EXPECT_EQ(name, "away");

  ASSERT_TRUE(srv.start()) << srv.log();
  ASSERT_TRUE(events.next(&name, &data, 10000));
  EXPECT_EQ(name, "panels") << data;
  r = webtest::get(web.port(), "/api/panels?during=2026-12&top=3");
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(WebTest, TheStreamPushesWhatAFollowCommitsAtMostOnceASecond) {
  startWeb();
  webtest::Child follow;
  ASSERT_TRUE(follow.start(URLSTAT_IMPORT_PATH,
                           {"--follow", "-q", "--site", loggen::LogGenerator::kSite, logPath},
                           srv.configPath()));
  webtest::EventStream events;
  std::string error, name, data;
  ASSERT_TRUE(events.open(web.port(), "/api/events?during=2026-12&top=5", &error)) << error;
  ASSERT_TRUE(events.next(&name, &data, 5000));
  ASSERT_EQ(name, "panels");
  int64_t total = std::stoll(parse(data)["panels"]["visits"]["report"]["total_visits"].text);

  // Lines appended a moment apart: each change is pushed within 2 s of its
  // line, a second after the one before at the soonest.
  std::vector<double> at;
  for (int round = 1; round <= 2; round++) {
    append(line("/fresh", "15/Dec/2026:10:00:0" + std::to_string(round) + " +0000"));
    double appended = webtest::seconds();
    ASSERT_TRUE(events.next(&name, &data, 2000)) << "round " << round << follow.errors();
    double seen = webtest::seconds();
    ASSERT_EQ(name, "panels");
    EXPECT_LT(seen - appended, 2.0);
    EXPECT_EQ(std::stoll(parse(data)["panels"]["visits"]["report"]["total_visits"].text),
              total + round);
    at.push_back(seen);
  }
  EXPECT_GE(at[1] - at[0], 0.95);
  // A change outside the view's range pushes nothing to it.
  append(line("/other", "15/Nov/2026:10:00:00 +0000"));
  EXPECT_FALSE(events.next(&name, &data, 1500)) << name << " " << data;
  follow.stop();
  EXPECT_EQ(follow.errors(), "");
}

} // namespace

namespace {

TEST_F(WebTest, TheExampleSettingsAreReadAndTheCommandLineOverridesThem) {
  std::string error;
  ASSERT_TRUE(web.start({"--settings", ETC_DIR "/urlstat-web.conf", "--listen", "127.0.0.1:0",
                         "--today", kToday},
                        srv.configPath(), &error))
      << error;
  EXPECT_EQ(webtest::get(web.port(), "/api/meta").status, 200);
  EXPECT_EQ(web.errors(), "");
  web.stop();

  const struct {
    const char *text, *says;
  } bad[] = {
      {"listen = 127.0.0.1:0\ncolour = blue\n", "unknown setting 'colour'"},
      {"listen = 127.0.0.1\n", "--listen takes ADDR:PORT"},
      {"= 1\n", ":1: no name before '='"},
  };
  for (const auto &b : bad) {
    std::string file = srv.dir() + "/bad.conf";
    testfiles::writeFile(file, b.text);
    std::string err;
    EXPECT_EQ(webtest::runToEnd({"--settings", file}, srv.configPath(), &err), 2) << b.text;
    EXPECT_NE(err.find(b.says), std::string::npos) << err;
  }

  // The unit runs the program on the example's installed path.
  std::string unit = testfiles::readFile(ETC_DIR "/urlstat-web.service");
  EXPECT_NE(unit.find("ExecStart=/usr/local/bin/urlstat-web --settings "
                      "/etc/urlstat-web/urlstat-web.conf"),
            std::string::npos);
  EXPECT_NE(unit.find("Environment=MSQL_CONF_FILE=/etc/urlstatd/urlstatd.conf"), std::string::npos);
}

} // namespace

namespace {

// Before the first import: all time is the url table's counts, and a range
// is told why it can't be had; once an import made the tables, the same
// server answers it without a restart.
TEST(WebBeforeAnImport, AllTimeIsShownAndARangeSaysWhatIsMissing) {
  testsrv::TestServer srv;
  ASSERT_TRUE(srv.start()) << srv.log();
  webtest::Web web;
  std::string error;
  ASSERT_TRUE(web.start({"--today", kToday}, srv.configPath(), &error)) << error;
  webtest::Reply all = webtest::get(web.port(), "/api/panels");
  ASSERT_EQ(all.status, 200) << all.body;
  Json doc = parse(all.body);
  EXPECT_FALSE(doc["panels"]["visits"]["report"]["rows"].items.empty());
  EXPECT_TRUE(doc["panels"]["visits-per-day"]["days"].items.empty());
  webtest::Reply ranged = webtest::get(web.port(), "/api/panels?last=7d");
  EXPECT_EQ(ranged.status, 500);
  EXPECT_NE(parse(ranged.body)["error"].text.find("no per-day counts"), std::string::npos)
      << ranged.body;

  std::string log = srv.dir() + "/one.log";
  testfiles::writeFile(log, line("/first", "19/Dec/2026:10:00:00 +0000"));
  reporttest::Result r =
      reporttest::run(URLSTAT_IMPORT_PATH, {"-q", "--site", "http://first.test", log},
                      srv.configPath());
  ASSERT_EQ(r.exit(), 0) << r.err;
  for (double end = webtest::seconds() + 5; webtest::seconds() < end;) {
    ranged = webtest::get(web.port(), "/api/panels?last=7d");
    if (ranged.status == 200) break;
    usleep(100000);
  }
  ASSERT_EQ(ranged.status, 200) << ranged.body;
  EXPECT_EQ(parse(ranged.body)["panels"]["visits"]["report"]["total_visits"].text, "1");
}

} // namespace

namespace {

// With no event stream open urlstat-web sends urlstatd nothing between
// requests; with one open it looks at the importer's positions.
TEST(WebIdle, SendsNothingWhileNoStreamIsOpen) {
  testsrv::ServerOptions o;
  o.extraConfig = {"[system]", "query_log = 1"};
  testsrv::TestServer srv(o);
  ASSERT_TRUE(srv.start()) << srv.log();
  webtest::Web web;
  std::string error;
  ASSERT_TRUE(web.start({"--today", kToday}, srv.configPath(), &error)) << error;
  ASSERT_EQ(webtest::get(web.port(), "/api/panels").status, 200);
  usleep(300000);
  size_t before = testfiles::readFile(srv.queryLogPath()).size();
  ASSERT_GT(before, 0u) << "the query log is written";
  usleep(1000000);
  EXPECT_EQ(testfiles::readFile(srv.queryLogPath()).size(), before);

  webtest::EventStream events;
  ASSERT_TRUE(events.open(web.port(), "/api/events", &error)) << error;
  std::string name, data;
  ASSERT_TRUE(events.next(&name, &data, 5000));
  size_t open = testfiles::readFile(srv.queryLogPath()).size();
  usleep(1000000);
  EXPECT_GT(testfiles::readFile(srv.queryLogPath()).size(), open) << "watched while open";
}

} // namespace
