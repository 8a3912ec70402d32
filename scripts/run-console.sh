#!/usr/bin/env bash
# Runs the console on this terminal against the bundled server and the
# sample database.
#
#   scripts/run-console.sh [BUILD_DIR]      (default: build)
#
# Builds urlstatd and urlstat when they are missing, starts urlstatd on a
# private UNIX socket with its data in BUILD_DIR/run (the sample urlDB is
# created on the first run and kept afterwards), writes the client
# configuration file there and runs urlstat with MSQL_CONF_FILE pointing at
# it.
#
# Consoles run on the same BUILD_DIR share one server: a run that finds the
# server of another console that is still running uses that server, and the
# server is stopped when the last console using it ends or is interrupted.
# Each console holds a shared lock on BUILD_DIR/run/in-use.lock for as long
# as it runs, so that a run can tell a server in use from one that an
# earlier, killed run left behind; start.lock makes the decisions to start,
# share and stop one at a time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac

if [ ! -x "$build/bin/urlstatd" ] || [ ! -x "$build/bin/urlstat" ]; then
  make -C "$root" --no-print-directory BUILD="$build" programs
fi

run=$build/run
mkdir -p "$run/db"
conf=$run/msql.conf
pidfile=$run/urlstatd.pid
log=$run/urlstatd.log

exec 8>"$run/start.lock" 9>"$run/in-use.lock"

# True when process $1 runs (a zombie has ended).
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  ! grep -qs '^[0-9]* (.*) Z' "/proc/$1/stat"
}

# True when process $1 is the urlstatd of this folder's configuration.
ours() {
  alive "$1" &&
    tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -q -- "--config $conf "
}

# Asks the server with pid $1 to stop and gives it up to 5 seconds.
stop_server() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 50); do
    alive "$1" || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}

server=    # the server this run started, while it is this shell's child
sock=
sockdir=
cleanup() {
  trap - EXIT INT TERM HUP
  flock 8
  # The last console leaving gets the lock to itself.
  if flock -n -x 9; then
    local pid=$server
    if [ -z "$pid" ] && [ -f "$pidfile" ]; then
      pid=$(cat "$pidfile" 2>/dev/null || true)
      if [ -n "$pid" ] && ! ours "$pid"; then pid=; fi
    fi
    if [ -n "$pid" ] && alive "$pid"; then
      stop_server "$pid"
      if [ "$pid" = "$server" ]; then wait "$server" 2>/dev/null || true; fi
    fi
    # The server removes its lock beside the socket when it stops cleanly;
    # one that had to be killed leaves it behind.
    if [ -n "$sock" ]; then rm -f "$sock" "$sock.lock"; fi
    if [ -n "$sockdir" ] && [ "$sockdir" != "$run" ]; then
      rmdir "$sockdir" 2>/dev/null || true
    fi
  elif [ -n "$sock" ]; then
    echo "urlstatd goes on serving the other console" >&2
  fi
}
trap cleanup EXIT
# The console's prompt has no line end; what follows an interrupt starts
# on a line of its own.
trap 'echo; cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP

# Starts urlstatd on a new socket and waits until it listens.  It runs in a
# session of its own, so that Ctrl-C or a hang-up on this terminal reaches
# this script and not the server another console may be using, and without
# the lock descriptors, which belong to the consoles.
start_server() {
  # A UNIX socket path holds at most 107 bytes; a deep build tree gets a
  # short private folder for the socket instead.
  sockdir=$run
  if [ ${#run} -gt 90 ]; then
    sockdir=$(mktemp -d "${TMPDIR:-/tmp}/urlstat.XXXXXX")
  fi
  sock=$sockdir/urlstatd.sock
  rm -f "$sock"

  cat >"$conf" <<CONF
# Client and server settings for the console's own server, written by
# scripts/run-console.sh whenever it starts the server.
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

  setsid "$build/bin/urlstatd" --config "$conf" --init-sample \
    </dev/null >>"$log" 2>&1 8>&- 9>&- &
  server=$!

  for _ in $(seq 100); do
    [ -S "$sock" ] && [ -f "$pidfile" ] && return 0
    if ! alive "$server"; then
      echo "urlstatd did not start; its log ($log) ends:" >&2
      tail -n 20 "$log" >&2
      server=
      exit 1
    fi
    sleep 0.1
  done
  echo "urlstatd did not open $sock within 10 seconds; see $log" >&2
  exit 1
}

flock 8
if flock -n -x 9; then
  # No other console runs: a server still running was left behind by an
  # earlier run that was killed outright.
  if [ -f "$pidfile" ]; then
    old=$(cat "$pidfile" 2>/dev/null || true)
    if [ -n "$old" ] && ours "$old"; then
      echo "urlstatd from an earlier run is still running (pid $old); stopping it" >&2
      stop_server "$old"
    fi
    rm -f "$pidfile"
  fi
  start_server
else
  current=$(cat "$pidfile" 2>/dev/null || true)
  sock=$(sed -n 's/^unix_port = //p' "$conf" 2>/dev/null || true)
  if [ -n "$current" ] && ours "$current" && [ -S "$sock" ]; then
    echo "urlstatd (pid $current) is already serving another console; this" \
         "console uses it too, and the last console to end stops it" >&2
    sockdir=$(dirname "$sock")
  else
    echo "another console runs, but its urlstatd is gone; starting a new one" >&2
    sock=
    start_server
  fi
fi
flock -s 9
flock -u 8

# The client reads msql.conf of its installation directory first and the
# file named by MSQL_CONF_FILE only when that one is missing.
instdir=$(sed -n 's/^DBCLIENT_INST_DIR:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -n "$instdir" ] && [ -r "$instdir/msql.conf" ]; then
  echo "note: $instdir/msql.conf exists and takes precedence over $conf" >&2
fi

status=0
MSQL_CONF_FILE=$conf "$build/bin/urlstat" 8>&- || status=$?
echo
exit "$status"
