#!/usr/bin/env bash
# make demo: the SGP and ASP test programs against each other over SCTP for SECONDS (natively
# where this host's kernel has SCTP, else in the test VM), both outputs, then the end-to-end
# test's check of them. The last line is the check's outcome; the exit status is 0 only for a
# healthy cycle.
#
#   tools/vm/demo.sh BINDIR OUTDIR SECONDS
set -uo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 BINDIR OUTDIR SECONDS" >&2
  exit 2
fi
bindir=$1 outdir=$2 seconds=$3
here=$(cd "$(dirname "$0")" && pwd)

# The VM boots in about 15 s under TCG.
if "$bindir/sctp_probe" >/dev/null 2>&1; then
  where="natively (this kernel has SCTP)" total=$((seconds + 2))
else
  where="in the test VM (this kernel has no SCTP)" total=$((seconds + 15))
fi
minutes=$(((total + 30) / 60))
[ "$minutes" -le 1 ] && took="about a minute" || took="about $minutes minutes"
echo "demo: m3ua_sgp_test and m3ua_asp_test over SCTP for ${seconds} s, $where; takes $took"

run=$("$here/e2e.sh" "$bindir" "$outdir" "$seconds" 2>&1)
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
