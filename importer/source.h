// source.h - reading a log line by line: a plain file, a gzip-compressed
// file (read through zlib) or standard input (plain or compressed).
//
// Positions are counted in bytes of the log's text, so after
// decompression for a compressed log.  A plain file is positioned by
// seeking; a compressed log or a pipe by reading and dropping what comes
// before.  A last line without its newline counts as a line only when the
// log can't grow any more (compressed, or standard input that has ended);
// in a plain file it is left for a later run, because the web server may
// still be writing it.
#ifndef IMPORTER_SOURCE_H
#define IMPORTER_SOURCE_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace imp {

// 64-bit FNV-1a of bytes, continued from seed.
uint64_t hashBytes(const void *data, size_t len,
                   uint64_t seed = 1469598103934665603ULL);
std::string hexHash(uint64_t h);

class LineSource {
 public:
  LineSource() = default;
  ~LineSource();
  LineSource(const LineSource &) = delete;
  LineSource &operator=(const LineSource &) = delete;

  // Opens path ("-": standard input).  False with the reason in *error.
  bool open(const std::string &path, std::string *error);

  enum class Status { Line, End, Error };
  // The next line without its newline ('\r' before it is kept).  The view
  // stays valid until the next call.  A line longer than kMaxLine is
  // handed out cut to kMaxLine with *cut set.
  Status next(std::string_view *line, bool *cut = nullptr);
  // The first line of the log, without consuming anything; End when the
  // log has no line yet.  Only before the first next() or skipTo().
  Status peekFirst(std::string_view *line);
  // After End: reads on from where the text ended, for a log that grows
  // (a plain file; the part of a last line read so far is kept).
  void resume() { eof_ = false; }
  // The plain file's size now (0 when it can't be read).
  uint64_t sizeNow() const;
  // Drops everything before position pos.  False when the log ends
  // before it (or on a read error: see error()).
  bool skipTo(uint64_t pos);

  // Position after the last line handed out (its newline included).
  uint64_t position() const { return consumed_; }
  // Length of the last line handed out, newline included.
  uint64_t lastLength() const { return lastLength_; }
  // Hash of the last line handed out (its text without the newline).
  uint64_t lastHash() const {
    settleHash();
    return lastHash_;
  }

  // For progress: bytes of the file read so far and its size (both of
  // the compressed file when compressed; size 0 when unknown).
  uint64_t fileRead() const;
  uint64_t fileSize() const { return fileSize_; }

  bool compressed() const { return gz_ != nullptr; }
  bool regular() const { return regular_; }
  dev_t device() const { return dev_; }
  ino_t inode() const { return ino_; }
  const std::string &name() const { return name_; }
  const std::string &error() const { return error_; }

  static constexpr size_t kMaxLine = 4u << 20;

 private:
  // Reads more bytes into buf_ after end_; 0 at the end, -1 on error.
  long fill();

  std::string name_, error_;
  int fd_ = -1;
  bool ownFd_ = false;
  void *gz_ = nullptr;  // gzFile
  bool regular_ = false, eof_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  uint64_t fileSize_ = 0, rawRead_ = 0;
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0;  // unread bytes are buf_[begin_, end_)
  uint64_t consumed_ = 0;       // log position of buf_[begin_]
  uint64_t lastLength_ = 0;
  // The hash of the last line is taken when asked for, or before the
  // buffer changes: most lines never need one.
  void settleHash() const;
  mutable uint64_t lastHash_ = 0;
  mutable bool hashPending_ = false;
  size_t lastStart_ = 0, lastTextLength_ = 0;
  bool started_ = false;
  std::string cutLine_;  // the start of a line longer than kMaxLine
};

} // namespace imp

#endif // IMPORTER_SOURCE_H
