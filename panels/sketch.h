// sketch.h - unique visitors without keeping who they are: a mergeable
// cardinality sketch (HyperLogLog, 2^14 registers) over a keyed hash of
// each visitor.
//
// A visitor is a client address with its user agent.  Only the sketch is
// stored: per register the longest run of leading zeros seen among the
// hashes that fell into it.  The hash is SipHash-2-4 under a secret key
// kept outside the database (VisitorKey), so nothing in the database can be
// recomputed from a candidate address: no register, and no entry of a
// sketch with few visitors, can be joined back to one.
//
// Sketches made under one key merge (the union of their visitors) in any
// order and any number of times; merging a sketch into itself changes
// nothing, so a batch applied twice never counts a visitor twice.  The
// estimate (Ertl's improved estimator, no bias tables) is within about
// 0.8% (one standard error) of the true count at any size.
//
// Stored as text: "S" and four characters per entry while few registers
// are set, "D" and one character per register otherwise; both of the
// alphabet A-Z a-z 0-9 - _, so a sketch needs no escaping in a statement.
#ifndef PANELS_SKETCH_H
#define PANELS_SKETCH_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace panels {

// SipHash-2-4 of data under the 16-byte key.
uint64_t sipHash24(const uint8_t key[16], const void *data, size_t size);

class VisitorSketch {
 public:
  static constexpr int kPrecision = 14;
  static constexpr size_t kRegisters = size_t(1) << kPrecision;
  // The longest text a sketch takes (dense form).
  static constexpr size_t kMaxText = kRegisters + 1;

  // Adds one visitor, given by its keyed hash.
  void addHash(uint64_t hash);
  // The union with other.
  void merge(const VisitorSketch &other);
  // The estimated number of distinct visitors added.
  double estimate() const;
  bool empty() const { return registers_.empty() && sparse_.empty(); }
  // The bytes it holds.
  size_t memory() const { return registers_.capacity() + 4 * sparse_.capacity(); }

  std::string encode() const;
  // Reads an encoded sketch; false (and the sketch unchanged) for a text
  // that is none.
  bool decode(std::string_view text);

 private:
  void densify();
  // Dense: one byte per register (empty while sparse).
  std::vector<uint8_t> registers_;
  // Sparse: entries (index << 6 | value), sorted by index, one per index.
  std::vector<uint32_t> sparse_;
};

// The secret under which visitors are hashed.  Kept in a file of its own
// (mode 0600), made with random bytes the first time; the database holds
// only its fingerprint, so that imports under another key are refused
// rather than counting everyone twice.
class VisitorKey {
 public:
  // Reads the key from path, or makes the file when it is missing.  False
  // with the reason in *error.
  bool load(const std::string &path, std::string *error);
  // Sets the key directly (the tests and benchmarks).
  void set(const uint8_t key[16]);
  uint64_t hash(std::string_view address, std::string_view agent) const;
  // A text that tells keys apart and reveals nothing of the key.
  std::string fingerprint() const;

 private:
  uint8_t key_[16] = {0};
};

// Where the key is kept unless --visitor-key says otherwise:
// $XDG_STATE_HOME/urlstat/visitor.key, else ~/.local/state/urlstat/visitor.key.
std::string defaultVisitorKeyPath();

} // namespace panels

#endif // PANELS_SKETCH_H
