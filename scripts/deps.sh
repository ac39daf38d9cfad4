#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, with apt-get: as root, or through sudo
# for any other user; without sudo it prints the lines to run and fails. qemu, busybox and xz
# come only where this kernel cannot open an SCTP socket, for the end-to-end test's VM; its kernel
# is no package installed here but one fetched into a cache when the VM first runs
# (tools/vm/kernel.sh). llvm-14 brings the symbolizer that clang's sanitizers call for the
# fuzzers' reports; pkgconf the pkg-config that the installed library is tested with.
#
#   scripts/deps.sh          installs what is missing
#   scripts/deps.sh --lines  prints the apt-get lines of every package, missing or not
set -eu
base="make cmake ninja-build pkgconf g++ clang libclang-rt-14-dev llvm-14 libgtest-dev libgmock-dev libbenchmark-dev libsctp-dev"
vm="qemu-system-x86 busybox-static xz-utils"
# The one set of options, shown by --lines and used below.
install="apt-get install -y --no-install-recommends"

if [ "${1:-}" = "--lines" ]; then
  echo "apt-get update"
  echo "$install $base"
  echo "$install $vm"
  exit 0
fi

pkgs=$base
# Before anything is built, so perl (perl-base) asks: AF_INET, SOCK_SEQPACKET, IPPROTO_SCTP (132).
if ! perl -MSocket -e 'socket(my $s, AF_INET, SOCK_SEQPACKET, 132) or exit 1' 2>/dev/null; then
  pkgs="$pkgs $vm"
fi
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  as_root=""
elif command -v sudo >/dev/null; then
  as_root=sudo
else
  echo "Missing packages; as root run:" >&2
  echo "  apt-get update && $install$missing" >&2
  exit 1
fi
echo "deps: installing$missing" >&2
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive $install$missing
