// pg_pair.cpp - see pg_pair.h.
#include "pg_pair.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#ifndef URLSTAT_PG_PAIR_SCRIPT
#error "URLSTAT_PG_PAIR_SCRIPT must name tests/pg/pg_pair.sh"
#endif

namespace testpg {

namespace {

// The script's words go to its log in the folder, shown on failure.
std::string command(const std::string &what, const std::string &state,
                    const std::string &log, const char *option = "") {
  // The option stays outside the quotes so that an empty one adds no argument; >> lets every step
  // append to one log.
  return std::string("'") + URLSTAT_PG_PAIR_SCRIPT + "' " + what + " '" + state + "' " +
         option + " >>'" + log + "' 2>&1";
}

std::string fileText(const std::string &path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

} // namespace

Pair::Pair(bool durable) {
  char templ[] = "/tmp/urlstat-pair-XXXXXX";
  if (!mkdtemp(templ)) {
    why_ = "can't make a folder for the pair's state";
    return;
  }
  dir_ = templ;
  state_ = dir_ + "/pair.state";
  std::string log = dir_ + "/pair.log";
  if (system(command("start", state_, log, durable ? "--durable" : "").c_str()) != 0) {
    why_ = "the primary and standby did not start: " + fileText(log);
    return;
  }
  // A start that exits with 0 can still report the pair unavailable; the reason then comes from
  // the state file.
  if (value("available") != "1") {
    why_ = value("reason");
    return;
  }
  available_ = true;
}

Pair::~Pair() {
  // Empty only when mkdtemp failed; a failed start still gets its stop.
  if (dir_.empty()) return;
  step("stop");
  // Unlinked after the stop, which appends to this log, and before rmdir, which removes only an
  // empty folder.
  unlink((dir_ + "/pair.log").c_str());
  rmdir(dir_.c_str());
}

std::string Pair::value(const std::string &key) const {
  std::ifstream in(state_);
  // Read afresh on each call, first match wins: "primary" compares 8 characters with "primary="
  // and returns what follows, further "=" included.
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return "";
}

bool Pair::step(const char *what) {
  return system(command(what, state_, dir_ + "/pair.log").c_str()) == 0;
}

} // namespace testpg
