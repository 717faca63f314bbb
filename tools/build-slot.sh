#!/usr/bin/env bash
# Runs one compile or link step of a build in one of this machine's build
# slots, so that builds started side by side (two worktrees, a test build and
# a benchmark build) share one budget of memory: a unity batch of the
# sanitised build takes about 2 GB while it compiles. The slots are lock
# files under $PIMO_BUILD_SLOT_DIR; a step holds one while it runs (the lock
# goes with the process, however it ends).
# Steps that wait queue at a gate lock, and only the step at the gate looks
# for a free slot: so a slot that frees goes to the step waiting there, not
# to the next step of the build that had it (which would otherwise take it
# at once, and keep a build started later waiting until the first ends).
# PIMO_BUILD_SLOTS is set by tools/build.sh: one slot per 2 GB of the
# machine's memory beyond 4 GB, at most the number of cores
# (tools/build-budget.sh).
set -u
dir="${PIMO_BUILD_SLOT_DIR:-/tmp/pimo-build-slots}"
source "$(dirname "${BASH_SOURCE[0]}")/build-budget.sh"
slots="$(pimo_slots)"
(( slots < 1 )) && slots=1
mkdir -p "$dir" 2>/dev/null
exec {gate}>>"$dir/gate"
flock "$gate"
while :; do
  for (( i = 0; i < slots; i++ )); do
    exec {fd}>>"$dir/slot-$i"
    if flock -n "$fd"; then
      exec {gate}>&-
      "$@"
      exit $?
    fi
    exec {fd}>&-
  done
  sleep 0.05
done
