// batch.h - the counts gathered from the lines of one batch: per URL its
// visits and last visit, per URL and day its visits.
//
// URLs are told apart as the console tells them apart: without regard to
// ASCII letter case.  The spelling kept is the first one seen; the
// database keeps the spelling of its row when it has one already.
//
// Memory grows with the URLs and URL-days of the batch only; full() says
// when the batch should be written out and cleared, so a log of any length
// is imported in bounded memory.  It is kept in a few large blocks (the
// URLs' text in one string, the tables in vectors), which go back to the
// system whole when the batch is cleared.
#ifndef IMPORTER_BATCH_H
#define IMPORTER_BATCH_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "panelbatch.h"
#include "urlset.h"

namespace imp {

using urlstat::Epoch;

struct UrlCount {
  int64_t visits = 0;
  Epoch last = 0;               // latest visit
};

struct DayCount {
  uint32_t url;        // index into urls()
  int64_t day;         // days since the epoch
  int64_t visits;
};

class Batch {
 public:
  // A batch is full at maxDays distinct URL-days or when its URLs and
  // tables take about maxBytes.
  explicit Batch(size_t maxDays = 200000, size_t maxBytes = 16u << 20)
      : maxDays_(maxDays), maxBytes_(maxBytes) {}

  void add(std::string_view url, Epoch when);
  bool full() const {
    return days_.size() >= maxDays_ || bytes_ >= maxBytes_ || panels.full();
  }
  bool empty() const { return urls_.empty() && panels.empty(); }
  void clear();

  const std::vector<UrlCount> &urls() const { return urls_; }
  // URL id as first seen.
  std::string_view url(uint32_t id) const { return names_.url(id); }
  // A hash of URL id in lower case (the same for every spelling).
  uint64_t hashOf(uint32_t id) const { return names_.hashOf(id); }
  // The URLs' ids in the order of the case-blind indexes.
  std::vector<uint32_t> sortedUrls() const { return names_.sorted(); }
  // The URL-days, in no particular order.
  const std::vector<DayCount> &days() const { return days_; }
  int64_t visits() const { return visits_; }

  // The panels' counts of the same lines (panelbatch.h).
  PanelBatch panels;

 private:
  size_t maxDays_, maxBytes_;
  UrlSet names_;
  std::vector<UrlCount> urls_;  // per URL id
  KeyIndex dayIndex_;           // dayKey(URL id, day) to its place in days_
  std::vector<DayCount> days_;
  size_t bytes_ = 0;
  int64_t visits_ = 0;
};

} // namespace imp

#endif // IMPORTER_BATCH_H
