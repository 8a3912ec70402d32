// urlstat's command line: --version and --help inform and end at once,
// anything else is refused with the usage; without arguments the console
// runs as the transcript tests show.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbclient.h"

namespace {

struct Outcome {
  std::string out, err;
  int status = -1;
};

std::string drain(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
  close(fd);
  return text;
}

// Runs urlstat with args, standard input from /dev/null and no server
// configured, so that a console that starts by mistake ends at once.
Outcome urlstat(const std::vector<std::string> &args) {
  int out[2], err[2];
  Outcome o;
  if (pipe(out) != 0 || pipe(err) != 0) return o;
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    setenv("MSQL_CONF_FILE", "/nonexistent/msql.conf", 1);
    std::vector<char *> argv{const_cast<char *>("urlstat")};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(URLSTAT_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // Small outputs: reading one pipe to its end before the other is safe.
  o.out = drain(out[0]);
  o.err = drain(err[0]);
  waitpid(pid, &o.status, 0);
  return o;
}

TEST(ConsoleOptions, InformOrRefuse) {
  const std::string usage = "Usage: urlstat [--help | --version]\n";
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out;  // the whole of standard output; "..." a start of it
    std::string err;
  } cases[] = {
      {{"--version"}, 0, std::string("urlstat (urlstat) ") + DBCLIENT_VERSION + "\n", ""},
      {{"--help"}, 0, usage + "...", ""},
      {{"--verbose"}, 2, "", "urlstat: unknown argument '--verbose'\n" + usage},
      {{"-h"}, 2, "", "urlstat: unknown argument '-h'\n" + usage},
      {{"--help", "--version"}, 2, "", "urlstat: unknown argument '--help'\n" + usage},
      {{"menu"}, 2, "", "urlstat: unknown argument 'menu'\n" + usage},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Outcome o = urlstat(c.args);
    ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
    EXPECT_EQ(WEXITSTATUS(o.status), c.exit);
    if (c.out.size() > 3 && c.out.compare(c.out.size() - 3, 3, "...") == 0)
      EXPECT_EQ(o.out.rfind(c.out.substr(0, c.out.size() - 3), 0), 0u) << o.out;
    else
      EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    // Informing never connects: no menu, no connection attempt.
    EXPECT_EQ(o.out.find("Hovedmenu"), std::string::npos);
  }
}

TEST(ConsoleOptions, HelpNamesTheOptionsAndTheConfiguration) {
  Outcome o = urlstat({"--help"});
  for (const char *word : {"--help", "--version", "MSQL_CONF_FILE", "urlDB"})
    EXPECT_NE(o.out.find(word), std::string::npos) << word << "\n" << o.out;
}

}  // namespace
