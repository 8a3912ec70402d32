// The urlstat program in a real terminal (a private tmux server): the menu
// and its prompt are on the screen before any key is typed, and a report
// follows the choice 1.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "console_helpers.h"
#include "dbclient.h"
#include "test_server.h"

using namespace consoletest;

namespace {

std::string shellQuote(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a command and returns its standard output.
std::string sh(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool haveTmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(srv.start()) << srv.log();
    testsrv::useServer(srv);
    int sock = msqlConnect(nullptr);
    ASSERT_GE(sock, 0) << msqlErrMsg;
    ASSERT_EQ(msqlSelectDB(sock, "urlDB"), 0) << msqlErrMsg;
    prepareTable(sock, {{"http://term.example/", 6}});
    msqlClose(sock);
    tmux = "tmux -L " + shellQuote("urlstat-test-" + std::to_string(getpid())) +
           " -f /dev/null ";
  }
  void TearDown() override {
    if (!tmux.empty()) sh(tmux + "kill-server 2>/dev/null");
  }
  std::string screen() { return sh(tmux + "capture-pane -p -t console"); }
  // Polls the screen until it holds text; false after about 10 seconds.
  bool waitFor(const std::string &text) {
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }

  testsrv::TestServer srv;
  std::string tmux;
};

TEST_F(Terminal, PromptShowsBeforeInputAndReportFollowsChoiceOne) {
  std::string command = "env MSQL_CONF_FILE=" + shellQuote(srv.configPath()) +
                        " " + shellQuote(URLSTAT_PATH) +
                        "; echo; echo console-ended; sleep 30";
  ASSERT_EQ(system((tmux + "new-session -d -s console -x 120 -y 40 " +
                    shellQuote(command))
                       .c_str()),
            0);

  ASSERT_TRUE(waitFor("Indtast menuvalg:")) << screen();
  std::string before = screen();
  EXPECT_NE(before.find("CONNECTED TO Localhost via UNIX socket\n"
                        "Connected to urlDB\n"
                        "                              Hovedmenu\n\n"
                        "1)  Vis statistik\n"
                        "2)  Afslut hovedmenu\n"
                        "3)  Luk system\n\n"
                        "Indtast menuvalg:"),
            std::string::npos)
      << before;
  EXPECT_EQ(before.find("URL STATISTICS"), std::string::npos);

  sh(tmux + "send-keys -t console 1 Enter");
  ASSERT_TRUE(waitFor(kStatFooter)) << screen();
  std::string after = screen();
  EXPECT_NE(after.find("URL STATISTICS"), std::string::npos);
  EXPECT_NE(after.find("url_name        -    http://term.example/"),
            std::string::npos)
      << after;
  // The prompt is back, waiting, after the report.
  EXPECT_NE(after.find(std::string(kStatFooter) + "\nIndtast menuvalg:"),
            std::string::npos)
      << after;

  sh(tmux + "send-keys -t console 3 Enter");
  ASSERT_TRUE(waitFor("console-ended")) << screen();
  EXPECT_NE(screen().find("Farvel..."), std::string::npos);
}

}  // namespace
