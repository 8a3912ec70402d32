#!/usr/bin/env bash
# `make deb`'s packages: built (scripts/make-deb, which fails on any
# lintian error), with what each must hold, then the main one extracted
# into a private folder, never installed on this machine, and its
# programs run there as a service (service_test.sh).
#
#   package_test.sh SOURCE LOGGEN VERSION
set -euo pipefail
source=$(cd "$1" && pwd)
loggen=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

"$source/scripts/make-deb" || fail "make-deb failed"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$source/build-deb/urlstat_${version}_${arch}.deb
dev=$source/build-deb/urlstat-dev_${version}_${arch}.deb
[ -f "$deb" ] && [ -f "$dev" ] || fail "no $deb and $dev"

# Paths each package must hold (a pattern each, matched against dpkg -c).
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
main=$(contents "$deb")
for want in /usr/bin/urlstatd /usr/bin/urlstat /usr/bin/urlsql /usr/bin/urlstat-import \
            /usr/bin/urlstat-report /etc/urlstat/urlstatd.conf /etc/urlstat/msql.conf \
            /etc/urlstat/access /lib/systemd/system/urlstatd.service \
            '/usr/lib/[^/]*/libdbclient\.so\.1$' '/usr/share/man/man1/urlstat-import\.1\.gz' \
            '/usr/share/man/man5/urlstatd\.conf\.5\.gz' '/usr/share/man/man8/urlstatd\.8\.gz' \
            /usr/share/doc/urlstat/copyright /usr/share/doc/urlstat/dialect.md; do
  grep -q -- "^$want" <<<"$main" || fail "urlstat has no $want"
done
devfiles=$(contents "$dev")
for want in /usr/include/dbclient.h /usr/include/msql_protocol.h '/usr/lib/[^/]*/libdbclient\.so$' \
            '/usr/lib/[^/]*/libdbclient\.a$' '/usr/lib/[^/]*/pkgconfig/dbclient\.pc$' \
            '/usr/lib/[^/]*/cmake/dbclient/dbclientConfig\.cmake$'; do
  grep -q -- "^$want" <<<"$devfiles" || fail "urlstat-dev has no $want"
done
grep -q 'libdbclient\.so\.1' <<<"$main" && ! grep -q 'libdbclient\.so$' <<<"$main" ||
  fail "urlstat holds the development link"

control=$(mktemp -d "${TMPDIR:-/tmp}/urlstat-deb.XXXXXX")
trap 'rm -rf "$control"' EXIT
dpkg-deb -e "$deb" "$control/DEBIAN"
diff <(sort "$control/DEBIAN/conffiles") \
     <(printf '%s\n' /etc/urlstat/access /etc/urlstat/msql.conf /etc/urlstat/urlstatd.conf) ||
  fail "the conffiles are not the three files of /etc/urlstat"
grep -q '^libdbclient 1 urlstat' "$control/DEBIAN/shlibs" || fail "no shlibs entry for the soname"
grep -q 'adduser --system' "$control/DEBIAN/postinst" || fail "postinst makes no system user"

# The package's files in a root of their own, run there.
mkdir "$control/root"
dpkg-deb -x "$deb" "$control/root"
soname=$(objdump -p "$control/root"/usr/lib/*/libdbclient.so.1 | awk '/SONAME/ {print $2}')
[ "$soname" = libdbclient.so.1 ] || fail "the library's soname is '$soname'"
"$here/service_test.sh" "$control/root" "$loggen"
