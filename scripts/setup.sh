#!/usr/bin/env bash
# Installs the Debian packages that a goal of the build needs and that this
# machine lacks.
#
#   scripts/setup.sh GOAL...        goals: run build monitor import web pg pgtest test asan man deb
#   scripts/setup.sh --list GOAL... prints the goals' packages on one line
#
# Prints one line naming the packages and the goals they are for before it
# installs them (apt-get, through sudo when not run as root), and nothing at
# all when every package is there.  `make run`, `make`, `make test`,
# `make test-asan` and .ci/run call it; URLSTAT_NO_SETUP=1 turns it off for
# a machine whose packages are looked after in another way.
set -euo pipefail

# The packages of each goal.  A word "@goal" takes in that goal's packages.
# To add a package, put it on the line of the goal that needs it (or a new
# goal here and in usage below).
declare -A goal_packages=(
  # urlstat and urlstatd, what `make run` builds
  [run]="cmake make g++ libsqlite3-dev"
  # urlsql, the SQL monitor
  [monitor]="libedit-dev"
  # urlstat-import, which reads compressed logs through zlib, and its
  # panels: uap-core's user-agent expressions, read with yaml-cpp and
  # matched with PCRE2
  [import]="zlib1g-dev libyaml-cpp-dev libpcre2-dev pkg-config uap-core"
  # urlstat-web, the dashboard's HTTP server
  [web]="libmicrohttpd-dev"
  # urlstatd's PostgreSQL engine (backend = postgresql), through libpq
  [pg]="libpq-dev"
  # everything `make` builds
  [build]="@run @monitor @import @web @pg"
  # the man pages: their check, and man to read them
  [man]="groff-base man-db"
  # the server's suites on PostgreSQL: a private cluster of their own
  [pgtest]="@pg postgresql"
  # `make deb`: the Debian packages, built by debhelper and checked by lintian
  [deb]="@build @man debhelper dpkg-dev fakeroot lintian"
  # `make test`: every test and benchmark (chromium opens urlstat-report's
  # page and urlstat-web's, the latter through playwright-core on node;
  # python3 runs the documentation's examples; the package's test builds
  # it)
  [test]="@build @man libgtest-dev libgmock-dev libbenchmark-dev tmux pkg-config chromium nodejs npm @pgtest python3 @deb"
  # `make test-asan`: clang and its sanitizer runtimes (Debian 12's clang is 14)
  [asan]="@test clang libclang-rt-14-dev"
)

# The npm packages of each goal: folders of the repository whose
# package-lock.json `npm ci` installs (into the folder's node_modules), after
# the Debian packages.
declare -A goal_npm=(
  [test]="tests/web"
)

usage() {
  echo "usage: scripts/setup.sh [--list] GOAL...   (goals:" \
       "$(printf '%s\n' "${!goal_packages[@]}" | sort | paste -sd ' '))" >&2
  exit 2
}

# Appends the packages of goal $1 to wanted, following "@goal" words.
wanted=()
collect() {
  local word
  for word in ${goal_packages[$1]}; do
    case $word in
      @*) collect "${word#@}" ;;
      *) wanted+=("$word") ;;
    esac
  done
}

list=
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
[ $# -gt 0 ] || usage
for goal in "$@"; do
  [ -n "${goal_packages[$goal]+set}" ] || { echo "setup: unknown goal '$goal'" >&2; usage; }
done
if [ -n "$list" ]; then
  for goal in "$@"; do collect "$goal"; done
  printf '%s\n' "${wanted[@]}" | awk '!seen[$0]++' | paste -sd ' '
  exit 0
fi
[ "${URLSTAT_NO_SETUP:-}" = 1 ] && exit 0
if ! command -v dpkg-query >/dev/null 2>&1; then
  # Not Debian: the configure step names whatever is missing.
  exit 0
fi

for goal in "$@"; do collect "$goal"; done

# npm ci in each npm folder of the goals whose node_modules is missing or
# older than its lock file; once the Debian packages are there.
npm_install() {
  local root goal dir done=" "
  root=$(cd "$(dirname "$0")/.." && pwd)
  for goal in "$@"; do
    for dir in ${goal_npm[$goal]:-}; do
      case $done in *" $dir "*) continue ;; esac
      done+="$dir "
      local lock=$root/$dir/package-lock.json stamp=$root/$dir/node_modules/.package-lock.json
      if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
        echo "setup: npm ci in $dir (needed for: $*)"
        local log
        log=$(mktemp "${TMPDIR:-/tmp}/urlstat-setup.XXXXXX")
        if ! (cd "$root/$dir" && npm ci --no-audit --no-fund) >"$log" 2>&1; then
          echo "setup: npm ci failed; its output:" >&2
          cat "$log" >&2
          rm -f "$log"
          exit 1
        fi
        rm -f "$log"
      fi
    done
  done
}
# The goals named in goal_npm that these goals take in.
npm_goals=()
collect_npm() {
  local word
  [ -n "${goal_npm[$1]+set}" ] && npm_goals+=("$1")
  for word in ${goal_packages[$1]}; do
    case $word in @*) collect_npm "${word#@}" ;; esac
  done
}
for goal in "$@"; do collect_npm "$goal"; done

installed() {
  # npm is there when its command is: a Node.js package of another origin
  # brings its own, and Debian's npm can't be installed beside it.
  if [ "$1" = npm ] && command -v npm >/dev/null 2>&1; then return 0; fi
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
missing=()
for pkg in "${wanted[@]}"; do
  installed "$pkg" || case " ${missing[*]} " in
    *" $pkg "*) ;;
    *) missing+=("$pkg") ;;
  esac
done
if [ ${#missing[@]} -eq 0 ]; then
  npm_install "${npm_goals[@]}"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: $* needs the Debian packages ${missing[*]}; as root run:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]} with apt-get (needed for: $*)"
log=$(mktemp "${TMPDIR:-/tmp}/urlstat-setup.XXXXXX")
if ! { "${sudo[@]}" apt-get update -qq &&
       "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
         --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  echo "setup: apt-get failed; its output:" >&2
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
npm_install "${npm_goals[@]}"
