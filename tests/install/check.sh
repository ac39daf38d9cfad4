#!/usr/bin/env bash
# Installs the built library into a temporary prefix, other than the configured one, and builds
# the given C examples against what was installed: with pkg-config, then as a CMake project.
#
#   tests/install/check.sh BUILDDIR LIBDIR CC PKG_CONFIG GENERATOR EXAMPLE.c...
set -euo pipefail
build=$1 libdir=$2 cc=$3 pkg_config=$4 generator=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "$pkg_config" ] || [ "${pkg_config%NOTFOUND}" != "$pkg_config" ]; then
  echo "install-check: no pkg-config (scripts/deps.sh installs pkgconf)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix"

# Only what pkg-config gives: the source tree's include/ is on no path here.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
flags=$("$pkg_config" --cflags --libs m3ua)
for src in "$@"; do
  name=$(basename "$src" .c)
  (cd "$tmp" && "$cc" -o "pc-$name" "$src" $flags)
  echo "install-check: $name built with pkg-config: $flags"
done

examples=$(IFS=';'; echo "$*")
cmake -S "$here" -B "$tmp/app" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLES="$examples" >"$tmp/app.log" 2>&1 &&
  cmake --build "$tmp/app" >>"$tmp/app.log" 2>&1 || { cat "$tmp/app.log"; exit 1; }
grep -F "m3ua_DIR:PATH=$prefix/" "$tmp/app/CMakeCache.txt" >/dev/null ||
  { echo "install-check: find_package(m3ua) found another m3ua" >&2; exit 1; }
echo "install-check: the examples built as a CMake project with find_package(m3ua)"
