// referrers.h - where a request came from: the referring site (its host)
// and the referring URL, with the own site's hosts left out and search
// engines marked.
//
// A referrer is kept without its query and fragment (search terms and
// session tokens stay out of the database), its scheme and host in lower
// case and without a port.  "-", an empty referrer or one without a host
// is no referrer (a direct request).
#ifndef PANELS_REFERRERS_H
#define PANELS_REFERRERS_H

#include <string>
#include <string_view>
#include <vector>

namespace panels {

// The longest referring URL kept; a longer one is cut there.
const size_t kMaxReferrer = 255;

struct Referrer {
  std::string host;  // "www.google.com"
  std::string url;   // "https://www.google.com/search"
};

class ReferrerClassifier {
 public:
  // The own site's hosts (from --site and --site-alias), any letter case,
  // a scheme and a port allowed ("https://www.example.com:8443/").
  void addOwnHost(std::string_view host);

  // The referrer of a request to vhost (the request's own host, which is
  // the own site too; may be empty).  False when there is none or it is
  // the own site.
  bool classify(std::string_view referer, std::string_view vhost, Referrer *out) const;

 private:
  std::vector<std::string> own_;
};

// The host of a URL or host text in lower case, without scheme, user,
// port or path; "" when it has none.
std::string hostOf(std::string_view text);

// Whether host is a web search engine's.
bool isSearchEngine(std::string_view host);

} // namespace panels

#endif // PANELS_REFERRERS_H
