#!/usr/bin/env bash
# Runs a shell scenario inside a small Linux VM whose kernel has SCTP, for hosts whose kernel
# has none. Usage:
#
#   tools/vm/vm-run.sh [-t SECONDS] OUTDIR SCENARIO [PROGRAM...]
#
# The VM is Debian's kernel (the package linux-image-amd64 names, unpacked into a cache by
# kernel.sh; nothing is installed) booted by qemu-system-x86_64 under TCG on an initramfs of
# busybox-static, the SCTP modules and the given programs with the libraries ldd names for them.
# Inside, the programs lie in /app and the scenario runs with `sh SCENARIO` in /out; every file
# it leaves in /out comes back, gzip and base64 between console markers, to OUTDIR.
# OUTDIR/console.log keeps the whole console. The exit status is the scenario's, 124 when the VM
# cannot run here (no qemu, no busybox, no kernel to be had), or 125 when the VM gave no result
# marker (qemu's own status proves nothing).
set -euo pipefail

timeout_s=300
if [ "${1:-}" = "-t" ]; then timeout_s=$2; shift 2; fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [-t SECONDS] OUTDIR SCENARIO [PROGRAM...]" >&2
  exit 2
fi
outdir=$1 scenario=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

# The modules init loads, in its order.
modules="crc32c_generic libcrc32c udp_tunnel ip6_udp_tunnel sctp"
busybox=$(command -v busybox || true)
if ! command -v qemu-system-x86_64 >/dev/null || [ -z "$busybox" ]; then
  echo "vm-run: needs qemu-system-x86 and busybox-static" >&2
  exit 124
fi
# shellcheck disable=SC2086
if ! kdir=$("$here/kernel.sh" $modules); then
  echo "vm-run: no kernel for the VM" >&2
  exit 124
fi
vmlinuz=$kdir/vmlinuz

mkdir -p "$outdir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The kernel ELF inside the bzImage (an XZ payload): qemu boots it through its PVH entry,
# which skips the real-mode set-up and the self-decompression (about 3 s under TCG).
kernel=$work/vmlinux
offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1)
tail -c +$((offset + 1)) "$vmlinuz" | xz -dc --single-stream >"$kernel" 2>/dev/null || true
if [ "$(head -c 4 "$kernel" | od -An -c | tr -d ' ')" != "177ELF" ]; then
  echo "vm-run: no kernel ELF found in $vmlinuz" >&2
  exit 1
fi

root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,out,app,modules}
cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
  [ "$applet" = busybox ] || ln -sf busybox "$root/bin/$applet"
done
for m in $modules; do cp "$kdir/modules/$m.ko" "$root/modules/"; done
for p in "$@"; do
  cp "$p" "$root/app/"
  # Dynamic programs: the loader and every library, at the paths the program looks for them.
  for lib in $(ldd "$p" 2>/dev/null | grep -o '/[^ ]*' || true); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
cp "$scenario" "$root/scenario"
cp "$here/init" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initramfs"

console=$outdir/console.log
rm -f "$console"
timeout -k 5 "$timeout_s" qemu-system-x86_64 -accel tcg -m 512M -smp 1 -nodefaults -no-reboot \
  -display none -serial "file:$console" -kernel "$kernel" -initrd "$work/initramfs" \
  -append "console=ttyS0 quiet loglevel=1 panic=-1 rdinit=/init" || true

# Files between "=== FILE name ===" and "=== END name ===" are gzip+base64.
tr -d '\r' <"$console" | awk -v dir="$outdir" '
  /^=== FILE [^ ]+ ===$/ { name = $3; path = dir "/" name ".b64"; printf "" > path; next }
  /^=== END [^ ]+ ===$/ { close(path); name = ""; next }
  name != "" { print >> path }'
for f in "$outdir"/*.b64; do
  [ -e "$f" ] || continue
  base64 -d "$f" | gunzip >"${f%.b64}" || echo "vm-run: ${f%.b64} came back damaged" >&2
  rm -f "$f"
done
result=$(tr -d '\r' <"$console" | sed -n 's/^=== RESULT \([0-9]*\) ===$/\1/p' | tail -n 1)
if [ -z "$result" ]; then
  echo "vm-run: no result marker on the console; see $console" >&2
  exit 125
fi
exit "$result"
