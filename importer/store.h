// store.h - the importer's side of the database: the tables it keeps, the
// position of each log, and one batch of counts applied together with the
// new position in one transaction.
//
// The tables it keeps beside the console's url, and the index it puts on
// url, are the url schema's (common/schema.h); prepare makes those that
// are missing.
//
// Every request goes through the client library (dbclient.h) on one
// connection; this module is its only user in the importer.
#ifndef IMPORTER_STORE_H
#define IMPORTER_STORE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "batch.h"
#include "panelstore.h"

struct ResultHandle;

namespace imp {

// What the database remembers of one log.
struct SourceState {
  bool known = false;
  std::string fingerprint;  // the log's key (source.h: logKeys)
  std::string path, device, inode;
  uint64_t position = 0;    // bytes of text counted
  uint64_t lastLength = 0;  // the last counted line, newline included
  std::string lastHash;     // its hash
  uint64_t lines = 0;       // lines up to position
};

// URLs of a batch that got a row, and that had one before this run (a URL
// of an earlier batch of the run, passed to apply as known, is neither).
struct ApplyResult {
  int64_t urlsNew = 0, urlsUpdated = 0;
};

class Store {
 public:
  ~Store();

  // Connects to the local server (or host over TCP) and selects db.
  bool connect(const char *host, const std::string &db, std::string *error);
  // Makes the tables and indexes that are missing; reads how long a URL
  // url_name can hold into *maxUrl.  Once for a database, merges the rows
  // of URLs that differ from their normal form (urlfilter.h:
  // normalizeUrl) into it, a line for each in *merged.
  bool prepare(size_t *maxUrl, std::vector<std::string> *merged, std::string *error);

  // The states of the logs recorded under any of the fingerprints, in
  // their order (those not recorded left out).
  bool loadSources(const std::vector<std::string> &fingerprints,
                   std::vector<SourceState> *states, std::string *error);
  // The path last recorded for device and inode, or "".
  std::string pathOfInode(const std::string &device, const std::string &inode);

  // Adds the batch's counts and moves the log's position from `from` to
  // `to`, all in one transaction.  expiresDays is added to each URL's last
  // visit for url_expires.  Fails (nothing written) when the position in
  // the database is no longer `from`: another importer moved on.
  // URLs whose hash (Batch::hashOf) is in known have a row already, so
  // they are not offered as new.
  bool apply(const Batch &batch, const SourceState &from,
             const SourceState &to, int expiresDays,
             const std::unordered_set<uint64_t> &known, ApplyResult *result,
             std::string *error);

  // The console's marking pass over the ten most visited URLs.
  bool markTopTen(std::string *error);

  int socket() const { return sock_; }
  // Writes each batch's panels too, in its transaction.
  void attachPanels(PanelStore *panels) { panels_ = panels; }

 private:
  // Sends one statement; its reply's number in *affected.
  bool run(const std::string &statement, long *affected, std::string *error);
  bool createIfMissing(const std::string &statement, std::string *error);
  // The rows of a select, freed by the caller; null with *error on failure.
  ResultHandle *select(const std::string &statement, std::string *error);
  // Builds url_month and site_day from url_day unless import_state says
  // they hold it already: in one transaction, so that batches of other
  // importers come before or after, never between.
  bool completeRollups(std::string *error);
  // The building itself, inside completeRollups' transaction.
  bool buildRollups(std::string *error);
  // Runs work once for the database: unless import_state has the row
  // named state, in one transaction that ends by writing that row (one
  // that another importer wrote meanwhile is seen inside it); a failure is
  // "can't <what>: <reason>".
  bool onceForDatabase(const char *state, const std::string &what,
                       const std::function<bool(std::string *)> &work,
                       std::string *error);
  // The merge of prepare, in one transaction.
  bool normalizeUrls(std::vector<std::string> *merged, std::string *error);
  // Moves the counts of old's rows to norm's in every table.
  bool mergeUrl(const std::string &old, const std::string &norm, std::string *error);

  int sock_ = -1;
  PanelStore *panels_ = nullptr;
};

} // namespace imp

#endif // IMPORTER_STORE_H
