// progress.h - the progress bar on standard error and the summary at the
// end of an import.
//
// The bar is drawn only when standard error is a terminal, at most ten
// times a second, on one line that it rewrites: the log's name, a bar and
// percentage (when the size is known), bytes and lines done, lines per
// second and the time left; for a log being followed, the lines, their
// rate and the lag behind the log's end.
#ifndef IMPORTER_PROGRESS_H
#define IMPORTER_PROGRESS_H

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>

namespace imp {

// Monotonic seconds.
double nowSeconds();

class Progress {
 public:
  // enabled: draw at all (the caller checks for a terminal).
  explicit Progress(bool enabled) : enabled_(enabled) {}
  void start(const std::string &name, uint64_t size);
  // Called often; draws when a tenth of a second has passed.
  void update(uint64_t bytesDone, uint64_t lines) {
    if (enabled_ && (++calls_ & 1023) == 0) draw(bytesDone, lines, false);
  }
  // Draws the final state and ends the line.
  void finish(uint64_t bytesDone, uint64_t lines);
  // For a log being followed: draws (at most ten times a second) the
  // lines counted, the lines per second over the last draw, and the lag:
  // the bytes written to the log that are not read yet.
  void follow(uint64_t lines, uint64_t lag);
  bool enabled() const { return enabled_; }

  // The bar's text, for the tests: width columns at most.
  static std::string line(const std::string &name, uint64_t size,
                          uint64_t bytesDone, uint64_t lines, double elapsed,
                          size_t width);
  static std::string followLine(const std::string &name, uint64_t lines, double rate,
                                uint64_t lag, size_t width);

 private:
  void draw(uint64_t bytesDone, uint64_t lines, bool force);
  void drawFollow(uint64_t lines, uint64_t lag, bool force);
  bool enabled_;
  std::string name_;
  uint64_t size_ = 0, calls_ = 0;
  double started_ = 0, lastDraw_ = 0;
  uint64_t lastLines_ = 0;
  bool following_ = false;  // follow() draws the line
  double rate_ = 0;         // lines per second over the last tenth or more
  bool drawn_ = false;
};

struct Summary {
  uint64_t linesRead = 0, counted = 0;
  std::map<std::string, uint64_t> skipped;  // reason -> lines
  int64_t urlsNew = 0, urlsUpdated = 0;
  double elapsed = 0;
  void print(FILE *to) const;
};

} // namespace imp

#endif // IMPORTER_PROGRESS_H
