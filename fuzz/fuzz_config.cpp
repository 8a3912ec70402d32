// The configuration reader: the input is a whole configuration file, loaded
// with msqlLoadConfigFile over the settings of the inputs before it, and
// then every setting is looked up (texts with their %I expanded).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "dbclient.h"

namespace {

// Where the lengths read go, so that the reads are not optimised away.
volatile size_t sink;

const char *const kSettings[][2] = {
    {"general", "msql_user"},     {"general", "admin_user"},   {"general", "pid_file"},
    {"general", "inst_dir"},      {"general", "db_dir"},       {"general", "tcp_port"},
    {"general", "unix_port"},     {"system", "msync_timer"},   {"system", "host_lookup"},
    {"system", "read_only"},      {"system", "remote_access"}, {"system", "local_access"},
    {"system", "query_log"},      {"system", "query_log_file"},
    {"system", "query_timeout"}, {"w3-msql", "auth_host"},
    {"w3-msql", "footer"},        {"w3-msql", "force_private"}, {"w3-msql", "force_suffix"},
    {"general", "no_such"},       {"General", "tcp_port"},
};

int fileFd = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // One in-memory file, rewritten for each input.
  if (fileFd < 0) fileFd = memfd_create("fuzz-config", 0);
  if (fileFd < 0) return 0;
  if (ftruncate(fileFd, 0) != 0) return 0;
  if (size && pwrite(fileFd, data, size, 0) != (ssize_t)size) return 0;
  char name[64];
  snprintf(name, sizeof name, "/proc/self/fd/%d", fileFd);
  msqlLoadConfigFile(name);
  size_t total = 0;
  for (const auto &s : kSettings) {
    const char *text = msqlGetCharConf(s[0], s[1]);
    if (text) total += strlen(text);
    total += (size_t)msqlGetIntConf(s[0], s[1]);
  }
  sink = total;
  return 0;
}
