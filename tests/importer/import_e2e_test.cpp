// import_e2e_test.cpp - urlstat-import against a private urlstatd: counts
// equal to the generator's truth, nothing counted twice when a log is
// read again, appended to, rotated, compressed or truncated, the program's
// exit statuses and error lines, and runs killed at random moments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dbclient.h"
#include "files.h"
#include "loggen.h"
#include "test_server.h"
#include "calendar.h"

#ifndef URLSTAT_IMPORT_PATH
#error "URLSTAT_IMPORT_PATH must name the built importer"
#endif
#ifndef URLSTAT_TEST_LOGS
#error "URLSTAT_TEST_LOGS must name the folder of the small test logs"
#endif

namespace {

struct ImportRun {
  int status = -1;
  std::string out, err;
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

using testfiles::readFile;

std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Waits up to ms for pid; false (and the importer killed) when it is still
// running: then it hung.
bool endsWithin(pid_t pid, int ms, int *status) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    struct timespec ts = {0, 10 * 1000000L};
    nanosleep(&ts, nullptr);
  }
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.start()) << srv.log();
    testsrv::useServer(srv);
    sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg;
    ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
    logPath = srv.dir() + "/access.log";
  }
  void TearDown() override {
    if (sock >= 0) msqlClose(sock);
  }

  // Starts the importer; the caller waits for it (or kills it).
  pid_t start(const std::vector<std::string> &args, const std::string &conf) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int out = open((srv.dir() + "/imp.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open((srv.dir() + "/imp.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      // The visitor key beside the server's files, not in $HOME.
      setenv("XDG_STATE_HOME", (srv.dir() + "/state").c_str(), 1);
      if (conf.empty()) unsetenv("MSQL_CONF_FILE");
      else setenv("MSQL_CONF_FILE", conf.c_str(), 1);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(URLSTAT_IMPORT_PATH));
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(URLSTAT_IMPORT_PATH, argv.data());
      _exit(127);
    }
    return pid;
  }
  ImportRun finish(pid_t pid) {
    ImportRun r;
    waitpid(pid, &r.status, 0);
    r.out = readFile(srv.dir() + "/imp.out");
    r.err = readFile(srv.dir() + "/imp.err");
    return r;
  }
  ImportRun import(std::vector<std::string> args, const std::string &conf = "") {
    return finish(start(args, conf.empty() ? srv.configPath() : conf));
  }
  ImportRun importLog(std::vector<std::string> files) {
    std::vector<std::string> args = {"--site", loggen::LogGenerator::kSite};
    args.insert(args.end(), files.begin(), files.end());
    return import(args);
  }

  // Writes n more lines of gen to path (appending).
  void writeLines(loggen::LogGenerator &gen, uint64_t n, const std::string &path) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    std::string line;
    for (uint64_t i = 0; i < n; i++) {
      gen.next(&line);
      out << line;
    }
  }

  std::vector<std::vector<std::string>> rows(const std::string &select) {
    std::vector<std::vector<std::string>> out;
    EXPECT_GE(msqlQuery(sock, select.c_str()), 0) << select << ": " << msqlErrMsg;
    ResultHandle *h = msqlStoreResult();
    for (Row r; h && (r = msqlFetchRow(h)) != nullptr;) {
      std::vector<std::string> v;
      for (int i = 0; i < h->fieldCount; i++) v.push_back(r[i] ? r[i] : "NULL");
      out.push_back(v);
    }
    msqlFreeResult(h);
    return out;
  }

  // The whole state the importer writes, in one text.
  std::string tables() {
    std::string s;
    for (const auto &r : rows("select url_name, amount, cache, f_id, url_time, "
                              "url_expires from url order by url_name"))
      s += r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3] + "|" + r[4] + "|" + r[5] + "\n";
    for (const auto &r : rows("select url_name, day, visits from url_day "
                              "order by url_name, day"))
      s += r[0] + "|" + r[1] + "|" + r[2] + "\n";
    return s;
  }

  // The url and url_day rows of the generated site equal gen's truth.
  void expectTruth(const loggen::LogGenerator &gen, int expiresDays = 30) {
    std::map<std::string, std::vector<std::string>> url;
    for (const auto &r : rows("select url_name, amount, url_time, url_expires, "
                              "cache, f_id from url"))
      if (lower(r[0]).rfind(loggen::LogGenerator::kSite, 0) == 0) url[lower(r[0])] = r;
    ASSERT_EQ(url.size(), gen.truth().size());
    for (const auto &[key, t] : gen.truth()) {
      auto it = url.find(key);
      ASSERT_NE(it, url.end()) << key;
      EXPECT_EQ(it->second[0], t.url);
      EXPECT_EQ(it->second[1], std::to_string(t.visits)) << key;
      EXPECT_EQ(it->second[2], urlstat::formatDateTime(t.last)) << key;
      EXPECT_EQ(it->second[3], urlstat::formatDateTime(t.last + expiresDays * 86400)) << key;
      EXPECT_EQ(it->second[4], "0");
      EXPECT_EQ(it->second[5], "0");
    }
    std::map<std::pair<std::string, std::string>, int64_t> days;
    for (const auto &r : rows("select url_name, day, visits from url_day"))
      days[{lower(r[0]), r[1]}] += atoll(r[2].c_str());
    EXPECT_EQ(days, gen.dayTruth());
    expectRollupsOfDays();
  }

  // url_month holds url_day summed per URL (case-blind) and month with the
  // last day visited, site_day per day, and import_state says so.
  void expectRollupsOfDays() {
    std::map<std::pair<std::string, std::string>, std::pair<int64_t, std::string>> want,
        got;
    std::map<std::string, int64_t> wantDays, gotDays;
    for (const auto &r : rows("select url_name, day, visits from url_day")) {
      auto &m = want[{lower(r[0]), r[1].substr(0, 8) + "01"}];
      m.first += atoll(r[2].c_str());
      m.second = std::max(m.second, r[1]);
      wantDays[r[1]] += atoll(r[2].c_str());
    }
    for (const auto &r : rows("select url_name, month, visits, last_day from url_month")) {
      auto key = std::make_pair(lower(r[0]), r[1]);
      EXPECT_EQ(got.count(key), 0u) << r[0] << " " << r[1] << " twice";
      got[key] = {atoll(r[2].c_str()), r[3]};
    }
    for (const auto &r : rows("select day, visits from site_day")) {
      EXPECT_EQ(gotDays.count(r[0]), 0u) << r[0] << " twice";
      gotDays[r[0]] = atoll(r[1].c_str());
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(gotDays, wantDays);
    EXPECT_EQ(rows("select name from import_state where name = 'rollups'").size(), 1u);
  }

  void rollupsRebuiltAfter(const std::vector<const char *> &statements);
  // Waits up to ms for the site's visits to reach want; false when they
  // don't.
  bool visitsReach(const std::string &site, int64_t want, int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
      if (visitsOf(site) == want) return true;
      struct timespec ts = {0, 5 * 1000000L};
      nanosleep(&ts, nullptr);
    }
    return false;
  }
  void sharedFirstLines(bool longerFirst);

  // A small log of the test tree copied to name in the server's folder.
  std::string copyLog(const std::string &log, const std::string &name) {
    std::string to = srv.dir() + "/" + name;
    std::ofstream(to, std::ios::binary) << readFile(std::string(URLSTAT_TEST_LOGS) + "/" + log);
    return to;
  }
  // The visits of every URL of a site, and their sum.
  int64_t visitsOf(const std::string &site, std::map<std::string, int64_t> *each = nullptr) {
    int64_t sum = 0;
    for (const auto &r : rows("select url_name, amount from url where url_name clike '" +
                              site + "/%'")) {
      sum += atoll(r[1].c_str());
      if (each) (*each)[r[0]] = atoll(r[1].c_str());
    }
    return sum;
  }

  testsrv::TestServer srv;
  int sock = -1;
  std::string logPath;
};

loggen::Options small(uint64_t lines, uint64_t seed = 7) {
  loggen::Options o;
  o.lines = lines;
  o.urls = 2000;
  o.days = 5;
  o.seed = seed;
  return o;
}

TEST_F(Import, CountsEqualTheTruthAndASecondRunChangesNothing) {
  loggen::LogGenerator gen(small(20000));
  writeLines(gen, 20000, logPath);
  ImportRun r = importLog({logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.out.find("lines read             20000"), std::string::npos) << r.out;
  char line[80];
  snprintf(line, sizeof line, "URLs new        %12zu\nURLs updated               0\n",
           gen.truth().size());
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  expectTruth(gen);
  // The sample's rows are as they were.
  EXPECT_EQ(rows("select amount from url where url_name = 'http://www.dr.dk/'")[0][0], "9");

  std::string after = tables();
  r = importLog({logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.out.find("lines read                 0"), std::string::npos) << r.out;
  EXPECT_EQ(tables(), after);
}

TEST_F(Import, AppendedRotatedCompressedAndTruncatedLogsCountOnce) {
  loggen::LogGenerator gen(small(12000, 11));
  writeLines(gen, 5000, logPath);
  ASSERT_EQ(importLog({logPath}).code(), 0);
  // Appended, with a last line still being written.
  writeLines(gen, 2000, logPath);
  std::string partial;
  gen.next(&partial);
  {
    std::ofstream out(logPath, std::ios::app | std::ios::binary);
    out << partial.substr(0, 30);
  }
  ImportRun r = importLog({logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  {
    std::ofstream out(logPath, std::ios::app | std::ios::binary);
    out << partial.substr(30);
  }
  ASSERT_EQ(importLog({logPath}).code(), 0);
  expectTruth(gen);

  // Only URLs that were there before this run count as updated, each once.
  EXPECT_EQ(r.out.find("URLs updated               0\n"), std::string::npos) << r.out;

  // Rotated: the old log renamed, a new one begun; both given.
  writeLines(gen, 300, logPath);  // read only from the rotated file
  ASSERT_EQ(rename(logPath.c_str(), (logPath + ".1").c_str()), 0);
  writeLines(gen, 1000, logPath);
  r = importLog({logPath + ".1", logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("read before as"), std::string::npos) << r.err;
  expectTruth(gen);

  // The rotated log compressed: the same text, nothing new.
  std::string text = readFile(logPath + ".1");
  gzFile gz = gzopen((logPath + ".1.gz").c_str(), "wb");
  gzwrite(gz, text.data(), (unsigned)text.size());
  gzclose(gz);
  unlink((logPath + ".1").c_str());
  std::string state = tables();
  r = importLog({logPath + ".1.gz", logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(tables(), state);

  // Truncated in place and written anew.
  ASSERT_EQ(truncate(logPath.c_str(), 0), 0);
  ASSERT_EQ(importLog({logPath}).code(), 0);  // empty: nothing
  writeLines(gen, 700, logPath);
  r = importLog({logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("truncated or replaced"), std::string::npos) << r.err;
  expectTruth(gen);

  // An earlier copy of the log (a prefix) counts nothing.
  std::string head = readFile(logPath).substr(0, 5000);
  head.resize(head.rfind('\n') + 1);
  std::ofstream(srv.dir() + "/copy.log", std::ios::binary) << head;
  state = tables();
  r = importLog({srv.dir() + "/copy.log"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(tables(), state);
}

// Two backends behind one load balancer: both logs begin with the same
// health checks, and each is a log of its own whichever is longer or read
// first, read on from its own position afterwards; a copy of either
// (earlier, compressed, rotated) counts nothing again.
void Import::sharedFirstLines(bool longerFirst) {
  std::string one = copyLog("backend1.log", "web1.log");
  std::string two = copyLog("backend2.log", "web2.log");
  const std::string site = "http://shop.example.net";
  ImportRun r = import({"--site", site, longerFirst ? one : two, longerFirst ? two : one});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(visitsOf(site), 31) << r.err;
  std::map<std::string, int64_t> each;
  visitsOf(site, &each);
  EXPECT_EQ(each[site + "/health"], 4);
  std::string state = tables();
  r = import({"--site", site, one, two});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(tables(), state);

  // Each grows; each is read on from its own position.
  const std::string line = "192.0.2.1 - - [05/Jan/2026:09:00:00 +0000] \"GET /more HTTP/1.1\" 200 1 \"-\" \"M\"\n";
  std::ofstream(one, std::ios::app) << line;
  std::ofstream(two, std::ios::app) << line << line;
  r = import({"--site", site, two, one});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(visitsOf(site), 34) << r.err;

  // An earlier copy of each, the second rotated and compressed: nothing new.
  for (const std::string &log : {one, two}) {
    std::string head = readFile(log).substr(0, 300);
    head.resize(head.rfind('\n') + 1);
    std::ofstream(log + ".copy", std::ios::binary) << head;
  }
  std::string text = readFile(two);
  ASSERT_EQ(unlink(two.c_str()), 0);
  gzFile gz = gzopen((two + ".1.gz").c_str(), "wb");
  gzwrite(gz, text.data(), (unsigned)text.size());
  gzclose(gz);
  state = tables();
  r = import({"--site", site, one + ".copy", two + ".copy", two + ".1.gz", one});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(tables(), state) << r.err;
}

TEST_F(Import, LogsSharingTheirFirstLinesAreEachCountedLongerFirst) {
  sharedFirstLines(true);
}

TEST_F(Import, LogsSharingTheirFirstLinesAreEachCountedShorterFirst) {
  sharedFirstLines(false);
}

// Logs as real servers write them: nginx's combined with timings after
// it, Apache's vhost_combined on ports 443, 80 and another, one page
// asked for with escapes of unreserved characters and without, a path
// with a raw blank.  Each page is one row, under the scheme it was served
// with, merged with the rows that --site https gave it.
TEST_F(Import, RealServersLogsCountOnePageAsOneRow) {
  std::string nginx = copyLog("nginx-timing.log", "nginx.log");
  std::string vhost = copyLog("vhost.log", "vhost.log");
  ImportRun r = import({"--site", "https://www.example.org", nginx});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = import({"-f", "vhost_combined", vhost});
  ASSERT_EQ(r.code(), 0) << r.err;
  std::map<std::string, int64_t> each;
  visitsOf("https://www.example.org", &each);
  visitsOf("http://static.example.org", &each);
  visitsOf("http://www.example.org:8443", &each);
  EXPECT_EQ(each, (std::map<std::string, int64_t>{
                      {"https://www.example.org/~user/", 5},
                      {"https://www.example.org/docs/a%2Fb", 2},
                      {"https://www.example.org/docs/a/b", 1},
                      {"https://www.example.org/my%20file.pdf", 1},
                      {"http://static.example.org/logo.png", 1},
                      {"http://www.example.org:8443/admin/", 1},
                  }));
  EXPECT_EQ(rows("select sum(visits) from url_day where url_name = "
                 "'https://www.example.org/~user/'")[0][0],
            "5");
}

// Rows that an importer before the normalisation wrote for one page in two
// spellings are merged once, counts summed in every table, one line each.
TEST_F(Import, RowsOfOnePageInTwoSpellingsAreMergedOnce) {
  std::string log = copyLog("nginx-timing.log", "nginx.log");
  ASSERT_EQ(import({"--site", "https://www.example.org", log}).code(), 0);
  // As the importer before wrote them: each spelling a row of its own.
  for (const char *st : {
           "update url set amount = 1 where url_name = 'https://www.example.org/~user/'",
           "insert into url (url_name, amount, cache, f_id, url_time, url_expires) values "
           "('https://www.example.org/%7Euser/', 2, 0, 0, '2026-01-06 10:00:02', "
           "'2026-02-05 10:00:02')",
           "update url_day set visits = 1 where url_name = 'https://www.example.org/~user/'",
           "insert into url_day (url_name, day, visits) values "
           "('https://www.example.org/%7Euser/', '2026-01-06', 2), "
           "('https://www.example.org/%7Euser/', '2026-01-05', 4)",
           "insert into url (url_name, amount, cache, f_id) values "
           "('https://www.example.org/%7eother', 3, 0, 0)",
           "delete from import_state where name = 'urls normalised'",
       })
    ASSERT_GE(msqlQuery(sock, st), 0) << st << ": " << msqlErrMsg;
  ImportRun r = import({"--site", "https://www.example.org", log});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("https://www.example.org/%7Euser/ merged into "
                       "https://www.example.org/~user/\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("https://www.example.org/%7eother merged into "
                       "https://www.example.org/~other\n"),
            std::string::npos)
      << r.err;
  std::map<std::string, int64_t> each;
  visitsOf("https://www.example.org", &each);
  EXPECT_EQ(each["https://www.example.org/~user/"], 3);
  EXPECT_EQ(each["https://www.example.org/~other"], 3);
  EXPECT_EQ(each.count("https://www.example.org/%7Euser/"), 0u);
  EXPECT_EQ(rows("select url_time from url where url_name = "
                 "'https://www.example.org/~user/'")[0][0],
            "2026-01-06 10:00:02");
  auto days = rows("select day, visits from url_day where url_name clike "
                   "'https://www.example.org/%user/' order by day");
  EXPECT_EQ(days, (std::vector<std::vector<std::string>>{{"2026-01-05", "4"},
                                                          {"2026-01-06", "3"}}));
  // Once: the next run has nothing to merge.
  r = import({"--site", "https://www.example.org", log});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.err.find("merged"), std::string::npos) << r.err;
}

// Every class of line not counted for a fault of its own shows its first
// examples; a URL too long for url_name says what to do.
TEST_F(Import, EverySkippedClassShowsItsFirstExamples) {
  std::string longPath = "/search?q=" + std::string(9000, 'x');
  {
    std::ofstream out(logPath);
    out << "garbage\n"
        << "1.2.3.4 - - [01/Jan/2026:10:00:00 +0000] \"GET " << longPath
        << " HTTP/1.1\" 200 5 \"-\" \"M\"\n"
        << "1.2.3.4 - - [01/Jan/2026:10:00:00 +0000] \"GET example.com:443 HTTP/1.1\" 200 5 \"-\" \"M\"\n"
        << "1.2.3.4 - - [01/Jan/2025:10:00:00 +0000] \"GET /old HTTP/1.1\" 200 5 \"-\" \"M\"\n"
        << "1.2.3.4 - - [01/Jan/2026:10:00:00 +0000] \"GET /ok HTTP/1.1\" 200 5 \"-\" \"M\"\n";
  }
  ImportRun r = import({"--site", "http://www.site.dk", "--since", "2026-01-01", logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  for (const char *shown : {
           "access.log:1: not in the log format: garbage",
           "access.log:2: URL too long (9028 bytes, url_name holds 8192; --strip-query "
           "counts it without its query): http://www.site.dk/search?q=xxx",
           "access.log:3: bad URL: 1.2.3.4",
           "access.log:4: outside --since/--until: 1.2.3.4",
       })
    EXPECT_NE(r.err.find(shown), std::string::npos) << shown << "\n" << r.err;
  EXPECT_NE(r.out.find("counted                    1"), std::string::npos) << r.out;
  // With --strip-query the long URL counts.
  std::ofstream(logPath, std::ios::trunc) << "1.2.3.4 - - [01/Jan/2026:10:00:00 +0000] \"GET "
                                          << longPath << "&more HTTP/1.1\" 200 5 \"-\" \"M\"\n";
  r = import({"--site", "http://www.site.dk", "--strip-query", logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(rows("select amount from url where url_name = 'http://www.site.dk/search'")[0][0], "1");
}

// A log rotated (renamed, its name made anew) whose new file begins with
// the same lines as the old one and is shorter: a new log, counted.
TEST_F(Import, ARotatedLogsNewFileThatBeginsAlikeIsCounted) {
  const std::string site = "http://shop.example.net";
  std::string log = copyLog("backend1.log", "web.log");
  ASSERT_EQ(import({"--site", site, log}).code(), 0);
  ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
  copyLog("backend2.log", "web.log");
  ImportRun r = import({"--site", site, log + ".1", log});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(visitsOf(site), 31) << r.err;
}

TEST_F(Import, StandardInputAndCompressedStandardInput) {
  loggen::LogGenerator gen(small(3000, 5));
  writeLines(gen, 3000, logPath);
  std::string text = readFile(logPath);
  std::string gzPath = srv.dir() + "/in.gz";
  gzFile gz = gzopen(gzPath.c_str(), "wb");
  gzwrite(gz, text.data(), (unsigned)text.size());
  gzclose(gz);
  // Through a pipe, compressed.
  std::string cmd = "cat " + gzPath + " | MSQL_CONF_FILE=" + srv.configPath() +
                    " XDG_STATE_HOME=" + srv.dir() + "/state " + URLSTAT_IMPORT_PATH + " -q --site " + loggen::LogGenerator::kSite + " -";
  ASSERT_EQ(system(cmd.c_str()), 0);
  expectTruth(gen);
  // The same text again through the pipe: already counted.
  std::string state = tables();
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(tables(), state);
}

TEST_F(Import, UnreadableLinesAreCountedAndShown) {
  std::ofstream(logPath)
      << "garbage one\n"
      << "1.2.3.4 - - [01/Jan/2026:10:00:00 +0000] \"GET /ok HTTP/1.1\" 200 5 \"-\" \"M\"\n"
      << "1.2.3.4 - - [01/Jan/2026:10:00:00 +0000] \"-\" 408 0 \"-\" \"M\"\n"
      << "1.2.3.4 - - [41/Jan/2026:10:00:00 +0000] \"GET /t HTTP/1.1\" 200 5 \"-\" \"M\"\n"
      << "1.2.3.4 - - [01/Jan/2026:10:00:01 +0000] \"GET /OK HTTP/1.1\" 304 - \"-\" \"M\"\n"
      << "1.2.3.4 - - [01/Jan/2026:10:00:02 +0000] \"POST /ok HTTP/1.1\" 200 5 \"-\" \"M\"\n"
      << "1.2.3.4 - - [01/Jan/2026:10:00:03 +0000] \"GET /ok HTTP/1.1\" 200 5 \"-\" \"Googlebot/2.1\"\n";
  ImportRun r = import({"--site", "http://www.site.dk", "--ignore-crawlers", logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("access.log:1: not in the log format: garbage one"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("access.log:3: bad request line"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("access.log:4: bad time"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("counted                    2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("crawler"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("method not counted"), std::string::npos) << r.out;
  auto got = rows("select url_name, amount, url_time from url where url_name clike 'http://www.site.dk/%'");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<std::string>{"http://www.site.dk/ok", "2", "2026-01-01 10:00:01"}));
}

TEST_F(Import, EscapedRequestsCountForTheUrlsAsked) {
  // httpd's access log escapes quotes, backslashes and bytes outside
  // printable ASCII; the URLs count as the clients asked for them, and
  // reach the database intact through its quoted literals.
  std::ofstream(logPath, std::ios::binary)
      << "1.2.3.4 - - [01/Jan/2026:10:00:00 +0000] \"GET /a\\\"b HTTP/1.1\" 200 5 \"-\" \"M\"\n"
      << "1.2.3.4 - - [01/Jan/2026:10:00:01 +0000] \"GET /a\\\"b HTTP/1.1\" 200 5 \"-\" \"say \\\"hi\\\"\"\n"
      << "1.2.3.4 - - [01/Jan/2026:10:00:02 +0000] \"GET /c\\\\d' HTTP/1.1\" 200 5 \"-\" \"M\"\n"
      << "1.2.3.4 - - [01/Jan/2026:10:00:03 +0000] \"GET /caf\\xc3\\xa9 HTTP/1.1\" 200 5 \"-\" \"M\"\n"
      << "1.2.3.4 - - [01/Jan/2026:10:00:04 +0000] \"GET /e\\x01f HTTP/1.1\" 200 5 \"-\" \"M\"\n";
  ImportRun r = import({"--site", "http://www.site.dk", logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.out.find("counted                    4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bad URL"), std::string::npos) << r.out;
  auto got = rows("select url_name, amount from url where url_name clike 'http://www.site.dk/%'");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"http://www.site.dk/a\"b", "2"},
                     {"http://www.site.dk/c\\d'", "1"},
                     {"http://www.site.dk/caf\xc3\xa9", "1"},
                 }));
}

TEST_F(Import, MarkTopTenMarksTheTenMostVisitedAndBlanksPagesOutsideThem) {
  // Twelve pages with 20 to 31 visits each, above all of the sample's rows.
  {
    std::ofstream out(logPath);
    for (int page = 0; page < 12; page++)
      for (int visit = 0; visit < 20 + page; visit++)
        out << "1.2.3.4 - - [01/Jan/2026:10:00:00 +0000] \"GET /p" << page
            << " HTTP/1.1\" 200 5\n";
  }
  // A marked page of the ten that the console cached keeps its page.
  ASSERT_GE(msqlQuery(sock, "insert into url (url_name, amount, cache, f_id, f_html) "
                            "values ('http://www.site.dk/p11', 0, 0, 1, 'kept')"),
            0)
      << msqlErrMsg;
  ImportRun r = import({"-f", "common", "--site", "http://www.site.dk", "--mark-top-ten",
                        logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out.find("Query OK"), std::string::npos) << r.out;
  std::map<std::string, std::vector<std::string>> got;
  for (const auto &row : rows("select url_name, f_id, f_html from url"))
    got[row[0]] = {row[1], row[2]};
  for (int page = 0; page < 12; page++) {
    std::string url = "http://www.site.dk/p" + std::to_string(page);
    std::vector<std::string> want = page < 2 ? std::vector<std::string>{"0", "NULL"}
                                    : page == 11 ? std::vector<std::string>{"1", "kept"}
                                                 : std::vector<std::string>{"1", " "};
    EXPECT_EQ(got[url], want) << url;
  }
  // The sample's marked pages are outside the ten now: blanked, still marked.
  EXPECT_EQ(got["http://www.dr.dk/"], (std::vector<std::string>{"1", " "}));
}

TEST_F(Import, ExitStatusesAndErrorLines) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char *text;  // in standard output (status 0) or error
  } cases[] = {
      {{"--help"}, 0, "Usage: urlstat-import"},
      {{"--version"}, 0, "urlstat-import (urlstat) "},
      {{}, 2, "no log to read"},
      {{"--bogus", "x"}, 2, "unknown option '--bogus'"},
      {{"--format", "%h %r", "x"}, 2, "no time"},
      {{"x.log"}, 2, "give --site URL"},
      {{"--site", "www.x.dk", "x"}, 2, "--site wants"},
      {{"--since", "yesterday", "--site", "http://a", "x"}, 2, "--since wants"},
      {{"--expires-after", "-1", "--site", "http://a", "x"}, 2, "--expires-after"},
      {{"--site", "http://a", "--exclude", "([", "x"}, 2, "--exclude"},
      {{"--site", "http://a", "--database", "nosuch", "x"}, 1, "database nosuch: "},
      {{"--site", "http://a", "/nonexistent/log"}, 1, "/nonexistent/log: No such file"},
  };
  for (const Case &c : cases) {
    ImportRun r = import(c.args);
    EXPECT_EQ(r.code(), c.code) << c.args.size() << " " << r.err;
    const std::string &where = c.code == 0 ? r.out : r.err;
    EXPECT_NE(where.find(c.text), std::string::npos) << c.text << "\n" << where;
  }
  // A server that is gone: one line, status 1.
  srv.stop();
  ImportRun r = import({"--site", "http://a", "x"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("can't reach the server"), std::string::npos) << r.err;
}

TEST_F(Import, TwoImportersAtOnceLoseNoVisit) {
  loggen::LogGenerator a(small(8000, 21)), b(small(8000, 22));
  std::string other = srv.dir() + "/other.log";
  writeLines(a, 8000, logPath);
  writeLines(b, 8000, other);
  std::string site = loggen::LogGenerator::kSite;
  // Both at once, while a console-like client adds visits itself.
  pid_t p1 = start({"-q", "--batch", "300", "--site", site, logPath}, srv.configPath());
  pid_t p2 = start({"-q", "--batch", "300", "--site", site, other}, srv.configPath());
  for (int i = 0; i < 50; i++)
    ASSERT_GE(msqlQuery(sock, "update url set amount = amount + 1 where url_name = 'http://www.dr.dk/'"), 0)
        << msqlErrMsg;
  ImportRun r1 = finish(p1);
  ImportRun r2 = finish(p2);
  ASSERT_EQ(r1.code(), 0) << r1.err;
  ASSERT_EQ(r2.code(), 0) << r2.err;
  std::map<std::string, int64_t> want;
  for (const auto &[k, t] : a.truth()) want[k] += t.visits;
  for (const auto &[k, t] : b.truth()) want[k] += t.visits;
  std::map<std::string, int64_t> got;
  for (const auto &r : rows("select url_name, amount from url"))
    if (lower(r[0]).rfind(site, 0) == 0) got[lower(r[0])] = atoll(r[1].c_str());
  EXPECT_EQ(got, want);
  EXPECT_EQ(rows("select amount from url where url_name = 'http://www.dr.dk/'")[0][0], "59");
  expectRollupsOfDays();
}

// A database whose url_day an importer without the roll-ups wrote (made so
// by the statements): the next run builds them from url_day once, whatever
// stood in them, and its own batches add to them.
void Import::rollupsRebuiltAfter(const std::vector<const char *> &statements) {
  loggen::LogGenerator gen(small(9000, 41));
  writeLines(gen, 6000, logPath);
  ASSERT_EQ(importLog({logPath}).code(), 0);
  for (const char *st : statements)
    ASSERT_GE(msqlQuery(sock, st), 0) << st << ": " << msqlErrMsg;
  ImportRun r = importLog({logPath});  // nothing new in the log
  ASSERT_EQ(r.code(), 0) << r.err;
  expectRollupsOfDays();
  writeLines(gen, 3000, logPath);
  r = importLog({logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  expectTruth(gen);
}

TEST_F(Import, RollupsAreMadeForPerDayCountsWithoutThem) {
  rollupsRebuiltAfter(
      {"drop table url_month", "drop table site_day", "drop table import_state"});
}

TEST_F(Import, RollupsNotMarkedCompleteAreMadeAgain) {
  rollupsRebuiltAfter({"delete from import_state", "delete from url_month where visits > 3",
                       "update site_day set visits = visits + 5"});
}

TEST_F(Import, KilledAtRandomMomentsCountsEveryLineOnce) {
  loggen::LogGenerator gen(small(40000, 31));
  writeLines(gen, 40000, logPath);
  std::vector<std::string> args = {"-q", "--batch", "400", "--site",
                                   loggen::LogGenerator::kSite, logPath};
  unsigned seed = (unsigned)time(nullptr);
  srand(seed);
  int killed = 0;
  for (int cycle = 0; cycle < 6; cycle++) {
    pid_t pid = start(args, srv.configPath());
    struct timespec ts = {0, (long)(20 + rand() % 250) * 1000000L};
    nanosleep(&ts, nullptr);
    if (kill(pid, SIGKILL) == 0) killed++;
    finish(pid);
  }
  ImportRun r = import(args);
  ASSERT_EQ(r.code(), 0) << r.err << " (seed " << seed << ")";
  expectTruth(gen);
  EXPECT_GT(killed, 0);
}

// An importer stopped a moment ago may have left its last batch in the
// server's hands: the batch's counts and the log's new position in a
// transaction whose commit is still to run.  Here that batch is one this
// connection holds open; the importer started meanwhile reads the
// position only once it is settled, so it finds nothing new and counts
// nothing twice, rather than starting from the position before and then
// stopping for another importer.
TEST_F(Import, StartedWhileALastBatchIsCommittedReadsOnFromIt) {
  loggen::LogGenerator gen(small(9000, 71));
  writeLines(gen, 6000, logPath);
  ASSERT_EQ(importLog({logPath}).code(), 0);
  const std::string state = "select position, last_length, last_hash, lines from import_source";
  std::vector<std::string> before = rows(state).at(0);
  writeLines(gen, 3000, logPath);
  ASSERT_EQ(importLog({logPath}).code(), 0);
  std::vector<std::string> after = rows(state).at(0);
  auto setPosition = [&](const std::vector<std::string> &v) {
    std::string update = "update import_source set position = '" + v[0] +
                         "', last_length = " + v[1] + ", last_hash = '" + v[2] +
                         "', lines = '" + v[3] + "'";
    ASSERT_EQ(msqlQuery(sock, update.c_str()), 1) << msqlErrMsg;
  };
  // The counts of the last 3000 lines are in; their batch's position is
  // the one the stopped importer's open transaction writes.
  setPosition(before);
  ASSERT_EQ(msqlQuery(sock, "begin"), 0) << msqlErrMsg;
  setPosition(after);
  pid_t pid = start({"--site", loggen::LogGenerator::kSite, logPath}, srv.configPath());
  struct timespec ts = {0, 300 * 1000000L};
  nanosleep(&ts, nullptr);
  ASSERT_EQ(msqlQuery(sock, "commit"), 0) << msqlErrMsg;
  ImportRun r = finish(pid);
  EXPECT_EQ(r.code(), 0) << r.err;
  expectTruth(gen);
}


// A batch that fails (the server goes away between batches or during one)
// stops the import with one line and status 1, the lines being read
// meanwhile go nowhere, and the next run counts every line once.
TEST_F(Import, ServerGoneMidImportStopsItAndTheNextRunCountsOnce) {
  loggen::LogGenerator gen(small(40000, 51));
  writeLines(gen, 40000, logPath);
  std::vector<std::string> args = {"-q", "--batch", "300", "--site",
                                   loggen::LogGenerator::kSite, logPath};
  pid_t pid = start(args, srv.configPath());
  // Some batches in, then the server stops.
  auto committed = [&] {
    if (msqlQuery(sock, "select position from import_source") < 0) return false;
    ResultHandle *h = msqlStoreResult();
    bool any = h && h->rowCount > 0;
    msqlFreeResult(h);
    return any;
  };
  for (int waited = 0; waited < 20000 && !committed(); waited += 5) {
    struct timespec ts = {0, 5 * 1000000L};
    nanosleep(&ts, nullptr);
  }
  msqlClose(sock);
  sock = -1;
  srv.stop();
  int status = 0;
  ASSERT_TRUE(endsWithin(pid, 20000, &status)) << "the importer hung";
  ImportRun r;
  r.status = status;
  r.err = readFile(srv.dir() + "/imp.err");
  EXPECT_EQ(r.code(), 1) << r.err;
  // The importer's one line, last (the library's own lines before it).
  std::string own = "urlstat-import: " + logPath + ": ";
  ASSERT_FALSE(r.err.empty());
  size_t last = r.err.rfind('\n', r.err.size() - 2);
  last = last == std::string::npos ? 0 : last + 1;
  EXPECT_EQ(r.err.compare(last, own.size(), own), 0) << r.err;
  EXPECT_EQ(r.err.find("urlstat-import: "), last) << r.err;

  ASSERT_TRUE(srv.restart()) << srv.log();
  sock = msqlConnect(nullptr);
  ASSERT_GE(sock, 0) << msqlErrMsg;
  ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
  r = import(args);
  ASSERT_EQ(r.code(), 0) << r.err;
  expectTruth(gen);
}

// Ctrl-C and SIGTERM end the importer at once, whatever its threads do,
// as the signals' own end; what was committed stays, the rest comes next.
TEST_F(Import, InterruptedOrTerminatedEndsAtOnceAndCountsOnce) {
  loggen::LogGenerator gen(small(40000, 61));
  writeLines(gen, 40000, logPath);
  std::vector<std::string> args = {"-q", "--batch", "400", "--site",
                                   loggen::LogGenerator::kSite, logPath};
  unsigned seed = (unsigned)time(nullptr);
  srand(seed);
  for (int sig : {SIGINT, SIGTERM, SIGINT, SIGTERM}) {
    pid_t pid = start(args, srv.configPath());
    struct timespec ts = {0, (long)(30 + rand() % 200) * 1000000L};
    nanosleep(&ts, nullptr);
    kill(pid, sig);
    int status = 0;
    ASSERT_TRUE(endsWithin(pid, 10000, &status)) << "signal " << sig << " (seed " << seed << ")";
    // Ended by the signal, unless it had finished before.
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      EXPECT_TRUE(WIFSIGNALED(status)) << status << " (seed " << seed << ")\n"
                                       << readFile(srv.dir() + "/imp.err");
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), sig);
      }
    }
  }
  ImportRun r = import(args);
  ASSERT_EQ(r.code(), 0) << r.err << " (seed " << seed << ")";
  expectTruth(gen);
}

// --follow: a live log's visits are in the tables within a second of being
// logged, across its rotation (the old file read to its end, the new one
// from its start), and a follow stopped by SIGTERM or Ctrl-C and started
// again counts every line once.
TEST_F(Import, FollowCountsALiveLogOnceAcrossRotationAndRestarts) {
  loggen::LogGenerator gen(small(2000, 81));
  const std::string site = loggen::LogGenerator::kSite;
  std::vector<std::string> args = {"-q", "--follow", "--site", site, logPath};
  writeLines(gen, 300, logPath);
  pid_t pid = start(args, srv.configPath());
  uint64_t written = 300;
  auto total = [&] {
    int64_t n = 0;
    for (const auto &[k, t] : gen.truth()) n += t.visits;
    return n;
  };
  ASSERT_TRUE(visitsReach(site, total(), 5000)) << readFile(srv.dir() + "/imp.err");
  // Lines appended one by one: each in within a second.
  for (int i = 0; i < 5; i++) {
    writeLines(gen, 1, logPath);
    written++;
    ASSERT_TRUE(visitsReach(site, total(), 1000)) << "line " << written;
  }
  // A last line written in two pieces counts once it is whole.
  std::string piece;
  gen.next(&piece);
  std::ofstream(logPath, std::ios::app | std::ios::binary) << piece.substr(0, 20);
  struct timespec ts = {0, 100 * 1000000L};
  nanosleep(&ts, nullptr);
  std::ofstream(logPath, std::ios::app | std::ios::binary) << piece.substr(20);
  ASSERT_TRUE(visitsReach(site, total(), 1000));

  // Rotated: the server still writes a little to the old file before it
  // opens the new one.
  ASSERT_EQ(rename(logPath.c_str(), (logPath + ".1").c_str()), 0);
  writeLines(gen, 40, logPath + ".1");
  writeLines(gen, 60, logPath);
  ASSERT_TRUE(visitsReach(site, total(), 3000)) << readFile(srv.dir() + "/imp.err");
  writeLines(gen, 25, logPath);
  ASSERT_TRUE(visitsReach(site, total(), 1000));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(endsWithin(pid, 5000, &status)) << "the follow did not end";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  expectTruth(gen);

  // Started again after lines came meanwhile; ended by Ctrl-C while
  // lines are still coming.
  writeLines(gen, 200, logPath);
  pid = start(args, srv.configPath());
  ASSERT_TRUE(visitsReach(site, total(), 5000));
  writeLines(gen, 500, logPath);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_TRUE(endsWithin(pid, 5000, &status)) << "the follow did not end";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // What the follow had not read yet comes with the next run; the rotated
  // log has nothing new.
  ImportRun r = importLog({logPath + ".1", logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  expectTruth(gen);
}

// copytruncate during a follow: the log copied, truncated in place and
// written anew.  The follow reads the new text from its start; what the
// copy holds beyond what the follow had read counts when the copy is
// imported, and nothing counts twice.
TEST_F(Import, FollowAcrossCopyTruncateCountsEveryLineOnce) {
  loggen::LogGenerator gen(small(2000, 83));
  const std::string site = loggen::LogGenerator::kSite;
  auto total = [&] {
    int64_t n = 0;
    for (const auto &[k, t] : gen.truth()) n += t.visits;
    return n;
  };
  writeLines(gen, 200, logPath);
  pid_t pid = start({"-q", "--follow", "--site", site, logPath}, srv.configPath());
  ASSERT_TRUE(visitsReach(site, total(), 5000)) << readFile(srv.dir() + "/imp.err");
  // Lines the follow may not have read yet when the copy is made.
  writeLines(gen, 30, logPath);
  std::ofstream(logPath + ".1", std::ios::binary) << readFile(logPath);
  ASSERT_EQ(truncate(logPath.c_str(), 0), 0);
  writeLines(gen, 50, logPath);
  struct timespec ts = {0, 500 * 1000000L};
  nanosleep(&ts, nullptr);
  writeLines(gen, 20, logPath);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(endsWithin(pid, 5000, &status)) << "the follow did not end";
  ImportRun r = importLog({logPath + ".1", logPath});
  ASSERT_EQ(r.code(), 0) << r.err;
  expectTruth(gen);
}

TEST_F(Import, FollowTakesOnePlainLog) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--follow", "--site", "http://a", "a.log", "b.log"},
        std::vector<std::string>{"--follow", "--site", "http://a", "-"}}) {
    ImportRun r = import(args);
    EXPECT_EQ(r.code(), 2);
    EXPECT_NE(r.err.find("--follow reads one log, a file"), std::string::npos) << r.err;
  }
  // A compressed log never grows and a device has no size to follow: both
  // are refused at once rather than read again and again.
  loggen::LogGenerator gen(small(100, 5));
  writeLines(gen, 100, logPath);
  std::string text = readFile(logPath);
  std::string gzPath = srv.dir() + "/followed.gz";
  gzFile gz = gzopen(gzPath.c_str(), "wb");
  gzwrite(gz, text.data(), (unsigned)text.size());
  gzclose(gz);
  for (const std::string &log : {gzPath, std::string("/dev/null")}) {
    ImportRun r = import({"--follow", "--site", loggen::LogGenerator::kSite, log});
    EXPECT_EQ(r.code(), 1) << log;
    EXPECT_NE(r.err.find("--follow: " + log + " is not a plain uncompressed file"),
              std::string::npos)
        << r.err;
  }
}

} // namespace
