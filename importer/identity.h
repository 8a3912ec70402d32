// identity.h - which of the logs recorded in import_source a log about to
// be read is, if any.
//
// A log is known by its text: it is recorded under a key made from its
// first line (logKeys) with the position counted so far and the last line
// counted before it.  A log continues a recorded one when that line still
// ends at that position in it; so the same log renamed, rotated,
// compressed or copied before it was truncated is read on from where the
// last run stopped.  Several logs may begin with the same lines (two
// backends behind one load balancer log the same health checks first):
// each further one gets a key of its own, and a log is taken for a
// recorded one only when
//
//  - it is the recorded log's file (the same device and inode), or
//  - that file no longer holds the recorded text (renamed away, deleted,
//    truncated, replaced), or
//  - it holds the same text as that file, as far as both go (a copy).
//
// A log that ends before the recorded position is an earlier copy of the
// recorded log (nothing in it is new) by the same rules, unless it is a
// new file under the recorded log's own name (the log rotated); a log whose own
// file differs before the recorded position was changed where it had been
// read, and is not read.  Anything else is a new log.
#ifndef IMPORTER_IDENTITY_H
#define IMPORTER_IDENTITY_H

#include <string>
#include <string_view>
#include <vector>

#include "source.h"
#include "store.h"

namespace imp {

// The keys a log whose first line is first may be recorded under, in the
// order they are given out: the first for the first such log (the key of
// a log recorded by earlier versions), one more for each further log.
std::vector<std::string> logKeys(std::string_view first);

struct Identity {
  enum class Kind {
    Continues,    // read on from state
    EarlierCopy,  // ends before state's position: nothing to count
    Changed,      // its own file differs before state's position: not read
    New,          // count from its start under state.fingerprint
  };
  Kind kind = Kind::New;
  SourceState state;
  // The caller's source was read: it stands just after state's last line
  // (positioned), or it has to be opened again (spent).
  bool positioned = false, spent = false;
};

// Decides what the log at path (a plain or compressed file, open as src,
// which nothing has been read from but its first line's peek) is, given
// the states recorded under keys (in keys' order).  src serves the first
// look at a recorded position, so that the usual case (one log recorded,
// read on) reads the log once, a compressed one too.  False with the reason when a file could not be read, or when
// every key is taken.
bool identify(const std::string &path, LineSource *src,
              const std::vector<std::string> &keys,
              const std::vector<SourceState> &recorded, Identity *out,
              std::string *error);

} // namespace imp

#endif // IMPORTER_IDENTITY_H
