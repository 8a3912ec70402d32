#!/usr/bin/env bash
# A private primary and its streaming standby for the replication tests
# and benchmarks: both in one temporary folder, each on a UNIX socket of
# its own (no TCP), trust for local users, run as an unprivileged user
# (pg_common.sh).  The standby is a pg_basebackup of the primary, and the
# primary's commits wait for it (synchronous_commit = on,
# synchronous_standby_names = 'standby1'): what a client was told is
# committed is on the standby too.
#
#   tests/pg/pg_pair.sh start STATEFILE [--durable]
#   tests/pg/pg_pair.sh kill-primary STATEFILE   SIGKILL, its children too
#   tests/pg/pg_pair.sh promote STATEFILE        the standby takes writes
#   tests/pg/pg_pair.sh stop-standby STATEFILE   a standby that is gone
#   tests/pg/pg_pair.sh start-standby STATEFILE
#   tests/pg/pg_pair.sh stop STATEFILE           both, and the folder
#
# start writes STATEFILE, lines KEY=VALUE:
#   available=1|0, reason=...   as pg_cluster.sh's
#   primary=... standby=...     libpq's connection string of each
#   conninfo=...                both hosts, primary first
# each naming the database urlstat (SQL_ASCII, C locale), made on start.
# Without --durable neither server syncs its files (the tests kill
# processes, never the machine).
set -euo pipefail

cmd=${1:-}
state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start|kill-primary|promote|stop-standby|start-standby|stop STATEFILE" >&2; exit 2; }

. "$(dirname "$0")/pg_common.sh"

value() { sed -n "s/^$1=//p" "$state"; }

pg_ctl_of() { # DATA ARGS...
  local data=$1; shift
  as_owner "$(value bindir)/pg_ctl" -D "$data" "$@"
}

case $cmd in
start)
  durable=
  [ "${3:-}" = --durable ] && durable=1
  mkdir -p "$(dirname "$state")"
  if ! bin=$(bindir); then
    printf 'available=0\nreason=%s\n' "PostgreSQL's server programs (initdb, pg_ctl, pg_basebackup) are not installed" >"$state"
    exit 0
  fi
  dir=$(owned_tempdir)
  user=urlstat
  pport=$(( 20000 + RANDOM % 20000 ))
  sport=$(( pport + 1 ))
  as_owner mkdir "$dir/p" "$dir/s"
  as_owner "$bin/initdb" -D "$dir/primary" -U "$user" --auth=trust -E SQL_ASCII \
    --locale=C --no-instructions --no-sync >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2; exit 1; }
  as_owner tee -a "$dir/primary/postgresql.conf" >/dev/null <<CONF
listen_addresses = ''
unix_socket_directories = '$dir/p'
port = $pport
max_connections = 200
shared_buffers = 32MB
log_min_messages = warning
wal_level = replica
max_wal_senders = 4
wal_keep_size = 64MB
synchronous_commit = on
synchronous_standby_names = 'standby1'
wal_receiver_status_interval = 1s
CONF
  if [ -z "$durable" ]; then
    printf 'fsync = off\nfull_page_writes = off\n' | as_owner tee -a "$dir/primary/postgresql.conf" >/dev/null
  fi
  {
    echo "available=1"
    echo "bindir=$bin"
    echo "dir=$dir"
    echo "user=$user"
    echo "primary=host=$dir/p port=$pport user=$user dbname=urlstat"
    echo "standby=host=$dir/s port=$sport user=$user dbname=urlstat"
    echo "conninfo=host=$dir/p,$dir/s port=$pport,$sport user=$user dbname=urlstat"
  } >"$state"
  # The primary's commits wait for a standby: none is there until it has
  # been made, so the database is made first.
  as_owner sed -i "s/^synchronous_standby_names = 'standby1'/synchronous_standby_names = ''/" "$dir/primary/postgresql.conf"
  pg_ctl_of "$dir/primary" -l "$dir/primary.log" -w -t 60 start >/dev/null || {
    cat "$dir/primary.log" >&2; exit 1; }
  as_owner "$bin/psql" -X -q -h "$dir/p" -p "$pport" -U "$user" -d postgres -c \
    "CREATE DATABASE urlstat TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C'" >/dev/null
  as_owner "$bin/pg_basebackup" -h "$dir/p" -p "$pport" -U "$user" -D "$dir/standby" \
    -c fast -X stream --no-sync >"$dir/basebackup.log" 2>&1 || {
    cat "$dir/basebackup.log" >&2; exit 1; }
  # The standby: its own socket; after a promotion it waits for no
  # standby of its own.
  as_owner tee -a "$dir/standby/postgresql.conf" >/dev/null <<CONF
unix_socket_directories = '$dir/s'
port = $sport
synchronous_standby_names = ''
hot_standby = on
primary_conninfo = 'host=$dir/p port=$pport user=$user application_name=standby1'
CONF
  as_owner touch "$dir/standby/standby.signal"
  as_owner sed -i "s/^synchronous_standby_names = ''$/synchronous_standby_names = 'standby1'/" "$dir/primary/postgresql.conf"
  pg_ctl_of "$dir/primary" reload >/dev/null
  pg_ctl_of "$dir/standby" -l "$dir/standby.log" -w -t 60 start >/dev/null || {
    cat "$dir/standby.log" >&2; exit 1; }
  # Ready once the primary counts the standby as its synchronous one.
  for _ in $(seq 1 100); do
    sync=$(as_owner "$bin/psql" -X -A -t -h "$dir/p" -p "$pport" -U "$user" -d postgres -c \
      "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'")
    [ "$sync" = 1 ] && break
    sleep 0.1
  done
  [ "$sync" = 1 ] || { echo "pg_pair: the standby did not become synchronous" >&2; cat "$dir/standby.log" >&2; exit 1; }
  ;;
kill-primary)
  dir=$(value dir)
  pid=$(head -1 "$dir/primary/postmaster.pid")
  # Its children by /proc (field 4 of stat is the parent; a server
  # process's name holds no blank).
  children=$(for s in /proc/[0-9]*/stat; do
    read -r child _ _ parent _ <"$s" 2>/dev/null && [ "$parent" = "$pid" ] && echo "$child"
  done || true)
  kill -KILL "$pid"
  for c in $children; do kill -KILL "$c" 2>/dev/null || true; done
  ;;
promote)
  pg_ctl_of "$(value dir)/standby" -w -t 60 promote >/dev/null
  ;;
stop-standby)
  pg_ctl_of "$(value dir)/standby" -m fast -w -t 60 stop >/dev/null
  ;;
start-standby)
  dir=$(value dir)
  pg_ctl_of "$dir/standby" -l "$dir/standby.log" -w -t 60 start >/dev/null
  ;;
stop)
  [ -f "$state" ] || exit 0
  dir=$(value dir)
  if [ -n "$dir" ]; then
    for data in "$dir/standby" "$dir/primary"; do
      [ -f "$data/postmaster.pid" ] || continue
      pg_ctl_of "$data" -m immediate -w -t 60 stop >/dev/null 2>&1 || true
    done
    case $dir in */urlstat-pg.*) rm -rf "$dir" ;; esac
  fi
  rm -f "$state"
  ;;
*)
  echo "usage: $0 start|kill-primary|promote|stop-standby|start-standby|stop STATEFILE" >&2; exit 2 ;;
esac
