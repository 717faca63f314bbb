#!/usr/bin/env bash
# Runs one compile or link step of a build in one of this machine's build
# slots, so that builds started side by side (two worktrees, a test build and
# a benchmark build) share one budget of memory: a unity batch of the
# sanitised build takes about 2 GB while it compiles. The slots are lock
# files under $PIMO_BUILD_SLOT_DIR; a step waits until one is free and holds
# it while it runs (the lock goes with the process, however it ends).
# PIMO_BUILD_SLOTS is set by tools/build.sh: one slot per 2 GB of the
# machine's memory, at most the number of cores.
set -u
dir="${PIMO_BUILD_SLOT_DIR:-/tmp/pimo-build-slots}"
source "$(dirname "${BASH_SOURCE[0]}")/build-budget.sh"
slots="$(pimo_slots)"
(( slots < 1 )) && slots=1
mkdir -p "$dir" 2>/dev/null
while :; do
  for (( i = 0; i < slots; i++ )); do
    exec {fd}>>"$dir/slot-$i"
    if flock -n "$fd"; then
      "$@"
      exit $?
    fi
    exec {fd}>&-
  done
  sleep 0.1
done
