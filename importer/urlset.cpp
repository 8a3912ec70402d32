// urlset.cpp - see urlset.h.
#include "urlset.h"

#include <algorithm>

namespace imp {

namespace {

// Gives each distinct URL a small id and packs a URL id with a day into one 64-bit key. idOf
// hashes the folded text, probes slots_ onward from the hash, and either finds the id or appends
// to spans_, text_ and hashes_, which grow together so that one id indexes both spans_ and
// hashes_. The lookup needs foldedHash and sameFolded to fold letters alike: if they differed, two
// spellings of one URL could get two ids.
const int64_t kDayBase = -25567;  // 1900-01-01

inline unsigned char lowerByte(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? (unsigned char)(c + ('a' - 'A')) : c;
}

// The last len (< 8) bytes at p, in the low bytes of a word.
inline uint64_t tailWord(const char *p, size_t len) {
  uint64_t w = 0;
  memcpy(&w, p, len);
  return w;
}

inline uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

uint64_t foldedHash(std::string_view s) {
  const char *p = s.data();
  size_t n = s.size();
  // The length seeds the hash because the tail word is padded with zero bytes: "a" and "a" plus a
  // zero byte would otherwise hash the same words.
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  for (; n >= 8; p += 8, n -= 8) h = (h ^ lowerWord(word(p))) * 0xff51afd7ed558ccdULL;
  if (n > 0) h = (h ^ lowerWord(tailWord(p, n))) * 0xff51afd7ed558ccdULL;
  return mix(h);
}

bool sameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char *p = a.data(), *q = b.data();
  size_t n = a.size();
  for (; n >= 8; p += 8, q += 8, n -= 8) {
    uint64_t x = word(p), y = word(q);
    if (x != y && lowerWord(x) != lowerWord(y)) return false;
  }
  for (size_t i = 0; i < n; i++)
    if (lowerByte((unsigned char)p[i]) != lowerByte((unsigned char)q[i])) return false;
  return true;
}

} // namespace

uint64_t dayKey(uint32_t url, int64_t day) {
  int64_t d = day - kDayBase;
  // Day 0 gives d = 25567. A negative d would spill into the URL's bits, so it becomes 0.
  if (d < 0) d = 0;
  if (d > 0xffffff) d = 0xffffff;
  return ((uint64_t)url << 24) | (uint64_t)d;
}

int64_t dayOfKey(uint64_t key) { return (int64_t)(key & 0xffffff) + kDayBase; }

uint32_t UrlSet::idOf(std::string_view url, bool *made) {
  *made = false;
  uint64_t h = foldedHash(url);
  if (slots_.empty()) slots_.assign(1u << 12, 0);
  size_t mask = slots_.size() - 1;
  for (size_t i = (size_t)h & mask;; i = (i + 1) & mask) {
    uint32_t slot = slots_[i];
    if (slot != 0) {
      uint32_t id = slot - 1;
      // Comparing the stored hashes first means texts are read only when all 64 bits agree.
      if (hashes_[id] == h && sameFolded(url, this->url(id))) return id;
      continue;
    }
    uint32_t id = (uint32_t)spans_.size();
    slots_[i] = id + 1;
    spans_.emplace_back((uint32_t)text_.size(), (uint32_t)url.size());
    text_.append(url.data(), url.size());
    hashes_.push_back(h);
    *made = true;
    // The 2049th URL is the first to get here (4098 > 4096). Its hash is already stored, so the
    // loop places it too. Doubling keeps the size a power of two, which the mask needs.
    if (spans_.size() * 2 > slots_.size()) {
      // Half full: twice the slots, every URL placed anew.
      std::vector<uint32_t>(slots_.size() * 2, 0).swap(slots_);
      mask = slots_.size() - 1;
      for (uint32_t k = 0; k < spans_.size(); k++) {
        size_t j = (size_t)hashes_[k] & mask;
        while (slots_[j] != 0) j = (j + 1) & mask;
        slots_[j] = k + 1;
      }
    }
    return id;
  }
}

std::vector<uint32_t> UrlSet::sorted() const {
  std::vector<uint32_t> order(size());
  for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return foldedLess(url(a), url(b)); });
  return order;
}

void UrlSet::clear() {
  // Swapped with empty ones so that the memory goes back, not only the
  // contents.
  std::vector<uint32_t>().swap(slots_);
  std::vector<uint64_t>().swap(hashes_);
  std::vector<std::pair<uint32_t, uint32_t>>().swap(spans_);
  std::string().swap(text_);
}

} // namespace imp
