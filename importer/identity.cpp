// identity.cpp - see identity.h.
#include "identity.h"

#include <sys/stat.h>

namespace imp {

namespace {

const unsigned kKeys = 16;

// Where the text of a log stands to a recorded state.
enum class Reach {
  Continues,  // the state's last line ends at its position
  Shorter,    // the text ends before the position
  Differs,    // another line is there
};

// Where src, not read yet, stands to s.
bool reachIn(LineSource *src, const SourceState &s, Reach *reach, std::string *error) {
  std::string_view line;
  if (s.position < s.lastLength) {
    *reach = Reach::Differs;
    return true;
  }
  bool there = src->skipTo(s.position - s.lastLength) &&
               src->next(&line) == LineSource::Status::Line;
  if (!src->error().empty()) {
    *error = src->error();
    return false;
  }
  if (!there || src->position() < s.position)
    *reach = Reach::Shorter;
  else if (src->position() == s.position && hexHash(src->lastHash()) == s.lastHash)
    *reach = Reach::Continues;
  else
    *reach = Reach::Differs;
  return true;
}

bool reachOf(const std::string &path, const SourceState &s, Reach *reach,
             std::string *error) {
  LineSource src;
  return src.open(path, error) && reachIn(&src, s, reach, error);
}

// True when the file recorded for s is still there under its path and
// still holds the recorded text.
bool recordedFileHoldsIt(const SourceState &s) {
  struct stat st;
  if (s.path.empty() || s.path == "-" || stat(s.path.c_str(), &st) != 0) return false;
  if (std::to_string((unsigned long long)st.st_dev) != s.device ||
      std::to_string((unsigned long long)st.st_ino) != s.inode)
    return false;
  Reach reach;
  std::string ignored;
  return reachOf(s.path, s, &reach, &ignored) && reach == Reach::Continues;
}

// True when the logs at a and b hold the same lines as far as a goes, or
// up to upTo bytes of a when that comes first.
bool sameText(const std::string &a, const std::string &b, uint64_t upTo,
              std::string *error) {
  LineSource x, y;
  if (!x.open(a, error) || !y.open(b, error)) return false;
  std::string_view lx, ly;
  while (x.position() < upTo) {
    LineSource::Status sx = x.next(&lx);
    if (sx == LineSource::Status::Error) {
      *error = x.error();
      return false;
    }
    if (sx == LineSource::Status::End) return true;
    std::string kept(lx);
    if (y.next(&ly) != LineSource::Status::Line || ly != kept) return false;
  }
  return true;
}

} // namespace

std::vector<std::string> logKeys(std::string_view first) {
  uint64_t h = hashBytes(first.data(), first.size());
  std::vector<std::string> keys = {hexHash(h ^ (uint64_t)first.size())};
  for (unsigned i = 1; i < kKeys; i++) {
    std::string salt = "log " + std::to_string(i);
    keys.push_back(hexHash(hashBytes(salt.data(), salt.size(), h)));
  }
  return keys;
}

bool identify(const std::string &path, LineSource *src,
              const std::vector<std::string> &keys,
              const std::vector<SourceState> &recorded, Identity *out,
              std::string *error) {
  const std::string dev = std::to_string((unsigned long long)src->device());
  const std::string ino = std::to_string((unsigned long long)src->inode());
  // The first look is through src; the others open the log again.
  const SourceState *looked = nullptr;
  Reach srcReach = Reach::Differs;
  auto reach = [&](const SourceState &s, Reach *r) {
    if (looked == &s) {
      *r = srcReach;
      return true;
    }
    if (looked != nullptr) return reachOf(path, s, r, error);
    looked = &s;
    return reachIn(src, s, &srcReach, error) && (*r = srcReach, true);
  };
  auto decided = [&](Identity::Kind kind, const SourceState &s) {
    *out = Identity();
    out->kind = kind;
    out->state = s;
    out->positioned = looked == &s && kind == Identity::Kind::Continues;
    out->spent = looked != nullptr && !out->positioned;
    return true;
  };
  // Its own file first: that decides without reading any other.
  for (const SourceState &s : recorded) {
    if (s.device != dev || s.inode != ino) continue;
    Reach r;
    if (!reach(s, &r)) return false;
    if (r == Reach::Continues) return decided(Identity::Kind::Continues, s);
  }
  for (const SourceState &s : recorded) {
    Reach r;
    if (!reach(s, &r)) return false;
    bool ownFile = s.device == dev && s.inode == ino;
    if (r == Reach::Differs) {
      if (ownFile) return decided(Identity::Kind::Changed, s);
      continue;  // another log with the same first line
    }
    if (ownFile) continue;  // truncated and written anew: new text
    // A shorter file of another inode under the recorded name took the
    // log's place (rotated, the name made anew): a new log, not a copy.
    if (r == Reach::Shorter && s.path == path) continue;
    // Another file: the recorded log, or another one that began alike.
    if (recordedFileHoldsIt(s)) {
      uint64_t upTo = r == Reach::Continues ? s.position : UINT64_MAX;
      std::string why;
      if (!sameText(path, s.path, upTo, &why)) {
        if (!why.empty()) {
          *error = why;
          return false;
        }
        continue;
      }
    }
    return decided(r == Reach::Continues ? Identity::Kind::Continues
                                             : Identity::Kind::EarlierCopy,
                   s);
  }
  for (const std::string &key : keys) {
    bool taken = false;
    for (const SourceState &s : recorded) taken = taken || s.fingerprint == key;
    if (taken) continue;
    SourceState fresh;
    fresh.fingerprint = key;
    return decided(Identity::Kind::New, fresh);
  }
  *error = "more than " + std::to_string(kKeys) +
           " logs read before begin with the same line as this one";
  return false;
}

} // namespace imp
