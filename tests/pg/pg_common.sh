# What the PostgreSQL fixtures of the tests share (sourced, not run):
# where PostgreSQL's server programs are, and running a command as the
# clusters' owner (initdb refuses root: as root the servers run as
# `nobody`, which owns their folders).

# The folder of initdb, pg_ctl, pg_basebackup; fails without one.
bindir() {
  local d
  if command -v pg_config >/dev/null 2>&1; then
    d=$(pg_config --bindir 2>/dev/null || true)
    [ -x "$d/initdb" ] && { echo "$d"; return; }
  fi
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [ -x "$d/initdb" ] && { echo "$d"; return; }
  done
  return 1
}

# Runs a command as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

# A fresh folder for a cluster, that its owner may write.
owned_tempdir() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/urlstat-pg.XXXXXX")
  chmod 755 "$dir"
  [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir"
  echo "$dir"
}
