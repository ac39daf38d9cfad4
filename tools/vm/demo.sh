#!/usr/bin/env bash
# make demo: builds the programs, runs the SGP and ASP test programs against each other over
# SCTP for SECONDS (natively where this host's kernel has SCTP, else in the test VM), prints both
# outputs, then the end-to-end test's check of them. The first line says where it runs; the last
# is the check's outcome, and the exit status is 0 only for a healthy cycle. The build's output
# is shown only when it fails, so that the first line is the demo's own.
#
#   tools/vm/demo.sh BUILDDIR SECONDS JOBS CONFIGURE...
set -uo pipefail
if [ $# -lt 4 ]; then
  echo "usage: $0 BUILDDIR SECONDS JOBS CONFIGURE..." >&2
  exit 2
fi
build=$1 seconds=$2 jobs=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build"
log=$build/demo-build.log
: >"$log"
quiet() {
  "$@" >>"$log" 2>&1 && return 0
  cat "$log"
  echo "demo: the build failed (log: $log)"
  exit 1
}

quiet "$@"
quiet cmake --build "$build" -j "$jobs" --target sctp_probe
# The VM boots in about 15 s under TCG.
if "$build/apps/sctp_probe" >/dev/null 2>&1; then
  where="natively (this kernel has SCTP)" total=$((seconds + 2))
else
  where="in the test VM (this kernel has no SCTP)" total=$((seconds + 15))
fi
minutes=$(((total + 30) / 60))
[ "$minutes" -le 1 ] && took="about a minute" || took="about $minutes minutes"
echo "demo: m3ua_sgp_test and m3ua_asp_test over SCTP for ${seconds} s, $where; takes $took once built"
quiet cmake --build "$build" -j "$jobs" --target m3ua_sgp_test m3ua_asp_test

outdir=$build/demo
run=$("$here/e2e.sh" "$build/apps" "$outdir" "$seconds" 2>&1)
status=$?
if [ $status -ne 0 ]; then
  echo "$run"
  echo "demo: the programs did not run (status $status)"
  exit 1
fi
for p in sgp asp; do
  echo
  echo "======== m3ua_${p}_test ($outdir/$p.out) ========"
  cat "$outdir/$p.out" "$outdir/$p.err"
done
echo
exec "$here/e2e-check.sh" "$outdir"
