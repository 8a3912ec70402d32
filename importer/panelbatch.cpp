// panelbatch.cpp - see panelbatch.h.
#include "panelbatch.h"

#include <string.h>

#include "calendar.h"
#include "schema.h"

namespace imp {

namespace item = urlstat::schema::item;

// Sorts each parsed request into in-memory tallies that are written out later as one batch.
// PanelCounter::count() applies the time bounds, then calls PanelBatch::count() for the panels the
// request belongs to, and last countUrl(), whose returned id is what addVisitor() takes. Whatever
// makes the containers grow also adds an estimate to bytes_, which full() holds against the limit
// and clear() sets back to zero. The names here are indexed by the value of Panel, so both lists
// must change together and in the same order.
const char *const kPanelNames[] = {
    item::kSite,   item::kStatus, item::kMethod,  item::kReferrer, item::kReferrerUrl,
    item::kBrowser, item::kSystem, item::kDevice, item::kCrawler,  item::kHourUtc,
    item::kHourLog};
static_assert(sizeof kPanelNames / sizeof kPanelNames[0] == (size_t)Panel::Count,
              "a name for each panel");

namespace {

// Methods kept by name; any other is counted as OTHER, so that a log can't
// make a row per made-up method.
const char *const kMethods[] = {"GET",    "HEAD",    "POST",  "PUT",     "DELETE",
                                "OPTIONS", "PATCH",  "CONNECT", "TRACE", "PROPFIND"};

std::string_view methodItem(std::string_view m) {
  // The comparison minds case, so "get" is counted as OTHER.
  for (const char *known : kMethods)
    if (m == known) return known;
  return "OTHER";
}

// text cut to at most urlstat::schema::kMaxItem bytes at a character's start.
std::string_view cutItem(std::string_view text) {
  if (text.size() <= urlstat::schema::kMaxItem) return text;
  // text[cut] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx), the
  // cut would split a character, so it moves back to that character's first byte and drops the
  // whole of it.
  size_t cut = urlstat::schema::kMaxItem;
  while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) cut--;
  return text.substr(0, cut);
}

// Appends the eight raw bytes of the day. Their fixed width lets items() find the item at offset 9
// without a separator, whatever bytes the item holds.
void appendDay(std::string *key, int64_t day) {
  key->append(reinterpret_cast<const char *>(&day), sizeof day);
}

const char *const kHours[] = {"00", "01", "02", "03", "04", "05", "06", "07",
                              "08", "09", "10", "11", "12", "13", "14", "15",
                              "16", "17", "18", "19", "20", "21", "22", "23"};

// A URL id with a day (any int32 one) as one key of a KeyIndex.
uint64_t urlKey(uint32_t url, int64_t day) {
  // The day goes through int32_t and uint32_t so that a negative one fills only the low half: day
  // -1 becomes 0xFFFFFFFF there and leaves the URL id above it intact.
  return (uint64_t)url << 32 | (uint32_t)(int32_t)day;
}

int hourOf(Epoch t) {
  int64_t s = t % 86400;
  // The remainder of a negative time is negative in C++: -1 gives -1, becomes 86399 here and so
  // falls in hour 23.
  if (s < 0) s += 86400;
  return (int)(s / 3600);
}

} // namespace

void PanelBatch::count(Panel panel, std::string_view item, int64_t day, bool visit,
                       int64_t bytes) {
  // Cut before the key is built, so long items that share the kept beginning are added up in one
  // entry.
  item = cutItem(item);
  key_.assign(1, (char)panel);
  appendDay(&key_, day);
  key_.append(item.data(), item.size());
  auto [it, made] = items_.try_emplace(key_);
  // Only a new key adds to the estimate; counting an item again takes no more memory.
  if (made) bytes_ += key_.size() + 64;
  it->second.requests++;
  if (visit) it->second.visits++;
  it->second.bytes += bytes;
}

uint32_t PanelBatch::countUrl(std::string_view url, int64_t day, int status, int64_t bytes) {
  bool made;
  uint32_t id = urls_.idOf(url, &made);
  if (made) bytes_ += url.size() + 32;
  // The index holds places, and asks the callback for the key of a place by reading traffic_. A
  // new key's place must be the index of the element pushed right after, so nothing may come
  // between the two.
  uint32_t place = trafficIndex_.placeOf(
      urlKey(id, day), [&](uint32_t at) { return urlKey(traffic_[at].url, traffic_[at].day); },
      &made);
  if (made) {
    traffic_.push_back({id, day});
    bytes_ += sizeof(UrlTraffic) + 16;
  }
  UrlTraffic &u = traffic_[place];
  u.requests++;
  // Other 4xx statuses show up in requests alone.
  if (status == 404) u.notFound++;
  if (status >= 500 && status <= 599) u.errors++;
  u.bytes += bytes;
  return id;
}

void PanelBatch::addVisitor(uint32_t id, int64_t day, uint64_t hash) {
  auto [d, madeDay] = days_.try_emplace(day);
  // A sketch can take more memory as hashes are added, so the difference around each addHash() is
  // what gets charged.
  size_t before = d->second.memory();
  d->second.addHash(hash);
  bytes_ += d->second.memory() - before;
  bool made;
  // All days of a month share one sketch per URL, so a visitor who comes back on another day of
  // that month is still one visitor.
  int64_t month = urlstat::monthStart(day);
  uint32_t place = visitorIndex_.placeOf(
      urlKey(id, month),
      [&](uint32_t at) { return urlKey(urlVisitors_[at].url, urlVisitors_[at].month); }, &made);
  if (made) {
    urlVisitors_.push_back({id, month, {}});
    bytes_ += sizeof(UrlVisitors) + 16;
  }
  panels::VisitorSketch &sketch = urlVisitors_[place].sketch;
  before = sketch.memory();
  sketch.addHash(hash);
  bytes_ += sketch.memory() - before;
}

void PanelBatch::clear() {
  // Swapped with empty ones so that the memory goes back, not only the
  // contents.
  std::unordered_map<std::string, PanelCounts>().swap(items_);
  // Ids given out by countUrl() end here, which is why the traffic and visitor lists that refer to
  // them are emptied in the same call.
  urls_.clear();
  trafficIndex_.clear();
  std::vector<UrlTraffic>().swap(traffic_);
  std::map<int64_t, panels::VisitorSketch>().swap(days_);
  visitorIndex_.clear();
  std::vector<UrlVisitors>().swap(urlVisitors_);
  bytes_ = 0;
}

std::vector<PanelBatch::Item> PanelBatch::items() const {
  std::vector<Item> out;
  out.reserve(items_.size() + 64);
  // Each panel's item "" is the sum of its items (the site has that one
  // only).
  std::map<std::pair<Panel, int64_t>, PanelCounts> totals;
  for (const auto &[key, counts] : items_) {
    Item i;
    i.panel = (Panel)key[0];
    // The day starts at byte 1 of the key and may be unaligned, hence the copy.
    memcpy(&i.day, key.data() + 1, sizeof i.day);
    i.item = key.substr(1 + sizeof i.day);
    i.counts = counts;
    if (i.panel != Panel::Site) {
      PanelCounts &t = totals[{i.panel, i.day}];
      t.requests += counts.requests;
      t.visits += counts.visits;
      t.bytes += counts.bytes;
      // An item that is itself empty is in the total already; listing it too would give two rows
      // with the same panel, day and item.
      if (i.item.empty()) continue;
    }
    out.push_back(std::move(i));
  }
  for (const auto &[at, counts] : totals) out.push_back({at.first, at.second, "", counts});
  return out;
}

void PanelCounter::count(const LogRecord &rec, Verdict v, const std::string &url,
                         PanelBatch *b) {
  // The filter tells the time only of requests whose status and method
  // count, so it is looked at here for all.
  const FilterOptions &f = o_.filter;
  // Both bounds are inclusive.
  if ((f.haveSince && rec.time < f.since) || (f.haveUntil && rec.time > f.until)) return;
  bool visit = v == Verdict::Counted;
  int64_t day = urlstat::dayOf(rec.time), bytes = rec.bytes;
  b->count(Panel::Site, "", day, visit, bytes);
  if (rec.status >= 100 && rec.status <= 599)
    b->count(Panel::Status, std::to_string(rec.status), day, visit, bytes);
  if (!rec.method.empty()) b->count(Panel::Method, methodItem(rec.method), day, visit, bytes);
  if (referrers_.classify(rec.referer, rec.vhost, &referrer_)) {
    b->count(Panel::Referrer, referrer_.host, day, visit, bytes);
    b->count(Panel::ReferrerUrl, referrer_.url, day, visit, bytes);
  }
  const panels::AgentInfo &agent = agents_->classify(rec.agent);
  if (agent.crawler) {
    b->count(Panel::Crawler, agent.family, day, visit, bytes);
  } else {
    b->count(Panel::Browser, agent.family, day, visit, bytes);
    b->count(Panel::System, agent.os, day, visit, bytes);
    b->count(Panel::Device, agent.device, day, visit, bytes);
  }
  b->count(Panel::HourUtc, kHours[hourOf(rec.time)], day, visit, bytes);
  // Only the hour follows the log's offset, the day remains that of rec.time: 23:30 with an offset
  // of 3600 is counted under "00" of the same day.
  b->count(Panel::HourLog, kHours[hourOf(rec.time + rec.offset)], day, visit, bytes);

  const std::string *u = &url;
  // The caller's url is only good for a visit, so for other requests it is built here. One that
  // gives no acceptable URL, or too long a one, stays in the panels above but gets no URL row.
  if (!visit) {
    if (buildUrl(rec, f.site, f.stripQuery, &url_) != Verdict::Counted ||
        url_.size() > f.maxUrlLength)
      return;
    u = &url_;
  }
  uint32_t id = b->countUrl(*u, day, rec.status, bytes);
  if (visit && !rec.host.empty() && (!agent.crawler || o_.crawlersAsVisitors))
    b->addVisitor(id, day, key_.hash(rec.host, rec.agent));
}

} // namespace imp
