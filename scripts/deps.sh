#!/usr/bin/env bash
# Installs the Debian packages the build and tests need (qemu, the kernel and busybox boot the
# end-to-end test's VM where the host kernel has no SCTP): as root with apt-get, otherwise it
# prints the line to run.
set -eu
pkgs="make cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libsctp-dev qemu-system-x86 linux-image-amd64 busybox-static xz-utils"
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
