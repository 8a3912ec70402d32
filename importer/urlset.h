// urlset.h - what the batches keep their URLs and keyed counts in: URLs
// told apart without regard to ASCII letter case, each kept once (as
// first spelled) in one text, by a small id; and an index from 64-bit keys
// (a URL id with a day) to the places of their records.
//
// Both are open addressing over flat vectors, so that a batch's memory is
// a few large blocks that go back to the system whole when it is cleared.
#ifndef IMPORTER_URLSET_H
#define IMPORTER_URLSET_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace imp {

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

// A URL id and a day (days since the epoch) as one key: days relative to
// 1900-01-01 in 24 bits, which reaches past the year 47000; a time
// outside is taken as that edge.
uint64_t dayKey(uint32_t url, int64_t day);
// The day of a key made by dayKey.
int64_t dayOfKey(uint64_t key);

class UrlSet {
 public:
  // The id of url (compared without regard to ASCII case); a new URL is
  // added as spelled here, with the next id, and *made set.
  uint32_t idOf(std::string_view url, bool *made);
  std::string_view url(uint32_t id) const {
    return std::string_view(text_).substr(spans_[id].first, spans_[id].second);
  }
  // A hash of URL id in lower case (the same for every spelling).
  uint64_t hashOf(uint32_t id) const { return hashes_[id]; }
  size_t size() const { return spans_.size(); }
  // The ids in the order of the case-blind indexes.
  std::vector<uint32_t> sorted() const;
  void clear();

 private:
  // Slots hold id + 1 (0 is empty), found by the hash.
  std::vector<uint32_t> slots_;
  std::vector<uint64_t> hashes_;                   // per id
  std::vector<std::pair<uint32_t, uint32_t>> spans_;  // per id: offset, length
  std::string text_;
};

// Open addressing from 64-bit keys to the places of records kept
// elsewhere, in the order they were added.  A slot holds a place only (4
// bytes); keyOf(place) gives the key of the record at a place.
class KeyIndex {
 public:
  // The place of key's record; a new key gets place size() and *made.
  template <typename KeyOf>
  uint32_t placeOf(uint64_t key, const KeyOf &keyOf, bool *made) {
    if (slots_.empty()) slots_.assign(1u << 12, 0);
    size_t mask = slots_.size() - 1;
    size_t i = slotOf(key, mask);
    for (; slots_[i] != 0; i = (i + 1) & mask)
      if (keyOf(slots_[i] - 1) == key) {
        *made = false;
        return slots_[i] - 1;
      }
    *made = true;
    if ((count_ + 1) * 2 > slots_.size()) {
      // Half full: twice the slots, every place put anew (the new key's
      // record is not there yet), then the new key's slot found again.
      std::vector<uint32_t>(slots_.size() * 2, 0).swap(slots_);
      mask = slots_.size() - 1;
      for (uint32_t p = 0; p < count_; p++) {
        size_t j = slotOf(keyOf(p), mask);
        while (slots_[j] != 0) j = (j + 1) & mask;
        slots_[j] = p + 1;
      }
      for (i = slotOf(key, mask); slots_[i] != 0;) i = (i + 1) & mask;
    }
    slots_[i] = ++count_;
    return count_ - 1;
  }
  size_t size() const { return count_; }
  void clear() {
    std::vector<uint32_t>().swap(slots_);
    count_ = 0;
  }

 private:
  static size_t slotOf(uint64_t key, size_t mask) {
    return (size_t)((key * 0x9E3779B97F4A7C15ULL) >> 20) & mask;
  }
  std::vector<uint32_t> slots_;  // place + 1, 0 is empty
  uint32_t count_ = 0;
};

} // namespace imp

#endif // IMPORTER_URLSET_H
