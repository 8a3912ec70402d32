// agents.h - browsers, operating systems, devices and crawlers from a
// request's user agent, by the regular expressions of uap-core
// (/usr/share/uap-core/regexes.yaml on Debian), read at start.
//
// The three lists of the file (user_agent_parsers, os_parsers,
// device_parsers) are tried in order, the first expression that matches
// (unanchored, case-sensitive unless regex_flag: 'i') giving the result;
// a replacement's $1..$9 stand for the expression's groups, a field
// without one is the group of its place (family $1, major $2, ...), and a
// result is trimmed, empty meaning none.  Nothing matched: "Other".  A
// crawler is what uap-core names the device "Spider".
//
// Matching is PCRE2 (JIT-compiled where it can be); the results of the
// user agents seen last are kept, so a log's few thousand agents are
// matched once each.  One Classifier per thread.
#ifndef PANELS_AGENTS_H
#define PANELS_AGENTS_H

#include <stddef.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace panels {

const char kUapRegexes[] = "/usr/share/uap-core/regexes.yaml";

struct AgentInfo {
  std::string family = "Other", major, minor, patch;  // the browser
  std::string os = "Other", osMajor, osMinor, osPatch, osPatchMinor;
  std::string device = "Other", brand, model;
  bool crawler = false;
};

class Classifier {
 public:
  Classifier();
  ~Classifier();
  Classifier(const Classifier &) = delete;
  Classifier &operator=(const Classifier &) = delete;

  // Reads and compiles the expressions of a regexes.yaml.  False with the
  // reason (file, expression) in *error.
  bool load(const std::string &path, std::string *error);
  bool loaded() const { return loaded_; }

  // The result for agent, from the cache when it was seen lately.
  const AgentInfo &classify(std::string_view agent);
  // Each list alone, without the cache (uap-core's own tests).
  void parseBrowser(std::string_view agent, AgentInfo *out) const;
  void parseOs(std::string_view agent, AgentInfo *out) const;
  void parseDevice(std::string_view agent, AgentInfo *out) const;

 private:
  struct Rule;
  struct Matcher;
  std::vector<Rule> browsers_, systems_, devices_;
  std::unique_ptr<Matcher> matcher_;
  std::unordered_map<std::string, AgentInfo> cache_;
  bool loaded_ = false;
};

} // namespace panels

#endif // PANELS_AGENTS_H
