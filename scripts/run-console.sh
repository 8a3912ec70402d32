#!/usr/bin/env bash
# Runs the console on this terminal against the bundled server and the
# sample database.
#
#   scripts/run-console.sh [BUILD_DIR]      (default: build)
#
# Builds urlstatd and urlstat when they are missing, starts urlstatd on a
# private UNIX socket with its data in BUILD_DIR/run (the sample urlDB is
# created on the first run and kept afterwards), writes the client
# configuration file there, runs urlstat with MSQL_CONF_FILE pointing at it
# and stops the server again when the console ends or is interrupted.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac

if [ ! -x "$build/bin/urlstatd" ] || [ ! -x "$build/bin/urlstat" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target urlstatd urlstat
fi

run=$build/run
mkdir -p "$run/db"
conf=$run/msql.conf
pidfile=$run/urlstatd.pid
log=$run/urlstatd.log

# A UNIX socket path holds at most 107 bytes; a deep build tree gets a short
# private folder for the socket instead.
sockdir=$run
if [ ${#run} -gt 90 ]; then
  sockdir=$(mktemp -d "${TMPDIR:-/tmp}/urlstat.XXXXXX")
fi
sock=$sockdir/urlstatd.sock

# Asks the server with pid $1 to stop and gives it up to 5 seconds.
stop_server() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
}

server=
cleanup() {
  trap - EXIT INT TERM HUP
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    stop_server "$server"
    kill -KILL "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  # The server removes its lock beside the socket when it stops cleanly;
  # one that had to be killed leaves it behind.
  rm -f "$sock" "$sock.lock"
  if [ "$sockdir" != "$run" ]; then rmdir "$sockdir" 2>/dev/null || true; fi
}
trap cleanup EXIT
# The console's prompt has no line end; what follows an interrupt starts
# on a line of its own.
trap 'echo; cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP

# A server left behind by an earlier run that was killed outright.
if [ -f "$pidfile" ]; then
  old=$(cat "$pidfile" 2>/dev/null || true)
  if [ -n "$old" ] && kill -0 "$old" 2>/dev/null &&
     tr '\0' ' ' <"/proc/$old/cmdline" 2>/dev/null | grep -q -- "--config $conf"; then
    echo "urlstatd from an earlier run is still running (pid $old); stopping it" >&2
    stop_server "$old"
  fi
  rm -f "$pidfile"
fi
rm -f "$sock"

cat >"$conf" <<CONF
# Client and server settings for the console's own server, written by
# scripts/run-console.sh on every run.
[general]
unix_port = $sock
db_dir = $run/db
pid_file = $pidfile

[system]
local_access = 1
remote_access = 0
query_log = 0
query_log_file = $run/query.log
CONF

"$build/bin/urlstatd" --config "$conf" --init-sample >>"$log" 2>&1 &
server=$!

for _ in $(seq 100); do
  [ -S "$sock" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "urlstatd did not start; its log ($log) ends:" >&2
    tail -n 20 "$log" >&2
    server=
    exit 1
  fi
  sleep 0.1
done
if [ ! -S "$sock" ]; then
  echo "urlstatd did not open $sock within 10 seconds; see $log" >&2
  exit 1
fi

# The client reads msql.conf of its installation directory first and the
# file named by MSQL_CONF_FILE only when that one is missing.
instdir=$(sed -n 's/^DBCLIENT_INST_DIR:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -n "$instdir" ] && [ -r "$instdir/msql.conf" ]; then
  echo "note: $instdir/msql.conf exists and takes precedence over $conf" >&2
fi

status=0
MSQL_CONF_FILE=$conf "$build/bin/urlstat" || status=$?
echo
exit "$status"
