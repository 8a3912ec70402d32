// referrers.cpp - see referrers.h.
#include "referrers.h"

#include <ctype.h>

namespace panels {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

bool endsWithDomain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

// Engines found under many country domains: the name as a label followed
// by one or two short labels (google.com, google.co.uk, yandex.com.tr).
const char *const kEngineNames[] = {"google", "bing", "yahoo", "yandex", "baidu",
                                    "ecosia", "qwant", "naver", "seznam"};
// Engines of one domain (and its subdomains).
const char *const kEngineDomains[] = {
    "duckduckgo.com", "startpage.com", "search.brave.com", "ask.com",  "sogou.com",
    "so.com",         "kagi.com",      "mojeek.com",       "presearch.com", "ya.ru",
    "search.aol.com", "yep.com",       "metager.org",      "swisscows.com"};

bool shortLabels(std::string_view rest) {
  // One or two labels of at most three letters: "com", "co.uk", "com.tr".
  int labels = 0;
  for (size_t at = 0; at <= rest.size();) {
    size_t dot = rest.find('.', at);
    size_t end = dot == std::string_view::npos ? rest.size() : dot;
    if (end == at || end - at > 3) return false;
    labels++;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return labels >= 1 && labels <= 2;
}

} // namespace

std::string hostOf(std::string_view text) {
  size_t scheme = text.find("://");
  size_t slash = text.find('/');
  if (scheme != std::string_view::npos && (slash == std::string_view::npos || scheme < slash))
    text = text.substr(scheme + 3);
  size_t end = text.find_first_of("/?#");
  if (end != std::string_view::npos) text = text.substr(0, end);
  size_t at = text.rfind('@');
  if (at != std::string_view::npos) text = text.substr(at + 1);
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    text = close == std::string_view::npos ? text.substr(1) : text.substr(1, close - 1);
  } else {
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) text = text.substr(0, colon);
  }
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  std::string host;
  host.reserve(text.size());
  for (char c : text) {
    unsigned char u = (unsigned char)c;
    // A host of letters, digits, dots, hyphens, colons (IPv6) and
    // underscores; anything else makes it none.
    if (!(isalnum(u) || c == '.' || c == '-' || c == ':' || c == '_')) return "";
    host += lower(c);
  }
  return host;
}

bool isSearchEngine(std::string_view host) {
  for (const char *d : kEngineDomains)
    if (endsWithDomain(host, d)) return true;
  for (const char *name : kEngineNames) {
    std::string_view n(name);
    for (size_t at = host.find(n); at != std::string_view::npos; at = host.find(n, at + 1)) {
      bool labelStart = at == 0 || host[at - 1] == '.';
      size_t after = at + n.size();
      if (labelStart && after < host.size() && host[after] == '.' &&
          shortLabels(host.substr(after + 1)))
        return true;
    }
  }
  return false;
}

void ReferrerClassifier::addOwnHost(std::string_view host) {
  std::string h = hostOf(host);
  if (!h.empty()) own_.push_back(h);
}

bool ReferrerClassifier::classify(std::string_view referer, std::string_view vhost,
                                  Referrer *out) const {
  if (referer.empty() || referer == "-") return false;
  size_t scheme = referer.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return false;
  std::string host = hostOf(referer);
  if (host.empty()) return false;
  for (const std::string &own : own_)
    if (host == own) return false;
  if (!vhost.empty() && vhost != "-" && host == hostOf(vhost)) return false;
  out->host = host;
  // scheme://host in lower case, then the path as it came.
  std::string url;
  for (char c : referer.substr(0, scheme)) url += lower(c);
  url += "://";
  url += host;
  std::string_view rest = referer.substr(scheme + 3);
  size_t path = rest.find_first_of("/?#");
  if (path != std::string_view::npos && rest[path] == '/') {
    rest = rest.substr(path);
    rest = rest.substr(0, rest.find_first_of("?#"));
    url.append(rest.data(), rest.size());
  } else {
    url += '/';
  }
  if (url.size() > kMaxReferrer) {
    // Cut at a character's start, so that no UTF-8 character is split.
    size_t cut = kMaxReferrer;
    while (cut > 0 && ((unsigned char)url[cut] & 0xC0) == 0x80) cut--;
    url.resize(cut);
  }
  out->url = std::move(url);
  return true;
}

} // namespace panels
