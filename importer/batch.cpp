// batch.cpp - see batch.h.
#include "batch.h"

#include <string.h>


namespace imp {

namespace {

// Days are kept relative to 1900-01-01 in 24 bits, which reaches past the
// year 47000; a time outside is taken as that edge.
const int64_t kDayBase = -25567;

uint64_t dayKey(uint32_t url, int64_t day) {
  int64_t d = day - kDayBase;
  if (d < 0) d = 0;
  if (d > 0xffffff) d = 0xffffff;
  return ((uint64_t)url << 24) | (uint64_t)d;
}

} // namespace

namespace {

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

uint32_t Batch::idOf(std::string_view url, Epoch when) {
  uint64_t h = foldedHash(url);
  if (slots_.empty()) slots_.assign(1u << 12, 0);
  size_t mask = slots_.size() - 1;
  for (size_t i = (size_t)h & mask;; i = (i + 1) & mask) {
    uint32_t slot = slots_[i];
    if (slot == 0) {
      uint32_t id = (uint32_t)urls_.size();
      slots_[i] = id + 1;
      UrlCount u;
      u.at = (uint32_t)text_.size();
      u.length = (uint32_t)url.size();
      u.last = when;
      text_.append(url.data(), url.size());
      urls_.push_back(u);
      hashes_.push_back(h);
      bytes_ += url.size() + 40;
      if (urls_.size() * 2 > slots_.size()) {
        // Half full: twice the slots, every URL placed anew.
        std::vector<uint32_t>(slots_.size() * 2, 0).swap(slots_);
        mask = slots_.size() - 1;
        for (uint32_t k = 0; k < urls_.size(); k++) {
          size_t j = (size_t)hashes_[k] & mask;
          while (slots_[j] != 0) j = (j + 1) & mask;
          slots_[j] = k + 1;
        }
      }
      return id;
    }
    uint32_t id = slot - 1;
    if (hashes_[id] == h && sameFolded(url, this->url(id))) return id;
  }
}

void Batch::add(std::string_view url, Epoch when) {
  uint32_t id = idOf(url, when);
  UrlCount &u = urls_[id];
  u.visits++;
  if (when > u.last) u.last = when;
  visits_++;
  uint64_t key = dayKey(id, urlstat::dayOf(when)) + 1;
  if (days_.empty()) days_.assign(1u << 12, {0, 0});
  size_t mask = days_.size() - 1;
  uint64_t h = key * 0x9E3779B97F4A7C15ULL;
  size_t i = (size_t)(h >> 20) & mask;
  while (days_[i].first != 0 && days_[i].first != key) i = (i + 1) & mask;
  if (days_[i].first == key) {
    days_[i].second++;
    return;
  }
  days_[i] = {key, 1};
  dayCount_++;
  bytes_ += 32;
  if (dayCount_ * 2 > days_.size()) {
    std::vector<std::pair<uint64_t, int64_t>> old(days_.size() * 2, {0, 0});
    old.swap(days_);
    mask = days_.size() - 1;
    for (const auto &e : old) {
      if (e.first == 0) continue;
      size_t j = (size_t)((e.first * 0x9E3779B97F4A7C15ULL) >> 20) & mask;
      while (days_[j].first != 0) j = (j + 1) & mask;
      days_[j] = e;
    }
  }
}

void Batch::clear() {
  // Swapped with empty ones so that the memory goes back, not only the
  // contents.
  std::vector<uint32_t>().swap(slots_);
  std::vector<uint64_t>().swap(hashes_);
  std::vector<UrlCount>().swap(urls_);
  std::string().swap(text_);
  std::vector<std::pair<uint64_t, int64_t>>().swap(days_);
  dayCount_ = 0;
  bytes_ = 0;
  visits_ = 0;
  panels.clear();
}

std::vector<DayCount> Batch::days() const {
  std::vector<DayCount> out;
  out.reserve(dayCount_);
  for (const auto &[stored, visits] : days_) {
    if (stored == 0) continue;
    uint64_t key = stored - 1;
    out.push_back({(uint32_t)(key >> 24), (int64_t)(key & 0xffffff) + kDayBase,
                   visits});
  }
  return out;
}

} // namespace imp
