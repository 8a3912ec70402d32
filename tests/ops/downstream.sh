#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a small C program
# against it twice: through the CMake package and through pkg-config.
# Each must run and print the library's version.
#   downstream.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 src=$2 version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
libdir=$(find "$tmp/prefix" -name 'libdbclient.so' -printf '%h\n' | head -n 1)
want="dbclient $version, protocol 23"

cmake -S "$src" -B "$tmp/cm" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/cm" >/dev/null
got=$(LD_LIBRARY_PATH=$libdir "$tmp/cm/downstream")
[ "$got" = "$want" ] || { echo "CMake package, shared: '$got', want '$want'"; exit 1; }
got=$("$tmp/cm/downstream_static")
[ "$got" = "$want" ] || { echo "CMake package, static: '$got', want '$want'"; exit 1; }

export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion dbclient)" = "$version" ] ||
  { echo "pkg-config names version $(pkg-config --modversion dbclient)"; exit 1; }
# shellcheck disable=SC2046
cc "$src/main.c" $(pkg-config --cflags --libs dbclient) -o "$tmp/pc"
got=$(LD_LIBRARY_PATH=$libdir "$tmp/pc")
[ "$got" = "$want" ] || { echo "pkg-config: '$got', want '$want'"; exit 1; }
echo "ok: $want"
