#!/bin/sh
# Runs every libFuzzer target of a fuzz build over its seed corpus for a
# number of seconds each: fuzz/run.sh BUILD SECONDS JOBS.  New inputs go to
# BUILD/fuzz-scratch/<target>/ and anything found to BUILD/fuzz-findings/,
# never into the tree.  Exits non-zero when a target found a crash, a leak
# or a timeout.
set -u
build=$1
seconds=$2
jobs=$3
here=$(cd "$(dirname "$0")" && pwd)
status=0
for exe in "$build"/bin/fuzz_*; do
  target=${exe##*/fuzz_}
  scratch=$build/fuzz-scratch/$target
  findings=$build/fuzz-findings/$target
  mkdir -p "$scratch" "$findings"
  log=$build/fuzz-$target.log
  echo "== $target: $seconds s on $jobs processes (log $log)"
  "$exe" -fork="$jobs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$scratch" "$here/corpus/$target" >"$log" 2>&1
  rc=$?
  grep -E '^#[0-9]+: ' "$log" | tail -1
  if [ $rc -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
    echo "!! $target: findings in $findings (exit $rc)"
    status=1
  fi
done
exit $status
