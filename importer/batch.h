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

#include <string>
#include <string_view>
#include <vector>

#include "timeutil.h"

namespace imp {

struct UrlCount {
  uint32_t at = 0, length = 0;  // the URL as first seen, in the batch's text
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
  bool full() const { return dayCount_ >= maxDays_ || bytes_ >= maxBytes_; }
  bool empty() const { return urls_.empty(); }
  void clear();

  const std::vector<UrlCount> &urls() const { return urls_; }
  std::string_view url(uint32_t id) const {
    return std::string_view(text_).substr(urls_[id].at, urls_[id].length);
  }
  // A hash of URL id in lower case (the same for every spelling).
  uint64_t hashOf(uint32_t id) const { return hashes_[id]; }
  // The URL-days, in no particular order.
  std::vector<DayCount> days() const;
  int64_t visits() const { return visits_; }

 private:
  // Finds url (compared without regard to ASCII case) or adds it.
  uint32_t idOf(std::string_view url, Epoch when);

  size_t maxDays_, maxBytes_;
  // Open addressing over the URLs: slots hold id + 1 (0 is empty), found
  // by a hash of the URL in lower case.
  std::vector<uint32_t> slots_;
  std::vector<uint64_t> hashes_;  // per URL id
  std::vector<UrlCount> urls_;
  std::string text_;
  // Open addressing over the URL-days: (url << 24 | day) + 1, 0 is empty.
  std::vector<std::pair<uint64_t, int64_t>> days_;
  size_t dayCount_ = 0;
  size_t bytes_ = 0;
  int64_t visits_ = 0;
};

} // namespace imp

#endif // IMPORTER_BATCH_H
