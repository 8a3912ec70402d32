// Two consoles started by the run script on the same build folder, each in
// a terminal of its own (a private tmux server): the second uses the server
// the first started, and whichever console ends first, however it ends,
// leaves the server serving the other; the last one to end stops it.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "console_helpers.h"
#include "files.h"
#include "tmux.h"

using namespace consoletest;

namespace {

using testtmux::shellQuote;

// True while process pid runs; a zombie has ended.
bool running(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close == std::string::npos || text.compare(close, 3, ") Z") != 0;
}

class SharedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testtmux::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
  void TearDown() override {
    tmux.killServer();
    if (serverPid > 0 && running(serverPid)) kill(serverPid, SIGKILL);
    folder.reset();
  }

  // A build folder of the script's shape holding the programs built here,
  // and a tmux server of its own.
  void freshFolder(int n) {
    tmux.killServer();
    folder.reset();
    folder.reset(new testfiles::TempDir("/tmp/urlstat-shared"));
    ASSERT_TRUE(folder->ok());
    dir = folder->path();
    ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(symlink(URLSTATD_PATH, (dir + "/bin/urlstatd").c_str()), 0);
    ASSERT_EQ(symlink(URLSTAT_PATH, (dir + "/bin/urlstat").c_str()), 0);
    tmux = testtmux::Tmux("urlstat-shared-" + std::to_string(getpid()) + "-" +
                          std::to_string(n));
  }
  // Starts the run script in tmux session name; the outer shell reports
  // how the script ended.
  void startConsole(const std::string &name) {
    std::string command =
        "trap '' INT; (trap - INT; exec " + shellQuote(RUN_CONSOLE_SCRIPT) +
        " " + shellQuote(dir) + " 2>&1); echo script-ended $?; sleep 30";
    ASSERT_EQ(tmux.newSession(name, 120, 50, "bash -c " + shellQuote(command)), 0);
  }
  // The whole of the session's output, the lines scrolled off included.
  std::string screen(const std::string &name) { return tmux.screen(name, true); }
  bool waitFor(const std::string &name, const std::string &text,
               size_t times = 1) {
    return tmux.waitFor(name, text, 400, true, times);
  }
  void keys(const std::string &name, const std::string &keys) {
    tmux.keys(name, keys);
  }
  pid_t serverPidFromFile() { return pidFromFile(dir + "/run/urlstatd.pid"); }
  bool ends(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
      if (!running(pid)) return true;
      usleep(50000);
    }
    return false;
  }

  std::unique_ptr<testfiles::TempDir> folder;
  std::string dir;
  testtmux::Tmux tmux;
  pid_t serverPid = 0;
};

TEST_F(SharedRun, TheLastConsoleToEndStopsTheServer) {
  struct Case {
    const char *what;
    const char *leaver;  // the session that ends first
    const char *keys;    // what ends it
    const char *ended;   // its shell's report then
    const char *stayer;
  } cases[] = {
      {"the first ends with 3", "one", "3 Enter", "script-ended 0", "two"},
      {"the first is interrupted", "one", "C-c", "script-ended 130", "two"},
      {"the second ends with 3", "two", "3 Enter", "script-ended 0", "one"},
      {"the second is interrupted", "two", "C-c", "script-ended 130", "one"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    freshFolder(n++);
    startConsole("one");
    ASSERT_TRUE(waitFor("one", "Indtast menuvalg:")) << screen("one");
    serverPid = serverPidFromFile();
    ASSERT_GT(serverPid, 0);

    startConsole("two");
    ASSERT_TRUE(waitFor("two", "Indtast menuvalg:")) << screen("two");
    EXPECT_NE(screen("two").find("urlstatd (pid " + std::to_string(serverPid) +
                                 ") is already serving another console"),
              std::string::npos)
        << screen("two");
    EXPECT_NE(screen("two").find("Connected to urlDB"), std::string::npos);
    EXPECT_EQ(serverPidFromFile(), serverPid) << "a second server started";

    keys(c.leaver, c.keys);
    ASSERT_TRUE(waitFor(c.leaver, "script-ended")) << screen(c.leaver);
    EXPECT_NE(screen(c.leaver).find(c.ended), std::string::npos)
        << screen(c.leaver);
    EXPECT_NE(screen(c.leaver).find("urlstatd goes on serving the other console"),
              std::string::npos)
        << screen(c.leaver);
    ASSERT_TRUE(running(serverPid)) << "the server was stopped under a console";

    // The console left behind still gets its report from the server.
    keys(c.stayer, "1 Enter");
    ASSERT_TRUE(waitFor(c.stayer, kStatFooter)) << screen(c.stayer);
    EXPECT_NE(screen(c.stayer).find("URL STATISTICS"), std::string::npos);

    keys(c.stayer, "3 Enter");
    ASSERT_TRUE(waitFor(c.stayer, "script-ended 0")) << screen(c.stayer);
    EXPECT_TRUE(ends(serverPid)) << "server " << serverPid << " left running";
    EXPECT_NE(access((dir + "/run/db/urlDB.db").c_str(), F_OK), -1);
  }
}

// A console that starts after the last one ended gets a server of its own
// again, and stops it when it ends.
TEST_F(SharedRun, AConsoleAfterTheLastStartsAFreshServer) {
  freshFolder(0);
  startConsole("one");
  ASSERT_TRUE(waitFor("one", "Indtast menuvalg:")) << screen("one");
  const pid_t first = serverPidFromFile();
  ASSERT_GT(first, 0);
  serverPid = first;
  keys("one", "3 Enter");
  ASSERT_TRUE(waitFor("one", "script-ended 0")) << screen("one");
  ASSERT_TRUE(ends(first));

  startConsole("two");
  ASSERT_TRUE(waitFor("two", "Indtast menuvalg:")) << screen("two");
  EXPECT_EQ(screen("two").find("already serving"), std::string::npos)
      << screen("two");
  serverPid = serverPidFromFile();
  EXPECT_GT(serverPid, 0);
  EXPECT_NE(serverPid, first);
  keys("two", "3 Enter");
  ASSERT_TRUE(waitFor("two", "script-ended 0")) << screen("two");
  EXPECT_TRUE(ends(serverPid));
}

}  // namespace
