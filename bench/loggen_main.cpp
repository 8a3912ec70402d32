// loggen_main.cpp - urlstat-loggen: writes a realistic Combined log and,
// when asked, the exact visit count of every URL in it.
//
//   urlstat-loggen [--lines N] [--urls N] [--days N] [--seed N]
//                  [--truth FILE] [OUT]
//
// The log goes to OUT (standard output without it).  The truth file has
// one line per URL, "visits<TAB>last visit (UTC)<TAB>URL", for an import
// with --site http://www.example.net and the default filters.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "loggen.h"

int main(int argc, char **argv) {
  loggen::Options o;
  const char *out = nullptr, *truth = nullptr;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--lines" && more) o.lines = strtoull(argv[++i], nullptr, 10);
    else if (a == "--urls" && more) o.urls = strtoull(argv[++i], nullptr, 10);
    else if (a == "--days" && more) o.days = atoi(argv[++i]);
    else if (a == "--seed" && more) o.seed = strtoull(argv[++i], nullptr, 10);
    else if (a == "--truth" && more) truth = argv[++i];
    else if (a == "--help") {
      printf("Usage: urlstat-loggen [--lines N] [--urls N] [--days N] [--seed N] "
             "[--truth FILE] [OUT]\n");
      return 0;
    } else if (a[0] != '-' && !out) out = argv[i];
    else {
      fprintf(stderr, "urlstat-loggen: unknown argument '%s'\n", argv[i]);
      return 2;
    }
  }
  if (o.lines == 0 || o.urls == 0 || o.days <= 0) {
    fprintf(stderr, "urlstat-loggen: --lines, --urls and --days must be positive\n");
    return 2;
  }
  FILE *f = out ? fopen(out, "w") : stdout;
  if (!f) {
    fprintf(stderr, "urlstat-loggen: %s: %s\n", out, strerror(errno));
    return 1;
  }
  loggen::LogGenerator gen(o);
  std::string line;
  for (uint64_t n = 0; n < o.lines; n++) {
    gen.next(&line);
    fwrite(line.data(), 1, line.size(), f);
  }
  if (fflush(f) != 0 || (out && fclose(f) != 0)) {
    fprintf(stderr, "urlstat-loggen: write failed\n");
    return 1;
  }
  if (truth) {
    FILE *t = fopen(truth, "w");
    if (!t) {
      fprintf(stderr, "urlstat-loggen: %s: %s\n", truth, strerror(errno));
      return 1;
    }
    for (const auto &[key, u] : gen.truth()) {
      time_t when = (time_t)u.last;
      struct tm tm;
      gmtime_r(&when, &tm);
      char stamp[32];
      strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
      fprintf(t, "%lld\t%s\t%s\n", (long long)u.visits, stamp, u.url.c_str());
    }
    fclose(t);
  }
  return 0;
}
