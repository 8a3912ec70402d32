// agents.cpp - see agents.h.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "agents.h"

#include <pcre2.h>
#include <yaml-cpp/yaml.h>

namespace panels {

namespace {

// The cache is emptied when it reaches this many agents.
const size_t kCached = 20000;
// An agent longer than this is matched by its first bytes.
const size_t kMaxAgent = 2048;

std::string trimmed(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  // Text of nothing but blanks and tabs leaves b equal to e, so the result is empty.
  return s.substr(b, e - b);
}

} // namespace

// A Rule has no destructor that frees code: moving a Rule copies the raw pointer, so freeing it
// here would release an expression still held by the list. The Classifier's destructor frees them
// instead.
struct Classifier::Rule {
  pcre2_code *code = nullptr;
  // Replacements per field; has[i] says whether field i has one.
  std::string replace[5];
  bool has[5] = {false, false, false, false, false};
};

// Match data large enough for every rule, reused from match to match.
struct Classifier::Matcher {
  // Null until load() has read the lists, since its size depends on their largest group count.
  pcre2_match_data *data = nullptr;
  int pairs = 0;  // of the last match: groups beyond it did not take part
  ~Matcher() { pcre2_match_data_free(data); }
};

Classifier::Classifier() : matcher_(new Matcher) {}

Classifier::~Classifier() {
  for (auto *list : {&browsers_, &systems_, &devices_})
    for (Rule &r : *list) pcre2_code_free(r.code);
}

bool Classifier::load(const std::string &path, std::string *error) {
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const std::exception &e) {
    *error = "can't read " + path + ": " + e.what();
    return false;
  }
  // The position in fields is the index into Rule::has and Rule::replace, and must keep the order
  // in which the parse methods fill their results. A null means the list has no replacement for
  // that place.
  struct List {
    const char *name;
    std::vector<Rule> *rules;
    const char *fields[5];
  } lists[] = {
      {"user_agent_parsers", &browsers_,
       {"family_replacement", "v1_replacement", "v2_replacement", "v3_replacement", nullptr}},
      {"os_parsers", &systems_,
       {"os_replacement", "os_v1_replacement", "os_v2_replacement", "os_v3_replacement",
        "os_v4_replacement"}},
      {"device_parsers", &devices_,
       {"device_replacement", "brand_replacement", "model_replacement", nullptr, nullptr}},
  };
  uint32_t groups = 0;
  try {
    for (const List &l : lists) {
      YAML::Node items = root[l.name];
      if (!items || !items.IsSequence()) {
        *error = path + " has no list " + l.name;
        return false;
      }
      for (const YAML::Node &item : items) {
        Rule r;
        // An item without a regex throws here and ends the load through the handler below.
        std::string regex = item["regex"].as<std::string>();
        uint32_t flags = 0;
        if (item["regex_flag"] && item["regex_flag"].as<std::string>() == "i")
          flags |= PCRE2_CASELESS;
        int code;
        PCRE2_SIZE offset;
        r.code = pcre2_compile((PCRE2_SPTR)regex.data(), regex.size(), flags, &code, &offset,
                               nullptr);
        // Rules already stored stay in their lists for the destructor to free, and loaded_ isn't
        // set on this path.
        if (r.code == nullptr) {
          PCRE2_UCHAR why[160];
          pcre2_get_error_message(code, why, sizeof why);
          *error = path + ": " + l.name + ": '" + regex + "': " + (const char *)why;
          return false;
        }
        pcre2_jit_compile(r.code, PCRE2_JIT_COMPLETE);  // interpreted when it fails
        uint32_t n = 0;
        pcre2_pattern_info(r.code, PCRE2_INFO_CAPTURECOUNT, &n);
        if (n > groups) groups = n;
        for (int f = 0; f < 5; f++)
          if (l.fields[f] && item[l.fields[f]]) {
            r.has[f] = true;
            r.replace[f] = item[l.fields[f]].as<std::string>();
          }
        l.rules->push_back(std::move(r));
      }
    }
  } catch (const std::exception &e) {
    *error = path + ": " + e.what();
    return false;
  }
  // One pair more than the largest group count, because pair 0 is the whole match: with at most 4
  // groups, 5 pairs are needed.
  matcher_->data = pcre2_match_data_create(groups + 1, nullptr);
  loaded_ = true;
  return true;
}

namespace {

// The first rule of rules that matches agent, with its groups in data.
// (agent is no longer than kMaxAgent.)
template <typename Rule, typename Matcher>
const Rule *firstMatch(const std::vector<Rule> &rules, std::string_view agent, Matcher *m) {
  for (const Rule &r : rules) {
    // The return value is the highest group that took part plus one, and negative for no match or
    // an error such as a match limit; either way the next rule is tried. A later match overwrites
    // data, so groups must be read before it.
    m->pairs = pcre2_match(r.code, (PCRE2_SPTR)agent.data(), agent.size(), 0, 0, m->data,
                           nullptr);
    if (m->pairs > 0) return &r;
  }
  return nullptr;
}

template <typename Matcher>
std::string group(std::string_view agent, const Matcher *m, int n) {
  if (n >= m->pairs) return "";
  PCRE2_SIZE *v = pcre2_get_ovector_pointer(m->data);
  // A group can be skipped below the highest one: (a)|(b) matching "b" gives pairs = 3 with group
  // 1 unset.
  if (v[2 * n] == PCRE2_UNSET) return "";
  return std::string(agent.substr(v[2 * n], v[2 * n + 1] - v[2 * n]));
}

// text with each $1..$9 replaced by that group (nothing when it did not
// take part).
template <typename Matcher>
std::string substitute(const std::string &text, std::string_view agent, const Matcher *data) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    // One digit only: "$12" is group 1 followed by "2". "$0" and a final "$" are copied as they
    // are, and inserted group text isn't scanned again.
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      out += group(agent, data, text[i + 1] - '0');
      i++;
    } else {
      out += text[i];
    }
  }
  return out;
}

} // namespace

// Without a match *out is left untouched, so "Other" then comes from the defaults of a fresh
// AgentInfo.
void Classifier::parseBrowser(std::string_view agent, AgentInfo *out) const {
  agent = agent.substr(0, kMaxAgent);
  Matcher *data = matcher_.get();
  const Rule *r = firstMatch(browsers_, agent, data);
  if (r == nullptr) return;
  std::string *fields[4] = {&out->family, &out->major, &out->minor, &out->patch};
  // has, not an empty string, decides: a replacement that is present but empty gives an empty
  // field instead of falling back to the group.
  for (int f = 0; f < 4; f++)
    *fields[f] = trimmed(r->has[f] ? substitute(r->replace[f], agent, data)
                                   : group(agent, data, f + 1));
  if (out->family.empty()) out->family = "Other";
}

void Classifier::parseOs(std::string_view agent, AgentInfo *out) const {
  agent = agent.substr(0, kMaxAgent);
  Matcher *data = matcher_.get();
  const Rule *r = firstMatch(systems_, agent, data);
  if (r == nullptr) return;
  std::string *fields[5] = {&out->os, &out->osMajor, &out->osMinor, &out->osPatch,
                            &out->osPatchMinor};
  // Falls back by place as for browsers, up to group 5 for osPatchMinor.
  for (int f = 0; f < 5; f++)
    *fields[f] = trimmed(r->has[f] ? substitute(r->replace[f], agent, data)
                                   : group(agent, data, f + 1));
  if (out->os.empty()) out->os = "Other";
}

void Classifier::parseDevice(std::string_view agent, AgentInfo *out) const {
  agent = agent.substr(0, kMaxAgent);
  Matcher *data = matcher_.get();
  const Rule *r = firstMatch(devices_, agent, data);
  if (r == nullptr) return;
  // The family and the model default to the first group; the brand has
  // none.
  out->device = trimmed(r->has[0] ? substitute(r->replace[0], agent, data) : group(agent, data, 1));
  out->brand = r->has[1] ? trimmed(substitute(r->replace[1], agent, data)) : "";
  out->model = trimmed(r->has[2] ? substitute(r->replace[2], agent, data) : group(agent, data, 1));
  if (out->device.empty()) out->device = "Other";
  // Compared after substitution and trimming, so a "Spider" that comes from a captured group
  // counts too.
  out->crawler = out->device == "Spider";
}

// The reference points into the cache and lasts until the cache is emptied, which a later call
// with a new agent may do; copy what must be kept longer.
const AgentInfo &Classifier::classify(std::string_view agent) {
  // Agents that differ only after kMaxAgent bytes share one entry.
  std::string key(agent.substr(0, kMaxAgent));
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  if (cache_.size() >= kCached) cache_.clear();
  AgentInfo info;
  // Before a successful load the defaults are cached as the result, and load() doesn't clear them,
  // so load first.
  if (loaded_) {
    parseBrowser(key, &info);
    parseOs(key, &info);
    parseDevice(key, &info);
  }
  return cache_.emplace(std::move(key), std::move(info)).first->second;
}

} // namespace panels
