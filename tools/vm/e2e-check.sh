#!/usr/bin/env bash
# Checks the outputs of an end-to-end run (e2e.sh) for the healthy cycle of the two programs:
# at least one whole cycle and the start of the next. Prints every failed check, then one line
# with the outcome: the DATA each side sent and received, and the ASP states seen at each end or
# what was not seen. Exit 1 if a check failed.
#
#   tools/vm/e2e-check.sh OUTDIR
set -uo pipefail
dir=${1:?usage: $0 OUTDIR}
asp=$dir/asp.out sgp=$dir/sgp.out
failed=0

fail() {
  echo "e2e-check: FAILED: $*"
  failed=$((failed + 1))
}
# Lines equal to $2 (after the trace prefix, if any) in file $1.
count() { sed 's/^\[M3UA@[^]]*\]//' "$1" | grep -cxF -- "$2"; }
at_least() { # file n line
  local c
  c=$(count "$1" "$3")
  [ "$c" -ge "$2" ] || fail "${1##*/}: '$3' $c times, expected at least $2"
}
exactly() { # file n line
  local c
  c=$(count "$1" "$3")
  [ "$c" -eq "$2" ] || fail "${1##*/}: '$3' $c times, expected $2"
}
# The lines of $1 from the first line equal to $2 (or the start when empty) up to, not
# including, the first later line equal to $3.
section() {
  awk -v from="$2" -v upto="$3" '
    { l = $0; sub(/^\[M3UA@[^]]*\]/, "", l) }
    !on && (from == "" || l == from) { on = 1; if (from != "") next }
    on && l == upto { exit }
    on { print }' "$1"
}
# One summary line per printed notification with heading $2: the next $3 lines joined by "|".
blocks() {
  awk -v head="$2" -v n="$3" '
    b > 0 { s = s "|" $0; if (--b == 0) print s; next }
    $0 == head { s = ""; b = n }' "$1"
}

for f in "$asp" "$sgp"; do
  [ -s "$f" ] || { echo "e2e-check: NOT HEALTHY: no output ${f##*/}"; exit 1; }
done

# The test message as the programs print it: 16 octets a line.
msg="09 01 03 0e 19 0b 92 06 00 12 04 99 09 00 00 10 10 0b 12 08 00 12 04 99 09 00 00 20 20 5a
62 58 48 04 86 12 05 72 6b 1a 28 18 06 07 00 11 86 05 01 01 01 a0 0d 60 0b a1 09 06 07 04 00
00 01 00 05 03 6c 34 a1 32 02 01 80 02 01 16 30 2a 80 07 91 99 09 00 00 10 10 83 01 00 85 01
01 86 07 91 99 09 00 00 20 20 87 08 9b ac 03 b9 08 10 ae 7d ab 06 03 02 06 c0 05 00"
dump=$(echo $msg | tr ' ' '\n' | awk '{ printf "0x%s ", $1 } NR % 16 == 0 { printf "|" }')

down="<---- Initiating ASPM procedure to make ASP DOWN ---->"
active="<---- Initiating ASPM procedure to make ASP ACTIVE ---->"

# ---- ASP ----
at_least "$asp" 2 "ASP:0, RSP:10000, AS:ffffffff, STATE:1"
at_least "$asp" 2 "$active"
at_least "$asp" 1 "AS:0, LSP:0, RSP:10000, STATE:2"
at_least "$asp" 2 "ASP:0, RSP:10000, AS:0, STATE:2"
at_least "$asp" 2 "AS:0, LSP:0, RSP:10000, STATE:3"
at_least "$asp" 1 "$down"
at_least "$asp" 1 "ASP:0, RSP:10000, AS:ffffffff, STATE:0"
at_least "$asp" 2 "<---- Initiating ASPM procedure to make ASP INACTIVE ---->"

pairs="0:66051 0:66308 0:66309 1:66051 1:66308 1:66309"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cycle1=$tmp/asp.out-first-cycle after_down=$tmp/asp.out-after-down
section "$asp" "$active" "$down" >"$cycle1"
resumes=$(blocks "$cycle1" "<---- RESUME Notification ---->" 1 | sort | tr '\n' ' ')
want=$(for p in $pairs; do echo "|USER-ID:${p%:*}, NW-APP:28036591, PTCODE:${p#*:}"; done | sort |
  tr '\n' ' ')
[ "$resumes" = "$want" ] || fail "asp.out: first cycle RESUMEs: '$resumes', expected '$want'"
for dpc in 10304 10305; do
  exactly "$cycle1" 10 "<---- Sending Data Message with DPC:$dpc, OPC:10101, SI:3 ---->"
done
transfers=$(blocks "$cycle1" "<---- TRANSFER Notification ---->" 12 | sed 's/^|USER-ID:[0-9]*,/|/')
for label in "OPC:10304, SI:3, NI:2, MP:4, SLS:6" "OPC:10305, SI:3, NI:2, MP:8, SLS:14"; do
  want="| NW-APP:1abcdef, RTCTX:11223344, CRN-ID-4242281112|ROUTE-LABEL -- DPC:10101, $label"
  want="$want|PROTOCOL-DATA-LEN:120|PROTOCOL-DATA|$dump"
  c=$(grep -cxF -- "$want" <<<"$transfers")
  [ "$c" -eq 10 ] || fail "asp.out: first cycle: $c TRANSFERs with $label and the test message"
done
section "$asp" "$down" "$active" >"$after_down"
pauses=$(blocks "$after_down" "<---- PAUSE Notification ---->" 2 | sort | tr '\n' ' ')
want=$(for p in $pairs; do echo "||USER-ID:${p%:*}, NW-APP:28036591, PTCODE:${p#*:}"; done | sort |
  tr '\n' ' ')
[ "$pauses" = "$want" ] || fail "asp.out: PAUSEs after ASP DOWN: '$pauses', expected '$want'"
[ "$(count "$asp" "Initialising M3UA")" -eq 0 ] || fail "asp.out: initialisation traces"
grep -q "ErrorNo:" "$asp" && fail "asp.out: error traces: $(grep -m3 "ErrorNo:" "$asp" | tr '\n' ' ')"

# ASPUP with ASP Identifier 0xabcd first; DATA never on stream 0, all else on 0.
sends=$(awk '
  { l = $0; sub(/^\[M3UA@[^]]*\]/, "", l) }
  l ~ /^Sending Message: / { split(l, f, "streamId:"); stream = f[2] + 0; want = 1; next }
  want && l ~ /^[0-9a-f][0-9a-f] / { print stream, l; want = 0 }' "$asp")
first=$(head -n 1 <<<"$sends")
[ "$first" = "0 01 00 03 01 00 00 00 10 00 11 00 08 00 00 ab cd " ] ||
  fail "asp.out: first send is not ASPUP with ASP Identifier 0xabcd: '$first'"
bad=$(awk '($4 == "01" && $5 == "01") != ($1 != 0)' <<<"$sends" | head -n 3)
[ -z "$bad" ] || fail "asp.out: DATA on stream 0 or another message off stream 0: $bad"
[ "$(awk '$4 == "01" && $5 == "01"' <<<"$sends" | wc -l)" -ge 20 ] || fail "asp.out: DATA sends"

# ---- SGP ----
at_least "$sgp" 1 "Initialising M3UA"
at_least "$sgp" 2 "RASP:0, LSP:10000, AS:ffffffff, STATE:1"
at_least "$sgp" 1 "RAS:0,LSP:10000, STATE:2"
at_least "$sgp" 2 "RASP:0, LSP:10000, AS:0, STATE:2"
at_least "$sgp" 2 "RAS:0,LSP:10000, STATE:3"
at_least "$sgp" 1 "RASP:0, LSP:10000, AS:ffffffff, STATE:0"
at_least "$sgp" 1 "RAS:0,LSP:10000, STATE:4"
cycle1=$tmp/sgp.out-first-cycle
section "$sgp" "" "RASP:0, LSP:10000, AS:ffffffff, STATE:0" >"$cycle1"
audits=$(blocks "$cycle1" "<---- AUDIT Notification ---->" 1 | sort | tr '\n' ' ')
want="|USER-ID:0, NW-APP:28036591, MASK:0, PTCODE:66051 |USER-ID:0, NW-APP:28036591, MASK:0, PTCODE:66308 |USER-ID:0, NW-APP:28036591, MASK:0, PTCODE:66309 "
[ "$audits" = "$want" ] || fail "sgp.out: first cycle AUDITs: '$audits'"
transfers=$(blocks "$cycle1" "<---- TRANSFER Notification ---->" 13 | sed 's/^|USER-ID:[0-9]*,/|/')
for l in "10304:MP:4, SLS:6" "10305:MP:8, SLS:14"; do
  dpc=${l%%:*}
  want="| NW-APP:1abcdef, RTCTX:11223344, CRN-ID-fcdc1298|ROUTE-LABEL -- DPC:$dpc, OPC:10101, SI:3, NI:2, ${l#*:}"
  want="$want|PROTOCOL-DATA-LEN:120|PROTOCOL-DATA|$dump"
  want="$want|<---- Sending Data Message with DPC:10101, OPC:$dpc, SI:3 ---->"
  c=$(grep -cxF -- "$want" <<<"$transfers")
  [ "$c" -eq 10 ] || fail "sgp.out: first cycle: $c TRANSFERs to $dpc answered with the test message"
done
# The only error trace: an ASPUP while the AS is still PENDING, from the second ASPUP on.
errs=$(sed 's/^\[M3UA@[^]]*\]//' "$sgp" | awk '
  pending && $0 == "ErrorNo:10053" { pending = 0; next }
  pending { print "no ErrorNo:10053 after Invalid Event:1,State:4"; pending = 0 }
  $0 == "Invalid Event:1,State:4" { if (!down) print "in the first cycle: " $0; pending = 1 }
  $0 == "RASP:0, LSP:10000, AS:ffffffff, STATE:0" { down = 1 }
  /ErrorNo:/ { print }' | head -n 3)
[ -z "$errs" ] || fail "sgp.out: unexpected error traces: $errs"

# ---- both ----
for f in "$asp" "$sgp"; do
  for line in "ERROR Notification" "NOTIFY Notification" "STATUS Notification" \
    "Error recorded at Line" "ERRNO:" "E_sctp_" "E_bind_Fail" "E_listen_Fail" "E_select_Fail" \
    "Unable to connect" "setevent failed"; do
    grep -q -- "$line" "$f" && fail "${f##*/}: '$line': $(grep -m1 -- "$line" "$f")"
  done
done
for f in "$dir/asp.err" "$dir/sgp.err"; do
  [ -s "$f" ] && fail "${f##*/} not empty: $(head -c 200 "$f")"
done
for p in sgp asp; do
  grep -qx $p "$dir/alive.txt" 2>/dev/null || fail "m3ua_${p}_test was not alive when stopped"
done

# ---- the outcome ----
# DATA messages handed to the send hook ("Sending") or received, by the octets traced with them.
data() { # file Sending|Received
  awk -v what="$2 Message: " '
    { l = $0; sub(/^\[M3UA@[^]]*\]/, "", l) }
    index(l, what) == 1 { want = 1; next }
    want && l ~ /^[0-9a-f][0-9a-f] / { if (l ~ /^01 00 01 01 /) n++; want = 0 }
    END { print n + 0 }' "$1"
}
traffic="m3ua_asp_test sent $(data "$asp" Sending) DATA and received $(data "$asp" Received),"
traffic="$traffic m3ua_sgp_test received $(data "$sgp" Received) and sent $(data "$sgp" Sending)"
# The ASP's states as each end reports them: up, active in AS 0, down, and up for the next cycle.
missing=""
for end in ASP SGP; do
  if [ $end = ASP ]; then f=$asp p="ASP:0, RSP:10000, AS:"; else f=$sgp p="RASP:0, LSP:10000, AS:"; fi
  lack=""
  [ "$(count "$f" "${p}ffffffff, STATE:1")" -ge 1 ] || lack="$lack, up"
  [ "$(count "$f" "${p}0, STATE:2")" -ge 1 ] || lack="$lack, active"
  [ "$(count "$f" "${p}ffffffff, STATE:0")" -ge 1 ] || lack="$lack, down"
  [ "$(count "$f" "${p}ffffffff, STATE:1")" -ge 2 ] || lack="$lack, up again"
  [ -z "$lack" ] || missing="$missing; at the $end: ${lack#, }"
done
if [ $failed -eq 0 ]; then
  echo "e2e-check: the cycle ran: $traffic; ASP up, active and down seen at both ends"
  exit 0
elif [ -n "$missing" ]; then
  echo "e2e-check: NOT HEALTHY: ASP states not seen${missing/;/}; $traffic"
else
  [ $failed -eq 1 ] && checks="1 check" || checks="$failed checks"
  echo "e2e-check: NOT HEALTHY: $checks failed (above); $traffic"
fi
exit 1
