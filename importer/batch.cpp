// batch.cpp - see batch.h.
#include "batch.h"

namespace imp {

void Batch::add(std::string_view url, Epoch when) {
  bool made;
  uint32_t id = names_.idOf(url, &made);
  if (made) {
    UrlCount fresh;
    fresh.last = when;
    urls_.push_back(fresh);
    bytes_ += url.size() + 40;
  }
  UrlCount &u = urls_[id];
  u.visits++;
  if (when > u.last) u.last = when;
  visits_++;
  uint64_t key = dayKey(id, urlstat::dayOf(when));
  uint32_t place = dayIndex_.placeOf(
      key, [&](uint32_t at) { return dayKey(days_[at].url, days_[at].day); }, &made);
  if (made) {
    days_.push_back({id, dayOfKey(key), 0});
    bytes_ += 32;
  }
  days_[place].visits++;
}

void Batch::clear() {
  // Swapped with empty ones so that the memory goes back, not only the
  // contents.
  names_.clear();
  std::vector<UrlCount>().swap(urls_);
  dayIndex_.clear();
  std::vector<DayCount>().swap(days_);
  bytes_ = 0;
  visits_ = 0;
  panels.clear();
}

} // namespace imp
