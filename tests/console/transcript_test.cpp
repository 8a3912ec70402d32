// End-to-end transcripts of the urlstat program: its whole standard output
// for a given input, against a private urlstatd or with no server at all.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_helpers.h"
#include "dbclient.h"
#include "test_server.h"

using namespace consoletest;

namespace {

// What the program prints before the menu once it has connected and selected urlDB; the
// transcripts taken with a database start with it.
const char kConnected[] =
    "CONNECTED TO Localhost via UNIX socket\nConnected to urlDB\n";
// The prompt as it returns after a report. The leading line end closes the report's last line,
// since kStatFooter has none of its own; the first prompt is part of kMenu.
const char kAgain[] = "\nIndtast menuvalg: ";
// No new prompt follows a refused choice, so in the expected texts the next output comes straight
// after this line.
const char kBadChoice[] = "Indtast 1, 2 eller 3 \n";
// The last output on choice 2, on choice 3 and at end of input alike, with no line end after it.
const char kBye[] = "Farvel...";

// The exit code means something only if the process ended by itself, so that is asserted first. A
// failed ASSERT here leaves only this helper: the calling test goes on and still compares the
// output.
void expectExit0(const RunResult &r) {
  ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status << "\n" << r.out;
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

class Transcript : public ConnectedTest {
 protected:
  // Runs the program against the fixture's own server, so it sees the table the test prepared
  // through sock. The input is all the program gets; after it comes end of input.
  RunResult run(const std::string &input) {
    return runConsole(srv.configPath(), input);
  }
};

TEST_F(Transcript, ReportLinesHaveFixedLeftAdjustedWidths) {
  // The layout written out by hand once, so the helpers that build the
  // expected reports below are checked themselves.
  EXPECT_EQ(statLine("amount", "5"),
            "amount         " " -    " "5                   " "\n");
  // A value longer than its column, here 32 characters, is neither cut nor padded.
  EXPECT_EQ(statLine("url_name", "http://www.example.com/long/path"),
            "url_name        -    http://www.example.com/long/path\n");
}

TEST_F(Transcript, MenuChoices) {
  // The last two values, the page and the control number, are stored but must not show up in the
  // report: statBlock below lists only the first six.
  prepareTable(sock, {{"http://a.example/", 5, 8, 1, "2024-03-01 10:00:00",
                       "2024-04-01 10:00:00", "page", 0}});
  const std::string report =
      std::string(kOk) + kStatHeader +
      statBlock({"http://a.example/", "5", "8", "1", "2024-03-01 10:00:00",
                 "2024-04-01 10:00:00"}) +
      kStatFooter;

  // Input is read choice by choice, not line by line: "1 3" gives a report and then ends. A word
  // that is no number costs the rest of its line, so "abc 1 def" gives one refusal and its 1 is
  // not taken. "7x" gives two: one for the 7, one for the x left behind.
  struct Case {
    const char *what;
    std::string input;
    // Everything expected after the first menu. The menu itself is printed once per run, so no
    // case repeats it.
    std::string afterMenu;
  } cases[] = {
      {"3 at once", "3\n", kBye},
      {"2 at once", "2\n", kBye},
      {"1, 1, 2", "1\n1\n2\n", report + kAgain + report + kAgain + kBye},
      {"7, 1, 3", "7\n1\n3\n", kBadChoice + report + kAgain + kBye},
      {"0 and negatives", "0\n-1\n-300\n3\n",
       std::string(kBadChoice) + kBadChoice + kBadChoice + kBye},
      {"choices on one line", "1 3\n", report + kAgain + kBye},
      {"end of input at once", "", kBye},
      {"end of input after a report", "1\n", report + kAgain + kBye},
      {"end of input without a line end", "1", report + kAgain + kBye},
      {"a line of letters", "abc\n3\n", std::string(kBadChoice) + kBye},
      {"the whole bad line is dropped", "abc 1 def\n2\n",
       std::string(kBadChoice) + kBye},
      {"letters, then end of input", "xyz", std::string(kBadChoice) + kBye},
      {"a number too big for an int", "99999999999999999999\n3\n",
       std::string(kBadChoice) + kBye},
      {"letters after a number", "7x\n3\n",
       std::string(kBadChoice) + kBadChoice + kBye},
  };
  // Each case is a new run of the program on the one table prepared above, so the cases also rely
  // on a report leaving the rows as they are.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run(c.input);
    expectExit0(r);
    // The whole output is compared, so any extra or missing character fails. One operand must be a
    // std::string, as two character arrays cannot be added.
    EXPECT_EQ(r.out, kConnected + std::string(kMenu) + c.afterMenu);
  }
}

// With no rows the header is still printed, and kNoRows takes the place of the blocks and the
// footer.
TEST_F(Transcript, EmptyTable) {
  prepareTable(sock, {});
  RunResult r = run("1\n3\n");
  expectExit0(r);
  EXPECT_EQ(r.out, kConnected + std::string(kMenu) + kOk + kStatHeader +
                       kNoRows + kAgain + kBye);
}

TEST_F(Transcript, RowsMostVisitedFirstWithLongUrlAndNulls) {
  const std::string longUrl =
      "http://www.example.com/a/rather/long/path/index.html";
  // The rows go in with counts 2, 40 and then 7, and must come out as 40, 7, 2, so the order
  // cannot come from insertion.
  prepareTable(sock, {{"http://few.example/", 2, 0, 0, "2024-01-02 03:04:05",
                       "2024-02-02 03:04:05", "", 0},
                      {longUrl, 40, 64, 1, "2024-01-01 00:00:00",
                       "2024-12-31 23:59:59", "", 0}});
  // A row whose other columns were never written: they read as NULL.
  exec(sock, "insert into url(url_name, amount) Values('http://null.example/', 7)");

  RunResult r = run("1\n2\n");
  expectExit0(r);
  EXPECT_EQ(r.out,
            kConnected + std::string(kMenu) + kOk + kStatHeader +
                statBlock({longUrl, "40", "64", "1", "2024-01-01 00:00:00",
                           "2024-12-31 23:59:59"}) +
                statBlock({"http://null.example/", "7", "NULL", "NULL", "NULL",
                           "NULL"}) +
                statBlock({"http://few.example/", "2", "0", "0",
                           "2024-01-02 03:04:05", "2024-02-02 03:04:05"}) +
                kStatFooter + kAgain + kBye);
  // The long URL is printed whole, the line end right after it.
  EXPECT_NE(r.out.find("url_name        -    " + longUrl + "\n"),
            std::string::npos);
}

// There is no prepareTable here: the test needs the url table just as the server created it.
TEST_F(Transcript, SampleDatabase) {
  // The sample urlDB as the server creates it, most visited first; rows of
  // equal count keep the server's order.
  const std::vector<std::vector<std::string>> rows = {
      {"http://www.dr.dk/", "9", "12", "1", "2026-12-01 08:15:00", "2027-01-01 08:15:00"},
      {"http://www.google.com/", "9", "30", "1", "2026-12-02 09:00:00", "2027-01-02 09:00:00"},
      {"http://www.politiken.dk/", "8", "5", "1", "2026-12-03 10:30:00", "2027-01-03 10:30:00"},
      {"http://www.tv2.dk/nyheder/", "8", "7", "0", "2026-12-03 11:00:00", "2027-01-03 11:00:00"},
      {"http://www.ku.dk/", "7", "2", "1", "2026-12-04 12:00:00", "2027-01-04 12:00:00"},
      {"http://www.dsb.dk/rejseplan", "7", "3", "0", "2026-12-05 07:45:10", "2027-01-05 07:45:10"},
      {"http://www.borger.dk/", "6", "1", "0", "2026-12-05 14:20:00", "2027-01-05 14:20:00"},
      {"http://www.wikipedia.org/wiki/Denmark", "6", "9", "0", "2026-12-06 15:00:00", "2027-01-06 15:00:00"},
      {"http://www.example.com/index.html", "5", "0", "0", "2026-12-07 16:00:00", "2026-12-14 16:00:00"},
      {"http://www.jp.dk/indland/", "5", "4", "0", "2026-12-08 06:30:00", "2027-01-08 06:30:00"},
      {"http://www.berlingske.dk/", "5", "4", "0", "2026-12-08 06:35:00", "2027-01-08 06:35:00"},
      {"http://www.dmi.dk/vejr/", "4", "8", "0", "2026-12-09 05:00:00", "2027-01-09 05:00:00"},
      {"http://www.sdu.dk/", "4", "2", "0", "2026-12-10 13:13:13", "2027-01-10 13:13:13"},
      {"http://www.aau.dk/uddannelser", "4", "2", "0", "2026-12-10 13:30:00", "2027-01-10 13:30:00"},
      {"http://www.bt.dk/sport", "3", "6", "0", "2026-12-11 19:00:00", "2027-01-11 19:00:00"},
      {"http://www.ekstrabladet.dk/", "3", "6", "0", "2026-12-11 19:05:00", "2027-01-11 19:05:00"},
      {"http://www.kb.dk/da/", "3", "1", "0", "NULL", "NULL"},
      {"http://www.skat.dk/", "2", "0", "0", "2026-12-12 09:09:09", "2027-01-12 09:09:09"},
      {"http://www.sundhed.dk/", "2", "1", "0", "2026-12-13 10:10:10", "2027-01-13 10:10:10"},
      {"http://www.example.org/o'brien.html", "2", "0", "0", "2026-12-14 11:11:11", "2027-01-14 11:11:11"},
      {"http://www.debian.org/", "2", "3", "0", "2026-12-15 12:12:12", "2027-01-15 12:12:12"},
      {"http://www.sqlite.org/lang.html", "1", "0", "0", "2026-12-16 08:00:00", "2027-01-16 08:00:00"},
      {"http://www.kernel.org/", "1", "2", "0", "2026-12-17 08:30:00", "2027-01-17 08:30:00"},
      {"http://www.gnu.org/software/", "1", "0", "0", "2026-12-18 17:45:00", "2027-01-18 17:45:00"},
      {"http://www.aarhus.dk/", "1", "1", "0", "2026-12-19 18:00:00", "2026-12-20 18:00:00"},
  };
  // One kOk for the single select, however many rows it returns.
  std::string report = std::string(kOk) + kStatHeader;
  for (const auto &row : rows) report += statBlock(row);
  report += kStatFooter;

  RunResult r = run("1\n3\n");
  expectExit0(r);
  EXPECT_EQ(r.out, kConnected + std::string(kMenu) + report + kAgain + kBye);
}

// The connection succeeds but selecting urlDB fails. The program must still show its menu, report
// the failed query on choice 1 and exit with 0.
TEST(TranscriptNoDatabase, SelectionFailsAndReportsFailInTheRunner) {
  testsrv::ServerOptions o;
  o.initSample = false;  // no urlDB in the server's folder
  testsrv::TestServer srv(o);
  ASSERT_TRUE(srv.start()) << srv.log();
  RunResult r = runConsole(srv.configPath(), "1\n3\n");
  expectExit0(r);
  std::string start = "CONNECTED TO Localhost via UNIX socket\nError: ";
  ASSERT_EQ(r.out.substr(0, start.size()), start) << r.out;
  size_t menu = r.out.find(kMenu);
  // Must hold before the substr call below, which would throw if the menu were not found.
  ASSERT_NE(menu, std::string::npos) << r.out;
  // One "Error: " line with the server's reason before the menu.
  EXPECT_EQ(r.out.find('\n', start.size()) + 1, menu) << r.out;
  std::string failed =
      std::string(kMenu) + "query failed: " + kStatSelect + "\n";
  // The server's reason follows this text; its wording is left open, and only what stands before
  // and after it is compared.
  EXPECT_EQ(r.out.substr(menu, failed.size()), failed) << r.out;
  // The first line end closes the reason's line and kAgain adds another, so a blank line stands
  // before the prompt.
  std::string tail = std::string("\n") + kAgain + kBye;
  // Strictly greater, so at least one character of reason lies between the two compared parts; it
  // also keeps the subtraction below from wrapping around.
  ASSERT_GT(r.out.size(), menu + failed.size() + tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

TEST(TranscriptNoServer, ReportsAndGoesOn) {
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/urlstat-noserverXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string conf = std::string(dir) + "/msql.conf";
  {
    // The inner block closes the stream, so the settings are on disk before the program reads
    // them.
    std::ofstream out(conf);
    // The socket path lies in the new, otherwise empty folder, so no server can be listening
    // there.
    out << "[general]\nunix_port = " << dir << "/nobody.sock\n";
  }
  RunResult r = runConsole(conf, "1\n5\n3\n");
  expectExit0(r);
  // Connecting and selecting each report their own error, then the menu comes up as usual. Choice
  // 1 fails in the query, 5 is refused and 3 ends the program.
  EXPECT_EQ(r.out, std::string("NO CONNECTION!!! Can't connect to local MSQL "
                               "server\n"
                               "Error: MSQL server has gone away\n") +
                       kMenu + "query failed: " + kStatSelect +
                       "\nMSQL server has gone away\n" + kAgain + kBadChoice +
                       kBye);
  // The file goes first, since rmdir removes only an empty folder. A failed check above does not
  // skip this, as EXPECT_EQ goes on and expectExit0 returns here.
  unlink(conf.c_str());
  rmdir(dir);
}

}  // namespace
