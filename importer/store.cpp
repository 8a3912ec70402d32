// store.cpp - see store.h.
#include "store.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dbclient.h"
#include "schema.h"
#include "sqltext.h"
#include "statements.h"
#include "urlfilter.h"

namespace imp {

namespace {

using urlstat::quoted;
namespace schema = urlstat::schema;

std::string nowText() { return urlstat::formatDateTime((Epoch)time(nullptr)); }

// The first day of the month that day falls in, "YYYY-MM-01".
std::string monthOf(int64_t day) { return urlstat::formatDay(urlstat::monthStart(day)); }

} // namespace

Store::~Store() {
  if (sock_ >= 0) msqlClose(sock_);
}

bool Store::run(const std::string &statement, long *affected,
                std::string *error) {
  if (statement.size() > URLSTAT_MAX_STATEMENT) {
    *error = "statement too long for one request";
    return false;
  }
  int n = msqlQuery(sock_, statement.c_str());
  if (n < 0) {
    *error = msqlErrMsg;
    return false;
  }
  if (affected) *affected = n;
  return true;
}

bool Store::connect(const char *host, const std::string &db,
                    std::string *error) {
  sock_ = msqlConnect(host);
  if (sock_ < 0) {
    *error = std::string("can't reach the server: ") + msqlErrMsg;
    return false;
  }
  if (msqlSelectDB(sock_, db.c_str()) < 0) {
    *error = "database " + db + ": " + msqlErrMsg;
    return false;
  }
  return true;
}

bool Store::createIfMissing(const std::string &statement, std::string *error) {
  if (msqlQuery(sock_, statement.c_str()) >= 0) return true;
  std::string reason = msqlErrMsg;
  // Made by an earlier run, or by another importer meanwhile.
  if (reason.find("' exists") != std::string::npos) return true;
  *error = reason + " (" + statement + ")";
  return false;
}

bool Store::prepare(size_t *maxUrl, std::vector<std::string> *merged, std::string *error) {
  ResultHandle *tables = msqlListTables(sock_);
  if (tables == nullptr) {
    *error = std::string("can't list the tables: ") + msqlErrMsg;
    return false;
  }
  std::unordered_set<std::string> present;
  for (Row r; (r = msqlFetchRow(tables)) != nullptr;)
    if (r[0]) present.insert(r[0]);
  msqlFreeResult(tables);
  if (!present.count(schema::kUrl)) {
    *error = "the database has no table url";
    return false;
  }
  ResultHandle *fields = msqlListFields(sock_, schema::kUrl);
  if (fields == nullptr) {
    *error = std::string("can't describe table url: ") + msqlErrMsg;
    return false;
  }
  bool haveName = false;
  for (FieldInfo *f; (f = msqlFetchField(fields)) != nullptr;) {
    if (f->name && strcmp(f->name, "url_name") == 0) {
      haveName = true;
      if (f->length > 0 && (size_t)f->length < *maxUrl) *maxUrl = (size_t)f->length;
    }
  }
  msqlFreeResult(fields);
  if (!haveName) {
    *error = "table url has no field url_name";
    return false;
  }
  // The tables first, then every index (one made meanwhile by another
  // importer is taken as made).
  const std::vector<schema::Table> &kept = schema::importTables();
  for (const schema::Table &t : kept)
    if (!present.count(t.name) && !createIfMissing(t.create, error)) return false;
  for (const schema::Table &t : kept)
    for (const std::string &index : t.indexes)
      if (!createIfMissing(index, error)) return false;
  for (const std::string &index : schema::urlTable().indexes)
    if (!createIfMissing(index, error)) return false;
  return completeRollups(error) && normalizeUrls(merged, error);
}

bool Store::onceForDatabase(const char *state, const std::string &what,
                            const std::function<bool(std::string *)> &work,
                            std::string *error) {
  const std::string marked = "select value from import_state where name = " + quoted(state);
  ResultHandle *res = select(marked, error);
  if (res == nullptr) return false;
  bool done = res->rowCount > 0;
  msqlFreeResult(res);
  if (done) return true;
  auto fail = [&] {
    std::string keep = *error;
    msqlQuery(sock_, "rollback");
    *error = "can't " + what + ": " + keep;
    return false;
  };
  if (!run("begin", nullptr, error)) return fail();
  // Another importer may have done it meanwhile.
  if ((res = select(marked, error)) == nullptr) return fail();
  done = res->rowCount > 0;
  msqlFreeResult(res);
  if (done) return run("commit", nullptr, error) || fail();
  if (!work(error) ||
      !run("insert into import_state (name, value) values (" + quoted(state) + ", " +
               quoted(nowText()) + ")",
           nullptr, error) ||
      !run("commit", nullptr, error))
    return fail();
  return true;
}

bool Store::normalizeUrls(std::vector<std::string> *merged, std::string *error) {
  auto merge = [&](std::string *why) {
    // Only a URL with a percent sign can differ from its normal form.
    ResultHandle *res = select("select url_name from url where url_name like " +
                                   quoted("%" + urlstat::escapePattern("%") + "%"),
                               why);
    if (res == nullptr) return false;
    std::vector<std::string> names;
    for (Row r; (r = msqlFetchRow(res)) != nullptr;)
      if (r[0]) names.push_back(r[0]);
    msqlFreeResult(res);
    for (const std::string &name : names) {
      std::string norm = normalizeUrl(name);
      if (urlKey(norm) == urlKey(name)) continue;
      if (!mergeUrl(name, norm, why)) return false;
      merged->push_back(name + " merged into " + norm);
    }
    return true;
  };
  if (onceForDatabase(schema::kUrlsNormalState, "merge the URLs written with escapes",
                      merge, error))
    return true;
  merged->clear();
  return false;
}

bool Store::mergeUrl(const std::string &old, const std::string &norm, std::string *error) {
  // url: the visits summed, the later times kept; the normal form's row
  // keeps its other columns, or the old row becomes it.
  const std::string fields = "select amount, url_time, url_expires from url where ";
  ResultHandle *from = select(fields + urlstat::urlMatch(old), error);
  if (from == nullptr) return false;
  ResultHandle *into = select(fields + urlstat::urlMatch(norm), error);
  if (into == nullptr) {
    msqlFreeResult(from);
    return false;
  }
  Row f = msqlFetchRow(from), t = msqlFetchRow(into);
  std::string update;
  if (f && t) {
    auto later = [](const char *a, const char *b) {
      if (!a) return urlstat::literalOrNull(b);
      if (!b) return urlstat::literalOrNull(a);
      return urlstat::quoted(strcmp(a, b) < 0 ? b : a);
    };
    update = "update url set amount = amount + " + std::to_string(f[0] ? atoll(f[0]) : 0) +
             ", url_time = " + later(f[1], t[1]) + ", url_expires = " + later(f[2], t[2]) +
             " where " + urlstat::urlMatch(norm);
  }
  msqlFreeResult(from);
  msqlFreeResult(into);
  if (!update.empty()) {
    if (!run(update, nullptr, error) ||
        !run("delete from url where " + urlstat::urlMatch(old), nullptr, error))
      return false;
  } else if (!run("update url set url_name = " + quoted(norm) + " where " +
                      urlstat::urlMatch(old),
                  nullptr, error)) {
    return false;
  }
  // The per-day and per-month counts: added to the normal form's.
  struct Counts {
    const char *table, *key, *extra, *conflict;
  } counts[] = {
      {schema::kUrlDay, "day", "", "visits = visits + excluded.visits"},
      {schema::kUrlMonth, "month", ", last_day",
       "visits = visits + excluded.visits, last_day = greatest(last_day, excluded.last_day)"},
  };
  for (const Counts &c : counts) {
    ResultHandle *res = select(std::string("select ") + c.key + ", visits" + c.extra +
                                   " from " + c.table + " where " + urlstat::urlMatch(old),
                               error);
    if (res == nullptr) return false;
    bool ok = true;
    for (Row r; ok && (r = msqlFetchRow(res)) != nullptr;) {
      std::string values = quoted(norm) + ", " + urlstat::literalOrNull(r[0]) + ", " +
                           (r[1] ? r[1] : "0");
      if (*c.extra) values += ", " + urlstat::literalOrNull(r[2]);
      ok = run(std::string("insert into ") + c.table + " (url_name, " + c.key + ", visits" +
                   c.extra + ") values (" + values + ") on conflict (url_name, " + c.key +
                   ") do update set " + c.conflict,
               nullptr, error);
    }
    msqlFreeResult(res);
    if (!ok || !run(std::string("delete from ") + c.table + " where " + urlstat::urlMatch(old),
                    nullptr, error))
      return false;
  }
  return true;
}

ResultHandle *Store::select(const std::string &statement, std::string *error) {
  if (msqlQuery(sock_, statement.c_str()) < 0) {
    *error = msqlErrMsg;
    return nullptr;
  }
  ResultHandle *res = msqlStoreResult();
  if (res == nullptr) *error = "no result for: " + statement;
  return res;
}

bool Store::completeRollups(std::string *error) {
  return onceForDatabase(schema::kRollupsState, "build url_month and site_day from url_day",
                         [&](std::string *why) { return buildRollups(why); }, error);
}

bool Store::buildRollups(std::string *error) {
  ResultHandle *res;
  auto send = [&](const std::string &s, long *affected) {
    return run(s, affected, error);
  };
  // Whatever batches put there before is in url_day as well.
  if (!run("delete from url_month", nullptr, error) ||
      !run("delete from site_day", nullptr, error))
    return false;

  if ((res = select("select min(day), max(day) from url_day", error)) == nullptr)
    return false;
  Row r = msqlFetchRow(res);
  std::string first = r && r[0] ? r[0] : "", last = r && r[1] ? r[1] : "";
  msqlFreeResult(res);
  if (!first.empty()) {
    Epoch t;
    bool dateOnly;
    if (!urlstat::parseDateTime(first, &t, &dateOnly)) {
      *error = "url_day holds the day '" + first + "'";
      return false;
    }
    RowStatements months(
        "insert into url_month (url_name, month, visits, last_day) values ", "");
    // A month at a time, so that no result holds more than a month's URLs.
    int64_t y;
    unsigned m, d;
    urlstat::civilFromDays(urlstat::dayOf(t), &y, &m, &d);
    for (int64_t day = urlstat::daysFromCivil(y, m, 1);;) {
      urlstat::civilFromDays(day, &y, &m, &d);
      int64_t next = m == 12 ? urlstat::daysFromCivil(y + 1, 1, 1) : urlstat::daysFromCivil(y, m + 1, 1);
      std::string from = urlstat::formatDay(day), to = urlstat::formatDay(next - 1);
      if (from > last) break;
      res = select("select min(url_name), sum(visits), max(day) from url_day "
                   "where day >= '" + from + "' and day <= '" + to +
                   "' group by url_name collate nocase",
                   error);
      if (res == nullptr) return false;
      bool ok = true;
      for (Row u; ok && (u = msqlFetchRow(res)) != nullptr;)
        ok = months.add("(" + quoted(u[0] ? u[0] : "") + ", '" + from + "', " +
                            (u[1] ? u[1] : "0") + ", '" + (u[2] ? u[2] : from) + "')",
                        send);
      msqlFreeResult(res);
      if (!ok) return false;
      day = next;
    }
    if (!months.flush(send)) return false;
    RowStatements totals("insert into site_day (day, visits) values ", "");
    if ((res = select("select day, sum(visits) from url_day group by day", error)) ==
        nullptr)
      return false;
    bool ok = true;
    for (Row u; ok && (u = msqlFetchRow(res)) != nullptr;)
      ok = totals.add(std::string("('") + (u[0] ? u[0] : "") + "', " +
                          (u[1] ? u[1] : "0") + ")",
                      send);
    msqlFreeResult(res);
    if (!ok || !totals.flush(send)) return false;
  }
  return true;
}

bool Store::loadSources(const std::vector<std::string> &fingerprints,
                        std::vector<SourceState> *states, std::string *error) {
  states->clear();
  std::string in;
  for (const std::string &f : fingerprints) in += (in.empty() ? "" : ", ") + quoted(f);
  std::string select =
      "select fingerprint, path, device, inode, position, last_length, last_hash, "
      "lines from import_source where fingerprint in (" + in + ")";
  // Read under the database's write lock, which begin takes: a batch that
  // an importer stopped a moment ago still has in the server's hands
  // (its commit sent before it ended) is settled first, so the position
  // read is the one the next batch must start from.
  if (!run("begin", nullptr, error)) return false;
  if (msqlQuery(sock_, select.c_str()) < 0) {
    *error = msqlErrMsg;
    msqlQuery(sock_, "rollback");
    return false;
  }
  ResultHandle *res = msqlStoreResult();
  if (!run("commit", nullptr, error)) {
    msqlFreeResult(res);
    return false;
  }
  std::vector<SourceState> found;
  for (Row r; res && res->fieldCount >= 8 && (r = msqlFetchRow(res)) != nullptr;) {
    SourceState state;
    state.known = true;
    state.fingerprint = r[0] ? r[0] : "";
    state.path = r[1] ? r[1] : "";
    state.device = r[2] ? r[2] : "";
    state.inode = r[3] ? r[3] : "";
    state.position = r[4] ? strtoull(r[4], nullptr, 10) : 0;
    state.lastLength = r[5] ? strtoull(r[5], nullptr, 10) : 0;
    state.lastHash = r[6] ? r[6] : "";
    state.lines = r[7] ? strtoull(r[7], nullptr, 10) : 0;
    found.push_back(std::move(state));
  }
  msqlFreeResult(res);
  for (const std::string &f : fingerprints)
    for (SourceState &state : found)
      if (state.fingerprint == f) states->push_back(state);
  return true;
}

std::string Store::pathOfInode(const std::string &device,
                               const std::string &inode) {
  std::string select = "select path from import_source where device = " +
                       quoted(device) + " and inode = " + quoted(inode);
  if (msqlQuery(sock_, select.c_str()) < 0) return "";
  ResultHandle *res = msqlStoreResult();
  Row r = res ? msqlFetchRow(res) : nullptr;
  std::string path = r && r[0] ? r[0] : "";
  msqlFreeResult(res);
  return path;
}

namespace {

// The statements of one batch on their way from the thread that builds
// them to the one that sends them: at most kWaiting wait (1 MiB), so the
// builder keeps a few statements ahead of the server, enough to cover its
// sorts, and no more.
class StatementQueue {
 public:
  static const size_t kWaiting = 8;

  // The builder's side.  False once the sender has given up.
  bool push(std::string &text, bool fresh) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || waiting_.size() < kWaiting; });
    if (cancelled_) return false;
    waiting_.push_back({std::move(text), fresh});
    changed_.notify_all();
    return true;
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // The sender's side.  False when the builder has closed the queue and
  // every statement is taken.
  bool pop(std::string *text, bool *fresh) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty()) return false;
    *text = std::move(waiting_.front().first);
    *fresh = waiting_.front().second;
    waiting_.pop_front();
    changed_.notify_all();
    return true;
  }
  // The builder's push fails from now on.
  void cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    waiting_.clear();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::string, bool>> waiting_;
  bool closed_ = false, cancelled_ = false;
};

// Builds the batch's statements after the position's, in the order they
// are sent, into q: the new URLs (marked fresh: their replies count the
// URLs that got a row; *offered of them were offered), the counts per
// URL, per URL and day, per URL and month and per day; then with panels
// the panels' counts.  False when the sender gave up.  Touches no connection.
bool buildStatements(const Batch &batch, int expiresDays,
                     const std::unordered_set<uint64_t> &known, bool panels,
                     StatementQueue *q, long *offered) {
  auto send = [&](std::string &s, long *affected) {
    *affected = 0;
    return q->push(s, false);
  };
  auto sendFresh = [&](std::string &s, long *affected) {
    *affected = 0;
    return q->push(s, true);
  };
  // Rows go in the order of the indexes (URLs as the console compares
  // them, then days), so that the server's writes fall on neighbouring
  // pages instead of all over the files.
  const std::vector<UrlCount> &urls = batch.urls();
  std::vector<uint32_t> order = batch.sortedUrls(), rank(urls.size());
  for (uint32_t r = 0; r < order.size(); r++) rank[order[r]] = r;
  auto name = [&](uint32_t i) { return quoted(batch.url(i)); };

  // New URLs become rows as the console's insert_Url makes them, with no
  // visits yet; the counts follow for every URL alike.  (The counts'
  // upsert would make the row as well; this statement's reply tells how
  // many URLs are new.  URLs applied earlier in the run are left out.)
  RowStatements fresh("insert into url (url_name, amount, cache, f_id) values ",
                      " on conflict (url_name) do nothing");
  for (uint32_t i : order) {
    if (known.count(batch.hashOf(i))) continue;
    (*offered)++;
    if (!fresh.add("(" + name(i) + ", 0, 0, 0)", sendFresh)) return false;
  }
  if (!fresh.flush(sendFresh)) return false;

  RowStatements counts(
      "insert into url (url_name, amount, cache, f_id, url_time, url_expires) "
      "values ",
      " on conflict (url_name) do update set amount = amount + "
      "excluded.amount, url_time = greatest(url_time, excluded.url_time), "
      "url_expires = greatest(url_expires, excluded.url_expires)");
  std::string row;
  for (uint32_t i : order) {
    const UrlCount &u = urls[i];
    row = "(" + name(i) + ", " + std::to_string(u.visits) + ", 0, 0, '" +
          urlstat::formatDateTime(u.last) + "', '" +
          urlstat::formatDateTime(u.last + (Epoch)expiresDays * 86400) + "')";
    if (!counts.add(row, send)) return false;
  }
  if (!counts.flush(send)) return false;

  RowStatements days("insert into url_day (url_name, day, visits) values ",
                     " on conflict (url_name, day) do update set visits = "
                     "visits + excluded.visits");
  std::vector<DayCount> dayRows = batch.days();
  std::sort(dayRows.begin(), dayRows.end(), [&](const DayCount &a, const DayCount &b) {
    return rank[a.url] != rank[b.url] ? rank[a.url] < rank[b.url] : a.day < b.day;
  });
  for (const DayCount &d : dayRows) {
    row = "(" + name(d.url) + ", '" + urlstat::formatDay(d.day) + "', " +
          std::to_string(d.visits) + ")";
    if (!days.add(row, send)) return false;
  }
  if (!days.flush(send)) return false;

  // The same counts per URL and month, and per day for all URLs, in the
  // same transaction: the roll-ups never differ from url_day.  The rows
  // are in order of URL and day, so each URL's months follow each other.
  RowStatements months(
      "insert into url_month (url_name, month, visits, last_day) values ",
      " on conflict (url_name, month) do update set visits = visits + "
      "excluded.visits, last_day = greatest(last_day, excluded.last_day)");
  std::map<int64_t, int64_t> siteDays;
  for (size_t i = 0; i < dayRows.size();) {
    const DayCount &d = dayRows[i];
    std::string month = monthOf(d.day);
    int64_t visits = 0, lastDay = d.day;
    for (; i < dayRows.size() && dayRows[i].url == d.url &&
           monthOf(dayRows[i].day) == month;
         i++) {
      visits += dayRows[i].visits;
      lastDay = std::max(lastDay, dayRows[i].day);
      siteDays[dayRows[i].day] += dayRows[i].visits;
    }
    row = "(" + name(d.url) + ", '" + month + "', " + std::to_string(visits) +
          ", '" + urlstat::formatDay(lastDay) + "')";
    if (!months.add(row, send)) return false;
  }
  if (!months.flush(send)) return false;
  RowStatements totals("insert into site_day (day, visits) values ",
                       " on conflict (day) do update set visits = visits + "
                       "excluded.visits");
  for (const auto &[day, visits] : siteDays)
    if (!totals.add("('" + urlstat::formatDay(day) + "', " + std::to_string(visits) + ")",
                    send))
      return false;
  if (!totals.flush(send)) return false;

  return !panels || PanelStore::buildCounts(batch.panels, send);
}

} // namespace

bool Store::apply(const Batch &batch, const SourceState &from,
                  const SourceState &to, int expiresDays,
                  const std::unordered_set<uint64_t> &known, ApplyResult *result,
                  std::string *error) {
  // The rows' statements are built on a thread of their own while this
  // one sends them and waits for the server; only this one uses the
  // connection.
  StatementQueue q;
  long offered = 0;
  std::thread builder([&] {
    buildStatements(batch, expiresDays, known, panels_ != nullptr, &q, &offered);
    q.close();
  });
  auto stopBuilder = [&] {
    q.cancel();
    builder.join();
  };
  auto send = [&](const std::string &s, long *affected) {
    return run(s, affected, error);
  };
  auto fail = [&] {
    stopBuilder();
    std::string keep = *error;
    msqlQuery(sock_, "rollback");
    *error = keep;
    return false;
  };
  if (!run("begin", nullptr, error)) {
    stopBuilder();
    return false;
  }

  // The position first: when another importer has moved it, nothing of
  // this batch may count.
  std::string now = nowText();
  long affected = 0;
  if (from.known) {
    std::string update =
        "update import_source set position = " +
        quoted(std::to_string(to.position)) +
        ", last_length = " + std::to_string(to.lastLength) +
        ", last_hash = " + quoted(to.lastHash) +
        ", lines = " + quoted(std::to_string(to.lines)) +
        ", path = " + quoted(to.path) + ", device = " + quoted(to.device) +
        ", inode = " + quoted(to.inode) + ", updated = " + quoted(now) +
        " where fingerprint = " + quoted(from.fingerprint) +
        " and position = " + quoted(std::to_string(from.position));
    if (!send(update, &affected)) return fail();
    if (affected != 1) {
      *error = "another importer has read this log meanwhile; stopped";
      return fail();
    }
  } else {
    std::string insert =
        "insert into import_source (fingerprint, path, device, inode, "
        "position, last_length, last_hash, lines, updated) values (" +
        quoted(to.fingerprint) + ", " + quoted(to.path) + ", " +
        quoted(to.device) + ", " + quoted(to.inode) + ", " +
        quoted(std::to_string(to.position)) + ", " +
        std::to_string(to.lastLength) + ", " + quoted(to.lastHash) + ", " +
        quoted(std::to_string(to.lines)) + ", " + quoted(now) + ")";
    if (!send(insert, &affected)) {
      if (error->find("Non unique") != std::string::npos)
        *error = "another importer has read this log meanwhile; stopped";
      return fail();
    }
  }

  long fresh = 0;
  std::string statement;
  for (bool isFresh; q.pop(&statement, &isFresh);) {
    affected = 0;
    if (!send(statement, &affected)) return fail();
    if (isFresh) fresh += affected;
  }
  builder.join();
  if (panels_ && !panels_->applySketches(sock_, batch.panels, error)) {
    std::string keep = *error;
    msqlQuery(sock_, "rollback");
    *error = keep;
    return false;
  }

  if (!run("commit", nullptr, error)) {
    std::string keep = *error;
    msqlQuery(sock_, "rollback");
    *error = keep;
    return false;
  }
  result->urlsNew += fresh;
  // Each URL counts once a run: as new, or as updated when it had a row
  // before the run.
  result->urlsUpdated += offered - fresh;
  return true;
}

bool Store::markTopTen(std::string *error) {
  ResultHandle *res = select("select url_name, f_id from url order by amount desc "
                             "limit 10",
                             error);
  if (res == nullptr) return false;
  std::vector<std::string> walked, unmarked;
  for (Row r; (r = msqlFetchRow(res)) != nullptr;) {
    if (r[0] == nullptr) continue;  // a NULL name matches no row
    walked.push_back(r[0]);
    if (r[1] != nullptr && strcmp(r[1], "0") == 0) unmarked.push_back(r[0]);
  }
  msqlFreeResult(res);
  if (walked.empty()) return true;
  // As the console's pass: the ten are stamped with this pass's marker,
  // each unmarked one is marked with the console's blank page (" ") for
  // its page until the console caches one, and the pages of the rows
  // outside the ten are blanked.
  std::string marker = std::to_string(time(nullptr) % 10000);
  for (const std::string &url : walked)
    if (!run("update url set control_number = " + marker + " where " +
                 urlstat::urlMatch(url),
             nullptr, error))
      return false;
  for (const std::string &url : unmarked)
    if (!run("update url set f_id = 1, f_html = ' ' where " + urlstat::urlMatch(url),
             nullptr, error))
      return false;
  return run("update url set f_html = ' ' where control_number <> " + marker,
             nullptr, error);
}

} // namespace imp
