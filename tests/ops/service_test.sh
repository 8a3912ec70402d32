#!/usr/bin/env bash
# The service's steps, as docs/operations.md gives them, on installed
# files in a private folder: the unit's ExecStart (its first start makes
# urlDB with the url schema), an import as the writer of urlDB, a report
# by another program, all through the configuration files installed in
# /etc/urlstat.  Nothing outside the folder is touched.
#
#   service_test.sh ROOT LOGGEN
#
# ROOT holds an installed tree (usr/bin, etc/urlstat, lib/systemd/system
# or usr/local/...: an extracted package or a DESTDIR install); LOGGEN is
# urlstat-loggen, which writes the log.
set -euo pipefail
root=$(cd "$1" && pwd)
loggen=$2

fail() { echo "FAIL: $*" >&2; [ -f "${work:-}/server.log" ] && sed 's/^/  server: /' "$work/server.log" >&2; exit 1; }

unit=$(find "$root" -name urlstatd.service -path '*systemd/system*' | head -n 1)
[ -n "$unit" ] || fail "no urlstatd.service under $root"
etc=$root/etc/urlstat
for f in urlstatd.conf msql.conf access; do
  [ -f "$etc/$f" ] || fail "no /etc/urlstat/$f"
done

# Installed programs look for their configuration in /etc/urlstat alone,
# never under a user's home.
bin=$(dirname "$(find "$root" -name urlstatd -type f -perm -u+x | head -n 1)")
for p in urlstatd urlstat urlsql urlstat-import urlstat-report; do
  [ -x "$bin/$p" ] || fail "$p is not installed in $bin"
  if grep -q '/home/' "$bin/$p"; then fail "$p names a folder under /home"; fi
  grep -q '/etc/urlstat' "$bin/$p" || fail "$p does not look in /etc/urlstat"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/urlstat-service.XXXXXX")
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run" "$work/lib" "$work/log" "$work/etc"
# What the programs keep in their user's home (the visitors' key) stays
# in the folder too.
export HOME=$work/home
mkdir -p "$HOME"

# The system's folders moved into the private one; the service's user
# urlstat is the user running this test.
me=$(id -un)
moved() {
  sed -e "s|/run/urlstatd|$work/run|g" -e "s|/var/lib/urlstatd|$work/lib|g" \
      -e "s|/var/log/urlstatd|$work/log|g" "$1"
}
moved "$etc/urlstatd.conf" >"$work/etc/urlstatd.conf"
moved "$etc/msql.conf" >"$work/etc/msql.conf"
sed -e "s/^write *= *urlstat\$/write = $me/" "$etc/access" >"$work/etc/access"
grep -q "^write = $me\$" "$work/etc/access" || fail "the access file names no writer urlstat"

# The unit's command, with the installed places made the private ones.
start=$(sed -n 's/^ExecStart=//p' "$unit")
[ -n "$start" ] || fail "the unit has no ExecStart"
read -r -a argv <<<"$start"
case ${argv[0]} in */urlstatd) ;; *) fail "ExecStart runs ${argv[0]}" ;; esac
argv[0]=$bin/urlstatd
for i in "${!argv[@]}"; do argv[$i]=${argv[$i]/\/etc\/urlstat\//$work/etc/}; done
[[ " ${argv[*]} " == *" --init-schema "* ]] || fail "the unit's first start makes no schema"

"${argv[@]}" 2>"$work/server.log" &
server=$!
sock=$work/run/urlstatd.sock
for _ in $(seq 100); do
  [ -S "$sock" ] && grep -q ready "$work/server.log" && break
  kill -0 "$server" 2>/dev/null || fail "the server ended"
  sleep 0.1
done
[ -S "$sock" ] || fail "the server did not listen on $sock"

export MSQL_CONF_FILE=$work/etc/msql.conf
tables=$("$bin/urlsql" -d urlDB -e '\d' --csv) || fail "urlsql: $tables"
for t in url url_day url_month site_day import_state import_source; do
  grep -qx "$t" <<<"$tables" || fail "urlDB has no table $t (tables: $tables)"
done

"$loggen" --lines 2000 --days 10 --seed 3 "$work/access.log" >/dev/null
"$bin/urlstat-import" -q --no-progress --site http://www.example.net "$work/access.log" ||
  fail "the import failed"
report=$("$bin/urlstat-report" --top 3 --format csv) || fail "the report failed: $report"
[ "$(wc -l <<<"$report")" -eq 4 ] || fail "the report is not a header and 3 rows: $report"
grep -q 'http://www.example.net/' <<<"$report" || fail "the report misses the site: $report"

# A second start finds urlDB and leaves it as it is.
kill "$server"; wait "$server" 2>/dev/null || true; server=
"${argv[@]}" 2>>"$work/server.log" &
server=$!
for _ in $(seq 100); do
  [ "$(grep -c ready "$work/server.log")" -ge 2 ] && break
  sleep 0.1
done
grep -q 'urlDB exists; left as it is' "$work/server.log" || fail "the second start did not keep urlDB"
again=$("$bin/urlstat-report" --top 3 --format csv) || fail "the report after the restart failed"
[ "$again" = "$report" ] || fail "the counts changed with the restart"
echo "the service's steps: urlDB made at the first start, imported to, reported from, kept"
