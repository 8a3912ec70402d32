#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests and benchmarks: its data and
# its UNIX socket in a temporary folder, no TCP, trust for local users, run
# as an unprivileged user (initdb refuses root: as root it runs the
# server as `nobody`, which owns the folder).
#
#   tests/pg/pg_cluster.sh start STATEFILE [--durable]
#   tests/pg/pg_cluster.sh stop STATEFILE
#
# start writes STATEFILE, lines KEY=VALUE that the tests read:
#   available=1|0       0 when PostgreSQL's server programs are missing
#   reason=...          why, when available=0
#   dir=... socket=... port=... user=...
#   conninfo=...        libpq's connection string of the maintenance database
# Without --durable the cluster skips fsync (the tests kill urlstatd, never
# PostgreSQL); the benchmarks start it with --durable.
# stop ends the server of STATEFILE (when it runs) and removes its folder.
set -euo pipefail

cmd=${1:-}
state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start|stop STATEFILE [--durable]" >&2; exit 2; }

. "$(dirname "$0")/pg_common.sh"

case $cmd in
start)
  durable=
  [ "${3:-}" = --durable ] && durable=1
  mkdir -p "$(dirname "$state")"
  if ! bin=$(bindir); then
    printf 'available=0\nreason=%s\n' "PostgreSQL's server programs (initdb, pg_ctl) are not installed" >"$state"
    echo "pg_cluster: PostgreSQL is not installed; its test variants will be skipped"
    exit 0
  fi
  dir=$(owned_tempdir)
  user=urlstat
  port=$(( 20000 + RANDOM % 20000 ))
  as_owner "$bin/initdb" -D "$dir/data" -U "$user" --auth=trust -E SQL_ASCII \
    --locale=C --no-instructions >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2; exit 1; }
  cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
port = $port
max_connections = 500
shared_buffers = 64MB
max_locks_per_transaction = 256
log_min_messages = warning
CONF
  if [ -z "$durable" ]; then
    printf 'fsync = off\nfull_page_writes = off\n' >>"$dir/data/postgresql.conf"
  fi
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null || {
    cat "$dir/server.log" >&2; exit 1; }
  {
    echo "available=1"
    echo "bindir=$bin"
    echo "dir=$dir"
    echo "socket=$dir"
    echo "port=$port"
    echo "user=$user"
    echo "conninfo=host=$dir port=$port user=$user dbname=postgres"
  } >"$state"
  echo "pg_cluster: PostgreSQL running in $dir (port $port, UNIX socket only)"
  ;;
stop)
  [ -f "$state" ] || exit 0
  dir=$(sed -n 's/^dir=//p' "$state")
  bin=$(sed -n 's/^bindir=//p' "$state")
  if [ -n "$dir" ] && [ -d "$dir/data" ]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
      as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  [ -n "$dir" ] && case $dir in */urlstat-pg.*) rm -rf "$dir" ;; esac
  rm -f "$state"
  ;;
*)
  echo "usage: $0 start|stop STATEFILE [--durable]" >&2; exit 2 ;;
esac
