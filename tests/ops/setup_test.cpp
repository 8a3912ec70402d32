// scripts/setup.sh: the packages of each goal, as the README lists them for
// installing by hand, and its refusal of unknown goals.  (Nothing here
// installs anything: the tests only ask the script for its lists.)
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

const std::string kRoot = SOURCE_DIR;

struct Output {
  std::string text;
  int status = -1;
};

Output sh(const std::string &command) {
  Output o;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) o.text.append(buf, n);
  int status = pclose(p);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST(Setup, TheReadmeListsThePackagesOfEachGoal) {
  // "apt-get install PACKAGES   # make GOAL" lines in the README.
  std::ifstream readme(kRoot + "/README.md");
  ASSERT_TRUE(readme) << "no README.md";
  const std::regex line(R"(^apt-get install (.*[^ ]) +# (make[^#]*)$)");
  const std::map<std::string, std::string> goals = {
      {"make run", "run"},
      {"make (with urlsql)", "build"},
      {"make test", "test"},
      {"make test-asan", "asan"},
  };
  std::map<std::string, std::string> listed;
  for (std::string text; std::getline(readme, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) listed[m[2]] = m[1];
  }
  for (const auto &g : goals) {
    SCOPED_TRACE(g.first);
    ASSERT_TRUE(listed.count(g.first)) << "the README has no line for " << g.first;
    Output o = sh("URLSTAT_NO_SETUP=1 " + kRoot + "/scripts/setup.sh --list " + g.second);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.text, listed[g.first] + "\n");
  }
  EXPECT_EQ(listed.size(), goals.size());
}

TEST(Setup, GoalsTakeInTheirParts) {
  // A goal's list holds the lists of the goals it builds on, each package
  // once.
  std::string run = sh(kRoot + "/scripts/setup.sh --list run").text;
  std::string both = sh(kRoot + "/scripts/setup.sh --list run test").text;
  std::string test = sh(kRoot + "/scripts/setup.sh --list test").text;
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(test.rfind(run.substr(0, run.size() - 1), 0), 0u) << test;
  EXPECT_EQ(both, test);
}

TEST(Setup, RefusesAnUnknownGoal) {
  for (const char *args : {"", "--list", "frobnicate", "run frobnicate"}) {
    SCOPED_TRACE(args);
    Output o = sh(kRoot + "/scripts/setup.sh " + args + " 2>&1");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.text.find("usage: scripts/setup.sh"), std::string::npos) << o.text;
  }
}

}  // namespace
