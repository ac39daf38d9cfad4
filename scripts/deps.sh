#!/usr/bin/env bash
# Installs the Debian packages the build and tests need: as root with apt-get, otherwise it
# prints the line to run. qemu, busybox and xz come only where this kernel cannot open an SCTP
# socket, for the end-to-end test's VM; its kernel is no package installed here but one fetched
# into a cache when the VM first runs (tools/vm/kernel.sh).
set -eu
pkgs="make cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libsctp-dev"
# Before anything is built, so perl (perl-base) asks: AF_INET, SOCK_SEQPACKET, IPPROTO_SCTP (132).
if ! perl -MSocket -e 'socket(my $s, AF_INET, SOCK_SEQPACKET, 132) or exit 1' 2>/dev/null; then
  pkgs="$pkgs qemu-system-x86 busybox-static xz-utils"
fi
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends $missing
else
  echo "Missing packages; run: sudo apt-get install -y$missing" >&2
  exit 1
fi
