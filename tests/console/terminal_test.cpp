// The urlstat program in a real terminal (a private tmux server): the menu
// and its prompt are on the screen before any key is typed, and a report
// follows the choice 1.  The run script, in the same way: it stops the server
// it started when the console ends or is interrupted, and one that an
// earlier run left behind before it starts its own.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "console_helpers.h"
#include "dbclient.h"
#include "files.h"
#include "test_server.h"
#include "tmux.h"

using namespace consoletest;

namespace {

using testtmux::haveTmux;
using testtmux::shellQuote;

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
    tmux = testtmux::Tmux("urlstat-test-" + std::to_string(getpid()));
  }
  void TearDown() override { tmux.killServer(); }
  std::string screen() { return tmux.screen("console"); }
  // Polls the screen until it holds text; false after about 10 seconds.
  bool waitFor(const std::string &text) {
    return tmux.waitFor("console", text, 200);
  }

  testsrv::TestServer srv;
  testtmux::Tmux tmux;
};

TEST_F(Terminal, PromptShowsBeforeInputAndReportFollowsChoiceOne) {
  std::string command = "env MSQL_CONF_FILE=" + shellQuote(srv.configPath()) +
                        " " + shellQuote(URLSTAT_PATH) +
                        "; echo; echo console-ended; sleep 30";
  ASSERT_EQ(tmux.newSession("console", 120, 40, command), 0);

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

  tmux.keys("console", "1 Enter");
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

  tmux.keys("console", "3 Enter");
  ASSERT_TRUE(waitFor("console-ended")) << screen();
  EXPECT_NE(screen().find("Farvel..."), std::string::npos);
}

class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    folder.reset(new testfiles::TempDir("/tmp/urlstat-run"));
    ASSERT_TRUE(folder->ok());
    dir = folder->path();
    // A build folder of the script's shape, holding the programs built here.
    ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(symlink(URLSTATD_PATH, (dir + "/bin/urlstatd").c_str()), 0);
    ASSERT_EQ(symlink(URLSTAT_PATH, (dir + "/bin/urlstat").c_str()), 0);
    tmux = testtmux::Tmux("urlstat-run-" + std::to_string(getpid()));
  }
  void TearDown() override {
    tmux.killServer();
    if (serverPid > 0 && kill(serverPid, 0) == 0) kill(serverPid, SIGKILL);
    folder.reset();
  }
  std::string screen() { return tmux.screen("run"); }
  bool waitFor(const std::string &text) { return tmux.waitFor("run", text, 400); }
  // The pid the server wrote when it became ready; 0 when there is none.
  pid_t serverPidFromFile() { return pidFromFile(dir + "/run/urlstatd.pid"); }
  bool gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
      if (kill(pid, 0) != 0 && errno == ESRCH) return true;
      usleep(50000);
    }
    return false;
  }

  std::unique_ptr<testfiles::TempDir> folder;
  std::string dir;
  testtmux::Tmux tmux;
  pid_t serverPid = 0;
};

TEST_F(RunScript, StopsItsServerWhenTheConsoleEnds) {
  struct Case {
    const char *what;
    const char *keys;  // tmux send-keys arguments
    const char *shown;  // on the screen after the keys
  } cases[] = {
      {"choice 3", "3 Enter", "Farvel...\nscript-ended 0"},
      {"Ctrl-C at the prompt", "C-c", "Indtast menuvalg: ^C\nscript-ended 130"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A tmux server of its own per case: a new session on a server that is
    // still shutting down after kill-server can fail.
    tmux = testtmux::Tmux("urlstat-run-" + std::to_string(getpid()) + "-" +
                          std::to_string(n++));
    // The outer shell ignores the interrupt so that it can report how the
    // script ended; the script itself gets the interrupt as usual.
    std::string command =
        "trap '' INT; (trap - INT; exec " + shellQuote(RUN_CONSOLE_SCRIPT) +
        " " + shellQuote(dir) + "); echo script-ended $?; sleep 30";
    ASSERT_EQ(tmux.newSession("run", 120, 40, "bash -c " + shellQuote(command)), 0);
    ASSERT_TRUE(waitFor("Indtast menuvalg:")) << screen();
    EXPECT_NE(screen().find("CONNECTED TO Localhost via UNIX socket\n"
                            "Connected to urlDB\n"),
              std::string::npos)
        << screen();
    serverPid = serverPidFromFile();
    ASSERT_GT(serverPid, 0);
    ASSERT_EQ(kill(serverPid, 0), 0) << "server not running";

    tmux.keys("run", c.keys);
    ASSERT_TRUE(waitFor("script-ended")) << screen();
    EXPECT_NE(screen().find(c.shown), std::string::npos) << screen();
    EXPECT_TRUE(gone(serverPid)) << "server " << serverPid << " left running";
    EXPECT_NE(access((dir + "/run/db").c_str(), F_OK), -1);
    tmux.killServer();
  }
}

// A server that an earlier run left behind (its script was killed outright)
// is stopped before the new one starts, and the console gets the new one.
TEST_F(RunScript, StopsAServerAnEarlierRunLeftBehind) {
  const std::string run = dir + "/run";
  ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((run + "/db").c_str(), 0755), 0);
  std::ofstream(run + "/msql.conf")
      << "[general]\nunix_port = " << run << "/urlstatd.sock\n"
      << "db_dir = " << run << "/db\npid_file = " << run << "/urlstatd.pid\n";
  // Started through a child that ends at once, so that, as after a killed
  // run, the server is nobody's child here.
  pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    if (fork() == 0) {
      int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, 1);
      dup2(devNull, 2);
      execl(URLSTATD_PATH, URLSTATD_PATH, "--config",
            (run + "/msql.conf").c_str(), "--init-sample", (char *)nullptr);
    }
    _exit(0);
  }
  waitpid(starter, nullptr, 0);
  for (int i = 0; i < 200 && serverPidFromFile() == 0; ++i) usleep(50000);
  const pid_t stale = serverPidFromFile();
  ASSERT_GT(stale, 0);
  serverPid = stale;  // killed in TearDown should the script miss it

  std::string command = "(exec " + shellQuote(RUN_CONSOLE_SCRIPT) + " " +
                        shellQuote(dir) +
                        " 2>&1); echo script-ended $?; sleep 30";
  ASSERT_EQ(tmux.newSession("run", 120, 40, "bash -c " + shellQuote(command)), 0);
  ASSERT_TRUE(waitFor("Indtast menuvalg:")) << screen();
  EXPECT_NE(screen().find("still running (pid " + std::to_string(stale) +
                          "); stopping it"),
            std::string::npos)
      << screen();
  EXPECT_TRUE(gone(stale)) << "the earlier server was left running";
  EXPECT_NE(screen().find("Connected to urlDB"), std::string::npos) << screen();
  pid_t fresh = serverPidFromFile();
  EXPECT_GT(fresh, 0);
  EXPECT_NE(fresh, stale);

  tmux.keys("run", "3 Enter");
  ASSERT_TRUE(waitFor("script-ended 0")) << screen();
  if (fresh > 0) {
    EXPECT_TRUE(gone(fresh)) << "server " << fresh << " left running";
  }
}

}  // namespace
