// source.cpp - see source.h.
#include "source.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace imp {

namespace {
// Starting size of the buffer. fill() doubles it only while one unfinished line fills it from the
// front, so with lines cut at kMaxLine it goes 1, 2, 4 MiB and no further.
const size_t kBlock = 1u << 20;
}

// Each byte is mixed in before the multiplication, so passing one call's result as h to the next
// gives the hash of the joined bytes. With len 0, h comes back unchanged.
uint64_t hashBytes(const void *data, size_t len, uint64_t h) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < len; i++) {
    h ^= p[i];
    h *= 1099511628211ULL;
  }
  return h;
}

std::string hexHash(uint64_t h) {
  char buf[20];
  // Padded to 16 digits, so 255 gives 00000000000000ff and equal hashes have equal text.
  snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
  return buf;
}

LineSource::~LineSource() {
  // Closing gz_ also closes the duplicate descriptor it was opened on. Standard input itself is
  // never closed, as ownFd_ stays false for it.
  if (gz_) gzclose_r(static_cast<gzFile>(gz_));
  else if (ownFd_ && fd_ >= 0) close(fd_);
}

bool LineSource::open(const std::string &path, std::string *error) {
  name_ = path;
  if (path == "-") {
    fd_ = 0;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = path + ": " + strerror(errno);
      return false;
    }
    ownFd_ = true;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path + ": is a directory";
    return false;
  }
  regular_ = S_ISREG(st.st_mode);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  fileSize_ = regular_ ? (uint64_t)st.st_size : 0;
  bool gzip = !regular_;  // zlib reads a plain stream as it is
  if (regular_) {
    unsigned char magic[2];
    // pread leaves the file offset at 0, so whichever reader is chosen starts at the first byte. A
    // file shorter than two bytes is read as plain.
    gzip = pread(fd_, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
  }
  if (gzip) {
    // zlib gets its own descriptor to close, which leaves descriptor 0 open when the log is
    // standard input.
    int dupFd = dup(fd_);
    gzFile gz = dupFd >= 0 ? gzdopen(dupFd, "rb") : nullptr;
    if (gz == nullptr) {
      if (dupFd >= 0) close(dupFd);
      *error = path + ": can't read it through zlib";
      return false;
    }
    // zlib accepts a buffer size only before the first read.
    gzbuffer(gz, 256 * 1024);
    if (ownFd_) close(fd_);
    ownFd_ = false;
    fd_ = -1;
    gz_ = gz;
  }
  buf_.resize(kBlock);
  return true;
}

void LineSource::settleHash() const {
  // lastStart_ is an offset into buf_, so this must run before those bytes are moved or
  // overwritten.
  if (!hashPending_) return;
  lastHash_ = hashBytes(buf_.data() + lastStart_, lastTextLength_);
  hashPending_ = false;
}

long LineSource::fill() {
  if (eof_) return 0;
  // The last line is about to move or go: its hash is taken now.
  settleHash();
  // Room is made only when the buffer is full: unread bytes slide to the front, or the buffer
  // grows if they already start there. Both invalidate views handed out earlier.
  if (end_ == buf_.size()) {
    if (begin_ > 0) {
      memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    } else {
      buf_.resize(buf_.size() * 2);
    }
  }
  size_t room = buf_.size() - end_;
  long n;
  if (gz_) {
    gzFile gz = static_cast<gzFile>(gz_);
    n = gzread(gz, buf_.data() + end_, (unsigned)room);
    if (n < 0) {
      int code = 0;
      const char *msg = gzerror(gz, &code);
      error_ = name_ + ": " + (msg ? msg : "read error");
      return -1;
    }
    // zlib also returns 0 for a stream cut short, so the error code must tell a real end from
    // missing data.
    if (n == 0) {
      int code = 0;
      gzerror(gz, &code);
      if (code != Z_OK && code != Z_BUF_ERROR) {
        error_ = name_ + ": compressed data damaged";
        return -1;
      }
      if (code == Z_BUF_ERROR) {
        error_ = name_ + ": compressed data ends early";
        return -1;
      }
    }
  } else {
    do {
      n = read(fd_, buf_.data() + end_, room);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error_ = name_ + ": " + strerror(errno);
      return -1;
    }
    rawRead_ += (uint64_t)n;
  }
  // Stays set until resume(), so further calls return 0 without reading.
  if (n == 0) eof_ = true;
  end_ += (size_t)n;
  return n;
}

uint64_t LineSource::sizeNow() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return (uint64_t)st.st_size;
}

uint64_t LineSource::fileRead() const {
  if (gz_) {
    long off = (long)gzoffset(static_cast<gzFile>(gz_));
    return off > 0 ? (uint64_t)off : 0;
  }
  return rawRead_;
}

LineSource::Status LineSource::peekFirst(std::string_view *line) {
  // begin_ never moves here, so next() later hands out this same line.
  for (;;) {
    const char *nl = static_cast<const char *>(
        memchr(buf_.data() + begin_, '\n', end_ - begin_));
    if (nl) {
      *line = std::string_view(buf_.data() + begin_, (size_t)(nl - buf_.data()) - begin_);
      return Status::Line;
    }
    if (end_ - begin_ >= kMaxLine) {
      *line = std::string_view(buf_.data() + begin_, kMaxLine);
      return Status::Line;
    }
    long n = fill();
    if (n < 0) return Status::Error;
    if (n == 0) {
      if (end_ > begin_ && !(regular_ && !gz_)) {
        *line = std::string_view(buf_.data() + begin_, end_ - begin_);
        return Status::Line;
      }
      return Status::End;
    }
  }
}

bool LineSource::skipTo(uint64_t pos) {
  started_ = true;
  settleHash();
  // The target is already buffered: with consumed_ at 100 and 50 bytes unread, position 120 just
  // moves begin_ on by 20.
  if (pos <= consumed_ + (end_ - begin_)) {
    begin_ += (size_t)(pos - consumed_);
    consumed_ = pos;
    return true;
  }
  if (!gz_ && regular_) {
    // Seeking past the end would succeed, so the size taken at open() is what refuses such a
    // position. error_ stays empty in this case.
    if (pos > fileSize_) return false;
    if (lseek(fd_, (off_t)pos, SEEK_SET) < 0) {
      error_ = name_ + ": " + strerror(errno);
      return false;
    }
    rawRead_ = pos;
    begin_ = end_ = 0;
    consumed_ = pos;
    return true;
  }
  // Whole buffers are dropped until one reaches pos. If each fill brings 1048576 bytes, position
  // 1500000 lies 451424 bytes into the second.
  while (consumed_ + (end_ - begin_) < pos) {
    consumed_ += end_ - begin_;
    begin_ = end_ = 0;
    long n = fill();
    if (n <= 0) return false;
  }
  begin_ += (size_t)(pos - consumed_);
  consumed_ = pos;
  return true;
}

LineSource::Status LineSource::next(std::string_view *line, bool *cut) {
  started_ = true;
  if (cut) *cut = false;
  size_t scanned = 0;  // bytes after begin_ known to hold no newline
  for (;;) {
    // scanned counts from begin_, so it still holds after fill() slides the bytes, and a long line
    // isn't searched again from its start.
    const char *nl = static_cast<const char *>(
        memchr(buf_.data() + begin_ + scanned, '\n', end_ - begin_ - scanned));
    if (nl) {
      size_t len = (size_t)(nl - buf_.data()) - begin_;
      *line = std::string_view(buf_.data() + begin_, len);
      lastStart_ = begin_;
      lastTextLength_ = len;
      hashPending_ = true;
      lastLength_ = len + 1;
      begin_ += len + 1;
      consumed_ += len + 1;
      return Status::Line;
    }
    if (end_ - begin_ >= kMaxLine) {
      // Hand out the start; drop the rest of the line.
      std::string head(buf_.data() + begin_, kMaxLine);
      uint64_t total = 0;
      for (;;) {
        const char *nl2 = static_cast<const char *>(
            memchr(buf_.data() + begin_, '\n', end_ - begin_));
        if (nl2) {
          size_t len = (size_t)(nl2 - buf_.data()) - begin_ + 1;
          total += len;
          begin_ += len;
          break;
        }
        total += end_ - begin_;
        begin_ = end_ = 0;
        long n = fill();
        if (n < 0) return Status::Error;
        if (n == 0) break;
      }
      consumed_ += total;
      cutLine_ = std::move(head);
      *line = cutLine_;
      hashPending_ = false;
      // The hash covers only the kept start, so the full length is mixed in to tell apart long
      // lines that begin alike.
      lastHash_ = hashBytes(line->data(), line->size()) ^ total;
      lastLength_ = total;
      if (cut) *cut = true;
      return Status::Line;
    }
    scanned = end_ - begin_;
    long n = fill();
    if (n < 0) return Status::Error;
    if (n == 0) {
      // For a plain file begin_ stays put, so after resume() the rest of the line joins the part
      // already read.
      if (end_ > begin_ && !(regular_ && !gz_)) {
        size_t len = end_ - begin_;
        *line = std::string_view(buf_.data() + begin_, len);
        hashPending_ = false;
        lastHash_ = hashBytes(line->data(), line->size());
        // No newline was read, so none is counted: a final "abc" adds 3 to the position, where
        // "abc" with its newline adds 4.
        lastLength_ = len;
        begin_ = end_;
        consumed_ += len;
        return Status::Line;
      }
      return Status::End;
    }
  }
}

} // namespace imp
