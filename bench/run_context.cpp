// run_context.cpp - linked into every benchmark: before main, one line on
// standard output with the program, the time (UTC), the machine (CPU
// model and count, kernel) and its load, so that each run's figures say
// where and when they were taken (scripts/bench-tables copies the line
// into docs/ with them).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace {

// The first "model name" of /proc/cpuinfo, or "unknown CPU".
void cpuModel(char *out, size_t size) {
  snprintf(out, size, "unknown CPU");
  FILE *f = fopen("/proc/cpuinfo", "r");
  if (!f) return;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "model name", 10) != 0) continue;
    const char *colon = strchr(line, ':');
    if (!colon) break;
    colon++;
    while (*colon == ' ' || *colon == '\t') colon++;
    snprintf(out, size, "%.*s", (int)strcspn(colon, "\n"), colon);
    break;
  }
  fclose(f);
}

struct RunContext {
  RunContext() {
    char when[32] = "";
    time_t now = time(nullptr);
    struct tm tm;
    if (gmtime_r(&now, &tm)) strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &tm);
    char cpu[256];
    cpuModel(cpu, sizeof cpu);
    struct utsname u;
    const char *kernel = uname(&u) == 0 ? u.release : "?";
    double load[1] = {0};
    if (getloadavg(load, 1) != 1) load[0] = -1;
    printf("# %s: run %s on %s, %ld CPUs, Linux %s, load %.1f\n",
           program_invocation_short_name, when, cpu, sysconf(_SC_NPROCESSORS_ONLN),
           kernel, load[0]);
    fflush(stdout);
  }
} context;

} // namespace
