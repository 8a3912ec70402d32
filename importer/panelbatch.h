// panelbatch.h - the panels' counts of one batch, beside its visits: per
// day and item of each panel the requests, visits and bytes; per URL and
// day every request with its 404s and 5xx; the visitors' sketches per day
// and per URL and month.  And PanelCounter, which takes each parsed
// request into a batch.
//
// What is counted (common/schema.h has the tables): every request that was read
// and lies within --since/--until, whatever its status or method; visits
// are the requests that count as visits (the filter's verdict Counted);
// visitors are the distinct address and user agent pairs among the
// visits, crawlers left out unless asked for.  Crawlers (uap-core's device
// "Spider") are counted in the crawler panel and not as browsers, systems
// or devices.
//
// Memory grows with the distinct items, URL-days and visitors of the
// batch; full() says when it should be written out with its batch.
#ifndef IMPORTER_PANELBATCH_H
#define IMPORTER_PANELBATCH_H

#include <stdint.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agents.h"
#include "logparse.h"
#include "referrers.h"
#include "sketch.h"
#include "urlfilter.h"
#include "urlset.h"

namespace imp {

// The panels of panel_day, in the order of kPanelNames.
enum class Panel : uint8_t {
  Site, Status, Method, Referrer, ReferrerUrl, Browser, System, Device, Crawler, HourUtc,
  HourLog, Count
};
// Their names in the panel column.
extern const char *const kPanelNames[];

struct PanelCounts {
  int64_t requests = 0, visits = 0;
  int64_t bytes = 0;
};

// The requests of one URL on one day.
struct UrlTraffic {
  uint32_t url;  // its id in PanelBatch::urlNames()
  int64_t day;
  int64_t requests = 0, notFound = 0, errors = 0;
  int64_t bytes = 0;
};

// The visitors of one URL in one month.
struct UrlVisitors {
  uint32_t url;   // its id in PanelBatch::urlNames()
  int64_t month;  // its first day
  panels::VisitorSketch sketch;
};

class PanelBatch {
 public:
  explicit PanelBatch(size_t maxBytes = 12u << 20) : maxBytes_(maxBytes) {}

  void count(Panel panel, std::string_view item, int64_t day, bool visit, int64_t bytes);
  // Counts a request of url; its id in urlNames().
  uint32_t countUrl(std::string_view url, int64_t day, int status, int64_t bytes);
  // Adds a visitor of URL id (as countUrl gave it) on day.
  void addVisitor(uint32_t url, int64_t day, uint64_t hash);

  bool full() const { return bytes_ >= maxBytes_; }
  bool empty() const { return items_.empty() && traffic_.empty() && days_.empty(); }
  void clear();

  struct Item {
    Panel panel;
    int64_t day;
    std::string item;
    PanelCounts counts;
  };
  // Every item counted, and each panel's total per day as its item "".
  std::vector<Item> items() const;
  // The URLs of traffic() and urlVisitors(), as first seen.
  const UrlSet &urlNames() const { return urls_; }
  // Per URL and day, in the order first seen.
  const std::vector<UrlTraffic> &traffic() const { return traffic_; }
  const std::map<int64_t, panels::VisitorSketch> &dayVisitors() const { return days_; }
  // Per URL and month, in the order first seen.
  const std::vector<UrlVisitors> &urlVisitors() const { return urlVisitors_; }

 private:
  size_t maxBytes_;
  size_t bytes_ = 0;
  // Keyed by panel, day and item (see count()); the totals are summed when
  // listed.
  std::unordered_map<std::string, PanelCounts> items_;
  UrlSet urls_;
  KeyIndex trafficIndex_;  // URL id and day to the place in traffic_
  std::vector<UrlTraffic> traffic_;
  std::map<int64_t, panels::VisitorSketch> days_;
  KeyIndex visitorIndex_;  // URL id and month to the place in urlVisitors_
  std::vector<UrlVisitors> urlVisitors_;
  std::string key_;  // reused from call to call
};

struct PanelOptions {
  FilterOptions filter;             // the site, the query, the time bounds
  bool crawlersAsVisitors = false;  // count crawlers among the visitors
};

class PanelCounter {
 public:
  PanelCounter(PanelOptions options, const panels::VisitorKey &key,
               const panels::ReferrerClassifier &referrers, panels::Classifier *agents)
      : o_(std::move(options)), key_(key), referrers_(referrers), agents_(agents) {}

  // Counts rec, whose verdict is v (url its URL when it counted as a
  // visit), into batch.
  void count(const LogRecord &rec, Verdict v, const std::string &url, PanelBatch *batch);

 private:
  PanelOptions o_;
  const panels::VisitorKey &key_;
  const panels::ReferrerClassifier &referrers_;
  panels::Classifier *agents_;
  std::string url_;
  panels::Referrer referrer_;
};

} // namespace imp

#endif // IMPORTER_PANELBATCH_H
