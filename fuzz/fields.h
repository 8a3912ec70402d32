// fields.h - what the round-trip fuzz targets share: an input read as a
// few numbers and texts, so that every input makes a well-formed case, and
// a strict UTF-8 check of their own to hold the writers to.
#ifndef FUZZ_FIELDS_H
#define FUZZ_FIELDS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

// Takes numbers from the front of an input and texts, each up to a NUL
// byte, from the rest; an input that runs out gives zeros and empty texts.
class Fields {
 public:
  Fields(const uint8_t *data, size_t size)
      : in_(reinterpret_cast<const char *>(data), size) {}
  // A number from 0 to n - 1 (n at least 1).
  unsigned pick(unsigned n) {
    unsigned v = 0;
    if (!in_.empty()) {
      v = (unsigned char)in_[0];
      in_.remove_prefix(1);
    }
    if (!in_.empty() && n > 256) {
      v = v * 256 + (unsigned char)in_[0];
      in_.remove_prefix(1);
    }
    return v % n;
  }
  // The next text: bytes up to a NUL byte (or the end); never a NUL.
  std::string text() {
    size_t end = in_.find('\0');
    std::string out(in_.substr(0, end));
    in_.remove_prefix(end == std::string_view::npos ? in_.size() : end + 1);
    return out;
  }
  bool done() const { return in_.empty(); }

 private:
  std::string_view in_;
};

// The length of the character of strict UTF-8 (no overlong form, no
// surrogate, at most U+10FFFF) at s[i], or 0 when none begins there.
inline size_t strictUtf8Length(std::string_view s, size_t i) {
  unsigned char c = (unsigned char)s[i];
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
           : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  unsigned char d = (unsigned char)s[i + 1];
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) ||
      (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
    return 0;
  for (size_t k = 1; k < n; k++)
    if (((unsigned char)s[i + k] & 0xC0) != 0x80) return 0;
  return n;
}

inline bool strictUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = strictUtf8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

#endif // FUZZ_FIELDS_H
