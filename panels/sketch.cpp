// sketch.cpp - see sketch.h.
#include "sketch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace panels {

namespace {

// Turns a visitor's address and agent into a keyed 64-bit hash and counts distinct hashes in a
// sketch that can be merged, stored as text and read back. VisitorKey holds the 16 key bytes,
// which load or set has to fill before hash or fingerprint is used. VisitorSketch::addHash takes
// the hash: its top 14 bits pick a register, the other 50 give the value. A sketch starts as a
// sorted list of entries and becomes a full register array past 4096 of them; adding, merging,
// estimating and encoding handle both forms.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The loop fixes the byte order, p[0] ending lowest, so hosts of either order hash alike and their
// sketches can be merged. Bytes 01 02 and six zeros give 0x0201.
inline uint64_t load64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

inline void sipRound(uint64_t &v0, uint64_t &v1, uint64_t &v2, uint64_t &v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

// digit() is the inverse of this table: reordering one alone makes stored sketches decode to other
// values.
const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Bits of the hash after the register's index, and the largest value a
// register can hold (all of them zero).
const int kRest = 64 - VisitorSketch::kPrecision;
// 51, which fits both the 6 value bits of a sparse entry and the one character of a dense
// register.
const uint8_t kMaxValue = kRest + 1;
// Past this many entries the dense form is no longer than the sparse one.
const size_t kMaxSparse = VisitorSketch::kRegisters / 4;

// Adds x, x^2, 2x^4, 4x^8 and so on until a term no longer changes the double: 0.5 gives 0.5,
// 0.75, 0.875, 0.890625. At 1, an empty sketch, the sum has no bound, and the infinity makes
// estimate() return 0.
double sigma(double x) {
  if (x == 1) return std::numeric_limits<double>::infinity();
  double y = 1, z = x, before;
  do {
    x *= x;
    before = z;
    z += x * y;
    y += y;
  } while (z != before);
  return z;
}

// The exact value is 0 at both ends. An x of 1 is the case of no register at kMaxValue.
double tau(double x) {
  if (x == 0 || x == 1) return 0;
  double y = 1, z = 1 - x, before;
  do {
    x = std::sqrt(x);
    before = z;
    y *= 0.5;
    z -= (1 - x) * (1 - x) * y;
  } while (z != before);
  return z / 3;
}

std::string hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Makes each missing directory of path's parent, private to its owner.
void makeParents(const std::string &path) {
  // The search starts at 1 to skip a root slash: "/a/b/key" makes "/a" and "/a/b", not the file.
  // Results are ignored because an existing directory fails too; a real failure shows when load
  // opens its file.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    mkdir(path.substr(0, at).c_str(), 0700);
}

} // namespace

uint64_t sipHash24(const uint8_t key[16], const void *data, size_t size) {
  const uint8_t *in = static_cast<const uint8_t *>(data);
  uint64_t k0 = load64(key), k1 = load64(key + 8);
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1,
           v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  size_t whole = size - size % 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = load64(in + i);
    v3 ^= m;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The last block carries the length's low byte on top and the 0 to 7 left-over bytes below. For
  // 11 bytes, bytes 8 to 10 fill the low three places and 11 the highest.
  uint64_t last = (uint64_t)(size & 0xff) << 56;
  for (size_t i = 0; i < size % 8; i++) last |= (uint64_t)in[whole + i] << (8 * i);
  v3 ^= last;
  sipRound(v0, v1, v2, v3);
  sipRound(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; i++) sipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

void VisitorSketch::addHash(uint64_t hash) {
  uint32_t index = (uint32_t)(hash >> kRest);
  uint64_t rest = hash << kPrecision;
  // Zero is tested first because __builtin_clzll(0) is undefined. A rest whose top bit is set
  // gives 1, so 0 is left to mean an untouched register.
  uint8_t value = rest == 0 ? kMaxValue : (uint8_t)(__builtin_clzll(rest) + 1);
  if (value > kMaxValue) value = kMaxValue;
  if (!registers_.empty()) {
    if (value > registers_[index]) registers_[index] = value;
    return;
  }
  uint32_t entry = index << 6 | value;
  // Stored values are at least 1, so index << 6 sorts just before any entry of that index. Index 5
  // with value 3 is entry 323, and the search for 320 finds it.
  auto at = std::lower_bound(sparse_.begin(), sparse_.end(), index << 6);
  if (at != sparse_.end() && (*at >> 6) == index) {
    if ((*at & 63) < value) *at = entry;
    return;
  }
  sparse_.insert(at, entry);
  // At 4096 entries both texts take 16385 characters; one more entry would make the sparse one
  // 16389, which decode refuses.
  if (sparse_.size() > kMaxSparse) densify();
}

void VisitorSketch::densify() {
  if (!registers_.empty()) return;
  registers_.assign(kRegisters, 0);
  for (uint32_t e : sparse_) registers_[e >> 6] = (uint8_t)(e & 63);
  // Swapping with a temporary frees the storage, where clear() would keep the capacity that
  // memory() counts.
  std::vector<uint32_t>().swap(sparse_);
}

void VisitorSketch::merge(const VisitorSketch &other) {
  if (other.empty()) return;
  if (!other.registers_.empty()) {
    densify();
    for (size_t i = 0; i < kRegisters; i++)
      registers_[i] = std::max(registers_[i], other.registers_[i]);
    return;
  }
  if (!registers_.empty()) {
    for (uint32_t e : other.sparse_)
      registers_[e >> 6] = std::max(registers_[e >> 6], (uint8_t)(e & 63));
    return;
  }
  // Both sparse: merged in index order, the larger value of an index kept.
  std::vector<uint32_t> out;
  out.reserve(sparse_.size() + other.sparse_.size());
  size_t i = 0, j = 0;
  while (i < sparse_.size() || j < other.sparse_.size()) {
    if (j == other.sparse_.size() ||
        (i < sparse_.size() && (sparse_[i] >> 6) < (other.sparse_[j] >> 6))) {
      out.push_back(sparse_[i++]);
    } else if (i == sparse_.size() || (other.sparse_[j] >> 6) < (sparse_[i] >> 6)) {
      out.push_back(other.sparse_[j++]);
    } else {
      // The indexes are equal here, so the larger entry is the one with the larger value: 323 and
      // 325 give 325.
      out.push_back(std::max(sparse_[i++], other.sparse_[j++]));
    }
  }
  sparse_.swap(out);
  if (sparse_.size() > kMaxSparse) densify();
}

double VisitorSketch::estimate() const {
  const double m = (double)kRegisters;
  double counts[kMaxValue + 1] = {0};
  if (registers_.empty()) {
    // Registers without an entry are the zero ones, so both forms fill counts alike.
    counts[0] = m - (double)sparse_.size();
    for (uint32_t e : sparse_) counts[e & 63]++;
  } else {
    for (uint8_t r : registers_) counts[r]++;
  }
  double z = m * tau(1 - counts[kMaxValue] / m);
  for (int k = kRest; k >= 1; k--) z = 0.5 * (z + counts[k]);
  z += m * sigma(counts[0] / m);
  return 0.5 / std::log(2.0) * m * m / z;
}

// An entry becomes four digits, highest first: 323 is 0, 0, 5, 3, written "AAFD". An empty sketch
// is "S", which decode accepts.
std::string VisitorSketch::encode() const {
  std::string out;
  if (registers_.empty()) {
    out.reserve(1 + 4 * sparse_.size());
    out += 'S';
    for (uint32_t e : sparse_)
      for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(e >> shift) & 63];
  } else {
    out.reserve(kMaxText);
    out += 'D';
    for (uint8_t r : registers_) out += kAlphabet[r];
  }
  return out;
}

bool VisitorSketch::decode(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == 'D') {
    if (text.size() != kMaxText) return false;
    std::vector<uint8_t> regs(kRegisters);
    for (size_t i = 0; i < kRegisters; i++) {
      int d = digit(text[i + 1]);
      if (d < 0 || d > kMaxValue) return false;
      regs[i] = (uint8_t)d;
    }
    registers_.swap(regs);
    sparse_.clear();
    return true;
  }
  if (text[0] != 'S' || (text.size() - 1) % 4 != 0 || (text.size() - 1) / 4 > kMaxSparse)
    return false;
  std::vector<uint32_t> entries;
  entries.reserve((text.size() - 1) / 4);
  for (size_t at = 1; at < text.size(); at += 4) {
    uint32_t e = 0;
    for (size_t k = 0; k < 4; k++) {
      int d = digit(text[at + k]);
      if (d < 0) return false;
      e = e << 6 | (uint32_t)d;
    }
    uint32_t value = e & 63;
    if ((e >> 20) != 0 || value == 0 || value > kMaxValue) return false;
    // Indexes must rise strictly, since addHash's binary search and merge rely on sorted entries
    // without duplicates.
    if (!entries.empty() && (entries.back() >> 6) >= (e >> 6)) return false;
    entries.push_back(e);
  }
  // Members change only after the whole text has passed, and the other form is cleared so that
  // just one is in use.
  sparse_.swap(entries);
  registers_.clear();
  return true;
}

void VisitorKey::set(const uint8_t key[16]) { memcpy(key_, key, sizeof key_); }

bool VisitorKey::load(const std::string &path, std::string *error) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // The first import: a new key, written whole before anyone reads it.
    makeParents(path);
    uint8_t fresh[16];
    if (getrandom(fresh, sizeof fresh, 0) != (ssize_t)sizeof fresh) {
      *error = std::string("can't make a visitor key: ") + strerror(errno);
      return false;
    }
    // A name of this process's own, so that two first imports don't meet.
    std::string tmp = path + ".new." + std::to_string((long)getpid());
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::string text = hex(fresh, sizeof fresh) + "\n";
    // Synced before link gives it the final name, so a reader of path never finds a half-written
    // key.
    bool ok = out >= 0 && write(out, text.data(), text.size()) == (ssize_t)text.size() &&
              fsync(out) == 0;
    if (out >= 0) close(out);
    // link fails when another importer made the key meanwhile: its key is
    // the one read below.
    if (ok && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    // Saved because unlink may overwrite errno. Removing the temporary name leaves the linked file
    // in place.
    int saved = errno;
    unlink(tmp.c_str());
    if (!ok) {
      *error = "can't write the visitor key " + path + ": " + strerror(saved);
      return false;
    }
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    *error = "can't read the visitor key " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  char buf[64];
  // Mode and bytes come from the same open file, whatever path names by now. The buffer exceeds 32
  // digits and a line end, so a longer text shows as a wrong length.
  ssize_t n = fstat(fd, &st) == 0 ? read(fd, buf, sizeof buf) : -1;
  close(fd);
  if (n < 0) {
    *error = "can't read the visitor key " + path + ": " + strerror(errno);
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    *error = "the visitor key " + path + " may be read by others (chmod 600 it)";
    return false;
  }
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) n--;
  if (n != 32) {
    *error = "the visitor key " + path + " is not 32 hexadecimal digits";
    return false;
  }
  for (int i = 0; i < 16; i++) {
    int hi = hexDigit(buf[2 * i]), lo = hexDigit(buf[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      *error = "the visitor key " + path + " is not 32 hexadecimal digits";
      return false;
    }
    // Bytes are stored as they are parsed, so the key is usable only after load returns true.
    key_[i] = (uint8_t)(hi << 4 | lo);
  }
  return true;
}

uint64_t VisitorKey::hash(std::string_view address, std::string_view agent) const {
  // address NUL agent: no two pairs give the same bytes.
  char buf[512];
  size_t a = std::min(address.size(), (size_t)64);
  // One byte is kept for the NUL: an 11-byte address leaves 500 for the agent, filling the 512
  // exactly.
  size_t g = std::min(agent.size(), sizeof buf - a - 1);
  // (An empty view may have no bytes at all to copy from.)
  if (a) memcpy(buf, address.data(), a);
  buf[a] = '\0';
  if (g) memcpy(buf + a + 1, agent.data(), g);
  return sipHash24(key_, buf, a + 1 + g);
}

std::string VisitorKey::fingerprint() const {
  static const char kLabel[] = "urlstat visitor key fingerprint";
  // The label is hashed without its NUL, while a visitor's input always contains one, so the two
  // inputs never coincide. Changing the label changes the fingerprint of every key.
  uint64_t h = sipHash24(key_, kLabel, sizeof kLabel - 1);
  uint8_t bytes[8];
  for (int i = 0; i < 8; i++) bytes[i] = (uint8_t)(h >> (8 * i));
  return hex(bytes, sizeof bytes);
}

std::string defaultVisitorKeyPath() {
  const char *state = getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is passed over. With HOME unset or empty too, the path starts at the
  // current directory.
  if (state && state[0] == '/') return std::string(state) + "/urlstat/visitor.key";
  const char *home = getenv("HOME");
  return std::string(home && home[0] ? home : ".") + "/.local/state/urlstat/visitor.key";
}

} // namespace panels
