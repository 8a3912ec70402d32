// urlsql at a real terminal (a private tmux server): the prompts, a
// statement over several lines, Ctrl-C at the prompt, and the history that
// the next session finds in the home folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "monitor_helpers.h"
#include "test_server.h"
#include "tmux.h"

namespace {

using testtmux::shellQuote;

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testtmux::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(srv.start()) << srv.log();
    home = srv.dir() + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    tmux = testtmux::Tmux("urlsql-test-" + std::to_string(getpid()));
  }
  void TearDown() override { tmux.killServer(); }
  // Starts urlsql in a new session with HOME in the server's folder; the
  // shell reports its exit status when it ends.
  void start(const std::string &session, const std::string &more = "") {
    std::string command = "env -u URLSQL_HISTORY -u MSQL_DEBUG HOME=" +
                          shellQuote(home) +
                          " MSQL_CONF_FILE=" + shellQuote(srv.configPath()) +
                          " " + shellQuote(URLSQL_PATH) +
                          " -d urlDB" + more + "; echo urlsql-ended $?; sleep 30";
    ASSERT_EQ(tmux.newSession(session, 120, 40, command), 0);
  }
  std::string screen(const std::string &session) { return tmux.screen(session); }
  // Polls the screen until it holds text; false after about 10 seconds.
  bool waitFor(const std::string &session, const std::string &text) {
    return tmux.waitFor(session, text, 200);
  }
  // Types text as it stands (a final ';' escaped from tmux's own parser),
  // then the keys named in keys, if any.
  void type(const std::string &session, const std::string &text,
            const std::string &keys = "Enter") {
    std::string literal = text;
    if (!literal.empty() && literal.back() == ';') literal.back() = '\\', literal += ';';
    if (!literal.empty()) tmux.typeLiteral(session, literal);
    if (!keys.empty()) tmux.keys(session, keys);
  }

  testsrv::TestServer srv;
  std::string home;
  testtmux::Tmux tmux;
};

TEST_F(Terminal, PromptsResultsInterruptAndHistory) {
  start("one");
  ASSERT_TRUE(waitFor("one", "urlDB>")) << screen("one");
  EXPECT_NE(screen("one").find("connected to Localhost via UNIX socket"), std::string::npos)
      << screen("one");

  // A statement over two lines: the continuation prompt, then the table.
  type("one", "select url_name, amount");
  ASSERT_TRUE(waitFor("one", "urlDB->")) << screen("one");
  type("one", "from url where url_name = 'http://www.ku.dk/';");
  ASSERT_TRUE(waitFor("one", "1 row (")) << screen("one");
  std::string s = screen("one");
  EXPECT_NE(s.find("urlDB> select url_name, amount\n"
                   "urlDB-> from url where url_name = 'http://www.ku.dk/';\n"
                   " url_name          | amount\n"
                   "-------------------+--------\n"
                   " http://www.ku.dk/ |      7\n"
                   "1 row ("),
            std::string::npos)
      << s;

  // Ctrl-C drops the statement begun, also one inside a text.
  type("one", "select 'half", "Enter");
  ASSERT_TRUE(waitFor("one", "urlDB'>")) << screen("one");
  type("one", "", "C-c");
  type("one", "\\d");
  ASSERT_TRUE(waitFor("one", " url\n1 row (")) << screen("one");
  EXPECT_EQ(screen("one").find("ERROR"), std::string::npos) << screen("one");

  // An error is shown and the session goes on.
  type("one", "select * from urll;");
  ASSERT_TRUE(waitFor("one", "ERROR: Unknown table 'urll'")) << screen("one");

  type("one", "\\q");
  ASSERT_TRUE(waitFor("one", "urlsql-ended 0")) << screen("one");

  // The next session recalls the entries, the last first; a statement
  // typed over two lines is one entry.
  start("two");
  ASSERT_TRUE(waitFor("two", "urlDB>")) << screen("two");
  type("two", "", "Up");
  ASSERT_TRUE(waitFor("two", "urlDB> \\q")) << screen("two");
  type("two", "", "Up Up Up");
  ASSERT_TRUE(waitFor("two", "urlDB> select url_name, amount from url where url_name = 'http://www.ku.dk/';"))
      << screen("two");
  type("two", "", "Enter");
  ASSERT_TRUE(waitFor("two", " http://www.ku.dk/ |      7")) << screen("two");
  type("two", "", "C-d");
  ASSERT_TRUE(waitFor("two", "urlsql-ended 0")) << screen("two");

  struct stat st;
  ASSERT_EQ(stat((home + "/.urlsql_history").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the history is readable by others";
}

// A stored text that holds a terminal's commands (a title, clearing the
// screen) is shown on a terminal, in CSV too, rather than obeyed; into a
// pipe CSV stays byte-exact.
TEST_F(Terminal, StoredControlsAreShownNotObeyed) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J";
  monitortest::Result made = monitortest::urlsql(
      {"-d", "urlDB"},
      "create table esc (v char(40));\ninsert into esc (v) values ('" + hostile + "');\n",
      srv.configPath());
  ASSERT_EQ(made.exit(), 0) << made.err;
  monitortest::Result piped =
      monitortest::urlsql({"-d", "urlDB", "--csv", "-e", "select v from esc"}, "", srv.configPath());
  EXPECT_EQ(piped.out, "v\n" + hostile + "\n");

  for (const char *format : {"", " --csv"}) {
    SCOPED_TRACE(format);
    std::string session = *format ? "csv" : "table";
    start(session, std::string(format) + " -e " + shellQuote("select v from esc"));
    ASSERT_TRUE(waitFor(session, "urlsql-ended 0")) << screen(session);
    EXPECT_NE(screen(session).find("\\x1B]0;owned\\x07\\x1B[2J"), std::string::npos)
        << screen(session);
  }
}

}  // namespace
