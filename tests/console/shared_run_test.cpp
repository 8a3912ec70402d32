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
#include <string>

#include <gtest/gtest.h>

#include "console_helpers.h"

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
    if (system("command -v tmux >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "tmux is not installed";
  }
  void TearDown() override {
    if (!tmux.empty()) sh(tmux + "kill-server 2>/dev/null");
    if (serverPid > 0 && running(serverPid)) kill(serverPid, SIGKILL);
    if (!dir.empty()) sh("rm -rf " + shellQuote(dir));
  }

  // A build folder of the script's shape holding the programs built here,
  // and a tmux server of its own.
  void freshFolder(int n) {
    if (!tmux.empty()) sh(tmux + "kill-server 2>/dev/null");
    if (!dir.empty()) sh("rm -rf " + shellQuote(dir));
    char tmpl[] = "/tmp/urlstat-sharedXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(symlink(URLSTATD_PATH, (dir + "/bin/urlstatd").c_str()), 0);
    ASSERT_EQ(symlink(URLSTAT_PATH, (dir + "/bin/urlstat").c_str()), 0);
    tmux = "tmux -L " +
           shellQuote("urlstat-shared-" + std::to_string(getpid()) + "-" +
                      std::to_string(n)) +
           " -f /dev/null ";
  }
  // Starts the run script in tmux session name; the outer shell reports
  // how the script ended.
  void startConsole(const std::string &name) {
    std::string command =
        "trap '' INT; (trap - INT; exec " + shellQuote(RUN_CONSOLE_SCRIPT) +
        " " + shellQuote(dir) + " 2>&1); echo script-ended $?; sleep 30";
    ASSERT_EQ(system((tmux + "new-session -d -s " + name + " -x 120 -y 50 " +
                      shellQuote("bash -c " + shellQuote(command)))
                         .c_str()),
              0);
  }
  std::string screen(const std::string &name) {
    return sh(tmux + "capture-pane -p -S - -t " + name);
  }
  bool waitFor(const std::string &name, const std::string &text,
               size_t times = 1) {
    for (int i = 0; i < 400; ++i) {
      std::string s = screen(name);
      size_t found = 0;
      for (size_t at = s.find(text); at != std::string::npos;
           at = s.find(text, at + 1))
        ++found;
      if (found >= times) return true;
      usleep(50000);
    }
    return false;
  }
  void keys(const std::string &name, const std::string &keys) {
    sh(tmux + "send-keys -t " + name + " " + keys);
  }
  pid_t serverPidFromFile() {
    std::ifstream in(dir + "/run/urlstatd.pid");
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
  }
  bool ends(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
      if (!running(pid)) return true;
      usleep(50000);
    }
    return false;
  }

  std::string dir, tmux;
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
