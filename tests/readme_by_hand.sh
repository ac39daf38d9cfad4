#!/usr/bin/env bash
# The README's by-hand install lines are the set-up script's own: the same commands, options and
# packages in the same order, so that a by-hand install and scripts/deps.sh give one machine.
#
#   tests/readme_by_hand.sh README.md scripts/deps.sh
set -euo pipefail
readme=$1 deps=$2
marker='<!-- by hand: scripts/deps.sh --lines -->'
# The indented block after the marker: continuations joined, the sudo prefix and comments gone.
got=$(awk -v m="$marker" '$0 == m { on = 1; next }
    on && /^    / { print; seen = 1; next }
    on && seen { exit }' "$readme" |
  sed -e 's/^    //' | sed -e ':a' -e '/\\$/N' -e 's/\\\n */ /' -e 'ta' |
  grep -v '^sudo=' | sed -e 's/^\$sudo //' -e 's/ *#.*$//' -e 's/  */ /g')
want=$("$deps" --lines)
if [ -z "$got" ]; then
  echo "no indented block after '$marker' in $readme" >&2
  exit 1
fi
if [ "$got" != "$want" ]; then
  echo "the README's by-hand lines (+) differ from $deps --lines (-):" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
echo "$want"
