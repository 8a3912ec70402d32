// batch.cpp - see batch.h.
#include "batch.h"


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

void Batch::add(std::string_view url, Epoch when) {
  key_.assign(url.data(), url.size());
  for (char &c : key_)
    if (c >= 'A' && c <= 'Z') c = (char)(c + ('a' - 'A'));
  auto it = index_.find(key_);
  uint32_t id;
  if (it == index_.end()) {
    id = (uint32_t)urls_.size();
    index_.emplace(key_, id);
    UrlCount u;
    u.url.assign(url.data(), url.size());
    u.last = when;
    urls_.push_back(std::move(u));
    bytes_ += 2 * url.size() + 96;
  } else {
    id = it->second;
  }
  UrlCount &u = urls_[id];
  u.visits++;
  if (when > u.last) u.last = when;
  auto [slot, inserted] = days_.try_emplace(dayKey(id, dayOf(when)), 0);
  if (inserted) bytes_ += 40;
  slot->second++;
  visits_++;
}

void Batch::clear() {
  // Swapped with empty ones so that the memory goes back, not only the
  // contents.
  std::unordered_map<std::string, uint32_t>().swap(index_);
  std::vector<UrlCount>().swap(urls_);
  std::unordered_map<uint64_t, int64_t>().swap(days_);
  bytes_ = 0;
  visits_ = 0;
}

std::vector<DayCount> Batch::days() const {
  std::vector<DayCount> out;
  out.reserve(days_.size());
  for (const auto &[key, visits] : days_)
    out.push_back({(uint32_t)(key >> 24), (int64_t)(key & 0xffffff) + kDayBase,
                   visits});
  return out;
}

} // namespace imp
