// panelstore.h - the panels' side of the database for the importer: their
// tables made when missing, and a batch's counts and sketches written in
// the transaction of its visits (so that exactly once holds for them too).
//
// Counts are added by the server (upserts, as the visits are).  A sketch
// is read, merged with the batch's and written back: "begin" holds the
// database's write lock on both engines until the commit, so no other
// importer writes it in between, and a merge that was somehow done twice
// would change nothing.
//
// The database remembers the fingerprint of the visitor key its sketches
// were made under; an import under another key is refused, since its
// visitors could not be told from those already counted.
#ifndef IMPORTER_PANELSTORE_H
#define IMPORTER_PANELSTORE_H

#include <functional>
#include <string>

#include "panelbatch.h"

namespace imp {

class PanelStore {
 public:
  explicit PanelStore(std::string keyFingerprint)
      : fingerprint_(std::move(keyFingerprint)) {}

  // Checks the visitor key against the database's; the first time, notes
  // in import_state from which day the panels hold the log (after
  // url_day's last day).  Needs the importer's tables (Store::prepare
  // makes the panels' with them).
  bool prepare(int sock, std::string *error);

  // Sends one statement whose reply is not looked at (it may take the
  // text); false when it failed.  The second argument is for the count
  // of rows the reply tells.
  using Send = std::function<bool(std::string &, long *)>;

  // A batch's panels are written in two parts inside the transaction the
  // caller began, in this order: the counts, which the server adds up and
  // so are statements built ahead (touching no connection, so on any
  // thread) and sent as they come; then the sketches, each read, merged
  // with the batch's and written back on sock.
  static bool buildCounts(const PanelBatch &batch, const Send &send);
  bool applySketches(int sock, const PanelBatch &batch, std::string *error);

 private:
  std::string fingerprint_;
};

} // namespace imp

#endif // IMPORTER_PANELSTORE_H
