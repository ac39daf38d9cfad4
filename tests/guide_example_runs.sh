#!/bin/sh
# Runs a guide example whose loop waits for a peer that never comes, for a second: it must still
# be running then, with no error printed, and its output must hold the text given (empty: any).
# Usage: guide_example_runs.sh TEXT PROGRAM [ARG...]
want=$1
shift
# stdbuf preloads its library ahead of a sanitizer's runtime, which that runtime then allows.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
out=$(timeout 1 stdbuf -oL "$@") # line-buffered: its output outlives the kill
rc=$?
printf '%s\n' "$out"
if [ "$rc" -ne 124 ]; then
    echo "guide_example_runs: $* ended (status $rc) before its second was up"
    exit 1
fi
if printf '%s\n' "$out" | grep -q error; then
    echo "guide_example_runs: $* printed an error"
    exit 1
fi
if [ -n "$want" ] && ! printf '%s\n' "$out" | grep -qF "$want"; then
    echo "guide_example_runs: $* never printed \"$want\""
    exit 1
fi
