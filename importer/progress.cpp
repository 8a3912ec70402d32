// progress.cpp - see progress.h.
#include "progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace imp {

// Keeps one status line on stderr up to date during an import and prints the closing summary.
// start() must come first, since it sets the name, size and clock that draw() and follow() rely
// on; finish() forces a last drawing and ends the line. line() and followLine() compose the text
// from their arguments alone, while the drawing methods add the stored state and the terminal's
// width. Times are taken from the monotonic clock, so setting the system's time does not disturb
// rates or estimates.
double nowSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

namespace {

std::string bytesText(uint64_t n) {
  char buf[32];
  // Each unit is kept well past its start so that small changes stay visible: 9999 gives "9999 B",
  // 10000 gives "9.8 KiB".
  if (n < 10000)
    snprintf(buf, sizeof buf, "%llu B", (unsigned long long)n);
  else if (n < (10u << 20))
    snprintf(buf, sizeof buf, "%.1f KiB", (double)n / 1024);
  else if (n < (10ull << 30))
    snprintf(buf, sizeof buf, "%.1f MiB", (double)n / 1048576);
  else
    snprintf(buf, sizeof buf, "%.1f GiB", (double)n / 1073741824);
  return buf;
}

std::string durationText(double s) {
  // Rounded to whole seconds before it is split, so 59.6 gives "1:00" and not "0:60"; 3725 gives
  // "1:02:05".
  long t = (long)(s + 0.5);
  char buf[32];
  if (t >= 3600)
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
  else
    snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
  return buf;
}

size_t terminalWidth() {
  struct winsize ws;
  // The call fails when stderr is no terminal; 80 columns are then assumed, as they are for a
  // width of 20 or less.
  if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
  return 80;
}

// name, then text, in width columns: the name takes what room is left,
// cut from the left.
std::string withName(const std::string &name, const std::string &text, size_t width) {
  // Room for the two spaces and one spare column; the test keeps the unsigned subtraction from
  // wrapping. With width 79 and a text of 60, room is 16, so a longer name is shown as "..." and
  // its last 13 characters.
  size_t room = width > text.size() + 3 ? width - text.size() - 3 : 0;
  std::string shown = name;
  if (shown.size() > room)
    shown = room > 3 ? "..." + shown.substr(shown.size() - (room - 3)) : "";
  std::string out = shown.empty() ? text : shown + "  " + text;
  // A line that wrapped could not be redrawn, as "\r" returns only to the start of the last row.
  if (out.size() > width) out.resize(width);
  return out;
}

} // namespace

std::string Progress::line(const std::string &name, uint64_t size,
                           uint64_t done, uint64_t lines, double elapsed,
                           size_t width) {
  double rate = elapsed > 0 ? (double)lines / elapsed : 0;
  char tail[160];
  std::string bar;
  if (size > 0) {
    // Without this, a done past the size would make both the empty cells and size - done go below
    // zero.
    if (done > size) done = size;
    double frac = (double)done / (double)size;
    const int cells = 20;
    // Rounds down, so the bar is full only at the very end: 50 of 200 gives 5 cells and 25%.
    int full = (int)(frac * cells);
    bar = "[" + std::string((size_t)full, '#') +
          std::string((size_t)(cells - full), '.') + "] ";
    char pct[16];
    snprintf(pct, sizeof pct, "%3d%% ", (int)(frac * 100));
    bar += pct;
    std::string left = "--:--";
    // Assumes the pace so far goes on: 50 of 200 bytes in 10 seconds leaves 10 * 150 / 50 = 30
    // seconds. The first half second is too short to judge by.
    if (done > 0 && elapsed > 0.5)
      left = durationText(elapsed * (double)(size - done) / (double)done);
    snprintf(tail, sizeof tail, "%s/%s  %llu lines  %.0f lines/s  %s left",
             bytesText(done).c_str(), bytesText(size).c_str(),
             (unsigned long long)lines, rate, left.c_str());
  } else {
    snprintf(tail, sizeof tail, "%s  %llu lines  %.0f lines/s",
             bytesText(done).c_str(), (unsigned long long)lines, rate);
  }
  return withName(name, bar + tail, width);
}

std::string Progress::followLine(const std::string &name, uint64_t lines, double rate,
                                 uint64_t lag, size_t width) {
  char tail[160];
  snprintf(tail, sizeof tail, "following  %llu lines  %.0f lines/s  lag %s",
           (unsigned long long)lines, rate, bytesText(lag).c_str());
  return withName(name, tail, width);
}

void Progress::follow(uint64_t lines, uint64_t lag) {
  if (!enabled_) return;
  // Tells finish() which kind of line to leave behind.
  following_ = true;
  drawFollow(lines, lag, false);
}

void Progress::drawFollow(uint64_t lines, uint64_t lag, bool force) {
  double now = nowSeconds();
  if (now - lastDraw_ >= 0.1) {
    // The rate covers only the time since the last drawing, unlike the average in line(). A line
    // count that went down gives 0, as the unsigned difference would wrap.
    rate_ = lines >= lastLines_ ? (double)(lines - lastLines_) / (now - lastDraw_) : 0;
    lastDraw_ = now;
    // A forced call within a tenth of a second skips this and shows the previous rate with the new
    // count.
    lastLines_ = lines;
  } else if (!force) {
    return;
  }
  std::string text = followLine(name_, lines, rate_, lag, terminalWidth() - 1);
  // "\033[K" clears what a longer earlier line left behind. The width is one less than the
  // terminal's to keep the cursor off the last column.
  fprintf(stderr, "\r%s\033[K", text.c_str());
  fflush(stderr);
  drawn_ = true;
}

void Progress::start(const std::string &name, uint64_t size) {
  name_ = name;
  size_ = size;
  // lastDraw_ starts at now as well, so an unforced draw() shows nothing in the first tenth of a
  // second.
  started_ = lastDraw_ = nowSeconds();
  lastLines_ = 0;
  drawn_ = false;
  following_ = false;
}

void Progress::draw(uint64_t done, uint64_t lines, bool force) {
  double now = nowSeconds();
  if (!force && now - lastDraw_ < 0.1) return;
  lastDraw_ = now;
  std::string text = line(name_, size_, done, lines, now - started_,
                          terminalWidth() - 1);
  fprintf(stderr, "\r%s\033[K", text.c_str());
  fflush(stderr);
  drawn_ = true;
}

void Progress::finish(uint64_t done, uint64_t lines) {
  if (!enabled_) return;
  if (following_) {
    drawFollow(lines, 0, true);  // the follow's own line, with its count
  } else {
    // Forced, so that the final numbers appear however recently the line was drawn.
    draw(done, lines, true);
  }
  fputc('\n', stderr);
  fflush(stderr);
}

void Summary::print(FILE *to) const {
  uint64_t skippedTotal = 0;
  // Summed from the reasons listed below it, so the total always agrees with them.
  for (const auto &s : skipped) skippedTotal += s.second;
  fprintf(to, "lines read      %12llu\n", (unsigned long long)linesRead);
  fprintf(to, "counted         %12llu\n", (unsigned long long)counted);
  fprintf(to, "skipped         %12llu\n", (unsigned long long)skippedTotal);
  for (const auto &s : skipped)
    fprintf(to, "  %-28s %llu\n", s.first.c_str(), (unsigned long long)s.second);
  fprintf(to, "URLs new        %12lld\n", (long long)urlsNew);
  fprintf(to, "URLs updated    %12lld\n", (long long)urlsUpdated);
  fprintf(to, "elapsed         %12.2f s\n", elapsed);
}

} // namespace imp
