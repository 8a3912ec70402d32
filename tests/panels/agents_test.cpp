// agents_test.cpp - the classifier against the expected results that
// uap-core ships beside its regexes.yaml (tests/ and test_resources/):
// every browser, system and device case gives the family, versions, brand
// and model the file names; and the verdicts the panels take from it.
#include <gtest/gtest.h>

#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "agents.h"

namespace {

// Checks run against one shared classifier that the fixture loads before its first test and frees
// after its last. The bulk test walks YAML files of agents, sends each agent through the one parse
// method that fits the file, and compares the filled fields with the file's own values as text. A
// second test calls classify, which gives browser, system and crawler verdict together. The last
// test builds its own classifier and needs no installed data.
const std::string kUap = "/usr/share/uap-core/";

class Agents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving the pointer null here is the signal SetUp reads to skip each fixture test where the
    // regexes can't be read.
    if (access(panels::kUapRegexes, R_OK) != 0) return;
    classifier = new panels::Classifier;
    std::string error;
    ASSERT_TRUE(classifier->load(panels::kUapRegexes, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete classifier;
    // Reset so that a repeated run of the suite in one process doesn't find a dangling pointer.
    classifier = nullptr;
  }
  void SetUp() override {
    if (classifier == nullptr) GTEST_SKIP() << "uap-core is not installed";
  }
  // Static because GoogleTest builds a new fixture object for each test, while the regexes should
  // be loaded once.
  static panels::Classifier *classifier;
};

panels::Classifier *Agents::classifier = nullptr;

// A key that is absent and one that is present but null both give "", which is what an AgentInfo
// field must hold when the agent tells nothing. Versions are compared as strings, never as
// numbers.
std::string field(const YAML::Node &c, const char *name) {
  return c[name] && !c[name].IsNull() ? c[name].as<std::string>() : "";
}

enum class Kind { Browser, System, Device };

TEST_F(Agents, GiveUapCoresExpectedResults) {
  struct File {
    const char *path;
    Kind kind;
    // Order matters: fields[i] is compared with got[i], so for a System file the fifth name,
    // patch_minor, meets osPatchMinor. The list may not be longer than the got built for its kind.
    std::vector<const char *> fields;
  } files[] = {
      {"tests/test_ua.yaml", Kind::Browser, {"family", "major", "minor", "patch"}},
      {"test_resources/firefox_user_agent_strings.yaml", Kind::Browser,
       {"family", "major", "minor", "patch"}},
      {"test_resources/opera_mini_user_agent_strings.yaml", Kind::Browser,
       {"family", "major", "minor", "patch"}},
      {"test_resources/podcasting_user_agent_strings.yaml", Kind::Browser,
       {"family", "major", "minor", "patch"}},
      {"test_resources/pgts_browser_list.yaml", Kind::Browser,
       {"family", "major", "minor", "patch"}},
      {"tests/test_os.yaml", Kind::System, {"family", "major", "minor", "patch", "patch_minor"}},
      {"test_resources/additional_os_tests.yaml", Kind::System,
       {"family", "major", "minor", "patch", "patch_minor"}},
      {"tests/test_device.yaml", Kind::Device, {"family", "brand", "model"}},
  };
  for (const File &f : files) {
    YAML::Node root = YAML::LoadFile(kUap + f.path);
    size_t cases = 0, wrong = 0;
    for (const YAML::Node &c : root["test_cases"]) {
      std::string agent = c["user_agent_string"].as<std::string>();
      // Fresh for each case, so nothing parsed from the agent before can pass for a result of this
      // one.
      panels::AgentInfo info;
      std::vector<std::string> got;
      switch (f.kind) {
      case Kind::Browser:
        classifier->parseBrowser(agent, &info);
        got = {info.family, info.major, info.minor, info.patch};
        break;
      case Kind::System:
        classifier->parseOs(agent, &info);
        got = {info.os, info.osMajor, info.osMinor, info.osPatch, info.osPatchMinor};
        break;
      case Kind::Device:
        classifier->parseDevice(agent, &info);
        got = {info.device, info.brand, info.model};
        break;
      }
      cases++;
      for (size_t i = 0; i < f.fields.size(); i++) {
        if (got[i] == field(c, f.fields[i])) continue;
        // Only the first five wrong cases of a file are printed, but counting goes on: with 8
        // wrong there are 5 messages and a closing total of 8.
        if (++wrong <= 5)
          ADD_FAILURE() << f.path << ": '" << agent << "': " << f.fields[i] << " is '"
                        << got[i] << "', expected '" << field(c, f.fields[i]) << "'";
        // Leaves the field loop at the first difference, so wrong counts cases and not fields.
        break;
      }
    }
    // Without this a file whose test_cases list is missing or empty would pass with 0 wrong of 0.
    EXPECT_GT(cases, 10u) << f.path;
    EXPECT_EQ(wrong, 0u) << f.path << ": " << wrong << " of " << cases << " cases differ";
  }
}

TEST_F(Agents, TellCrawlersFromPeopleAndKeepTheirResults) {
  struct Case {
    const char *agent;
    const char *browser, *os;
    bool crawler;
  } cases[] = {
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
       "Googlebot", "Other", true},
      {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "bingbot",
       "Other", true},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", "Firefox",
       "Linux", false},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
       "like Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
       "Mobile Safari", "iOS", false},
      {"", "Other", "Other", false},
  };
  for (const Case &c : cases) {
    // The second round asks for the same agent again and must get the same answer as the first.
    for (int again = 0; again < 2; again++) {
      const panels::AgentInfo &info = classifier->classify(c.agent);
      EXPECT_EQ(info.family, c.browser) << c.agent;
      EXPECT_EQ(info.os, c.os) << c.agent;
      EXPECT_EQ(info.crawler, c.crawler) << c.agent;
    }
  }
}

// A plain TEST, outside the fixture, so it also runs where uap-core is not installed.
TEST(AgentsFile, ThatIsMissingOrNoListIsRefusedWithItsName) {
  panels::Classifier c;
  std::string error;
  EXPECT_FALSE(c.load("/nonexistent/regexes.yaml", &error));
  EXPECT_NE(error.find("/nonexistent/regexes.yaml"), std::string::npos) << error;
  EXPECT_FALSE(c.loaded());
  // Unloaded, every agent is Other.
  EXPECT_EQ(c.classify("Googlebot/2.1").family, "Other");
}

} // namespace
