#!/usr/bin/env bash
# The test VM's kernel, from Debian's kernel package file and not from this host: prints the
# directory holding its image (vmlinuz) and the given modules (modules/NAME.ko). That is
# CACHE/PACKAGE_VERSION, PACKAGE being the one linux-image-amd64 depends on: on the first run
# the package is fetched with apt-get download and unpacked with dpkg-deb -x, only those files
# kept; later runs find it again by package and version and fetch nothing. Nothing is installed.
#
#   tools/vm/kernel.sh MODULE...
#
# CACHE is ${XDG_CACHE_HOME:-~/.cache}/m3ua-vm. Without package lists, or when the fetch fails,
# root runs apt-get update and tries again; otherwise the newest kernel in the cache serves.
# Exit status 1, with the reason on standard error, when there is no kernel to be had.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 MODULE..." >&2
  exit 2
fi
cache=${XDG_CACHE_HOME:-${HOME:?HOME is not set}/.cache}/m3ua-vm
mkdir -p "$cache"

complete() { # ENTRY MODULE...: the image and every module there
  local e=$1 m
  shift
  [ -f "$e/vmlinuz" ] || return 1
  for m in "$@"; do [ -f "$e/modules/$m.ko" ] || return 1; done
}
cached() { # the newest complete entry, if any
  local e
  for e in $(ls -d "$cache"/linux-image-*_* 2>/dev/null | sort -V -r); do
    complete "$e" "$@" && { echo "$e"; return 0; }
  done
  return 1
}
field() { apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n "s/^$2: //p" | head -n 1; }
# The versioned package the metapackage depends on now, and its version: the one the dependency
# pins, else the package's own (each apt-cache call takes about a second here).
resolve() {
  local dep
  dep=$(field linux-image-amd64 Depends | sed 's/[,|].*//')
  pkg=${dep%% *}
  ver=$(sed -n 's/^[^ ]* (= \(.*\))$/\1/p' <<<"$dep")
  [ -n "$pkg" ] && { [ -n "$ver" ] || ver=$(field "$pkg" Version); } && [ -n "$ver" ]
}
# The package unpacked (about 400 MB) in a temporary directory; the entry staged in the cache.
tmp="" new=""
trap 'rm -rf "$tmp" "$new"' EXIT
fetch() { # MODULE...: $entry, whole or not at all; 2 when the package lacks a file
  local f m
  rm -rf "$tmp" "$new"
  tmp=$(mktemp -d) && new=$(mktemp -d "$cache/.new.XXXXXX") && mkdir "$new/modules" || return 1
  echo "kernel: fetching $pkg $ver for the test VM into $cache" >&2
  # As root apt-get hands the download to user _apt, who cannot write there.
  (cd "$tmp" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" "$pkg=$ver" >&2) &&
    dpkg-deb -x "$tmp"/*.deb "$tmp/x" || return 1
  f=$(ls "$tmp"/x/boot/vmlinuz-* 2>/dev/null | head -n 1)
  [ -n "$f" ] || { echo "kernel: no boot/vmlinuz-* in $pkg" >&2; return 2; }
  cp "$f" "$new/vmlinuz" || return 1
  for m in "$@"; do
    f=$(find "$tmp/x/lib/modules" \( -name "$m.ko" -o -name "$m.ko.xz" \) | head -n 1)
    [ -n "$f" ] || { echo "kernel: no module $m in $pkg" >&2; return 2; }
    case $f in
      *.xz) xz -dc "$f" >"$new/modules/$m.ko" ;;
      *) cp "$f" "$new/modules/$m.ko" ;;
    esac || return 1
  done
  # An entry in place is incomplete (fewer modules); a concurrent run may put one there first.
  rm -rf "$entry"
  mv -T "$new" "$entry" 2>/dev/null || complete "$entry" "$@"
}

root=no
[ "$(id -u)" = 0 ] && root=yes
updated=no
update() {
  [ $root = yes ] && [ $updated = no ] || return 1
  echo "kernel: apt-get update" >&2
  updated=yes
  DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
}

pkg="" ver="" entry=""
while :; do
  if resolve; then
    entry=$cache/${pkg}_$ver
    if complete "$entry" "$@"; then
      echo "$entry"
      exit 0
    fi
    status=0
    fetch "$@" || status=$?
    if [ $status -eq 0 ]; then
      # Superseded kernels go: only the present one is found again.
      for e in "$cache"/linux-image-*_*; do [ "$e" = "$entry" ] || rm -rf "$e"; done
      echo "$entry"
      exit 0
    fi
    why="$pkg $ver could not be fetched"
    [ $status -eq 2 ] && break
  else
    why="no package lists name linux-image-amd64 (apt-get update, as root, fetches them)"
  fi
  update || break
done
if cached "$@"; then
  echo "kernel: $why; using the newest kernel in the cache" >&2
  exit 0
fi
echo "kernel: $why, and $cache holds no kernel with those modules" >&2
exit 1
