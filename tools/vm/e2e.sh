#!/usr/bin/env bash
# Runs the SGP and ASP test programs against each other for DURATION seconds and leaves their
# outputs in OUTDIR: natively where this host's kernel has SCTP, else in the test VM.
#
#   tools/vm/e2e.sh BINDIR OUTDIR [DURATION]
#
# BINDIR holds m3ua_sgp_test, m3ua_asp_test and sctp_probe. Exit status: 0 when the run took
# place, 77 when it cannot run here (no SCTP, and no VM packages or no kernel package to fetch
# for the VM), else the runner's failure.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 BINDIR OUTDIR [DURATION]" >&2
  exit 2
fi
bindir=$(cd "$1" && pwd)
mkdir -p "$2"
outdir=$(cd "$2" && pwd)
duration=${3:-70}
here=$(cd "$(dirname "$0")" && pwd)
rm -f "$outdir"/{sgp,asp}.{out,err} "$outdir"/alive.txt

scenario=$outdir/scenario.sh
{ echo "DURATION=$duration"; cat "$here/e2e-scenario.sh"; } >"$scenario"

if "$bindir/sctp_probe" >/dev/null 2>&1; then
  echo "e2e: kernel SCTP on this host; running natively for ${duration}s"
  (cd "$outdir" && PATH="$bindir:$PATH" sh "$scenario")
  exit 0
fi
for need in qemu-system-x86_64 busybox; do
  if ! command -v $need >/dev/null; then
    echo "e2e: SKIPPED: no kernel SCTP here and no $need for the VM (scripts/deps.sh installs it)"
    exit 77
  fi
done
echo "e2e: no kernel SCTP on this host; running in the VM for ${duration}s"
status=0
"$here/vm-run.sh" -t $((duration + 120)) "$outdir" "$scenario" \
  "$bindir/m3ua_sgp_test" "$bindir/m3ua_asp_test" || status=$?
if [ $status -eq 124 ]; then
  echo "e2e: SKIPPED: no kernel SCTP here and no kernel package to fetch for the VM (above)"
  exit 77
fi
exit $status
