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

namespace imp {

using urlstat::Epoch;

// URLs are hashed and compared eight bytes at a time, each word with its
// ASCII capitals made small.
inline uint64_t word(const char *p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

// The bytes of w with 'A' to 'Z' made small (others as they are).
inline uint64_t lowerWord(uint64_t w) {
  const uint64_t high = 0x8080808080808080ULL;
  uint64_t low7 = w & ~high;
  // A byte's top bit is set in atLeastA when its low seven bits are 'A'
  // or above, in aboveZ when they are above 'Z'; no sum carries over.
  uint64_t atLeastA = low7 + 0x3f3f3f3f3f3f3f3fULL;
  uint64_t aboveZ = low7 + 0x2525252525252525ULL;
  uint64_t capital = atLeastA & ~aboveZ & ~w & high;
  return w | (capital >> 2);
}

// a before b, both taken with ASCII letters in lower case: the order of
// the case-blind indexes.
inline bool foldedLess(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x = lowerWord(word(a.data() + i)), y = lowerWord(word(b.data() + i));
    if (x != y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
#endif
      return x < y;
    }
  }
  for (; i < n; i++) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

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
  bool full() const {
    return dayCount_ >= maxDays_ || bytes_ >= maxBytes_ || panels.full();
  }
  bool empty() const { return urls_.empty() && panels.empty(); }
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

  // The panels' counts of the same lines (panelbatch.h).
  PanelBatch panels;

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
