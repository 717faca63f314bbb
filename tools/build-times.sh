#!/usr/bin/env bash
# Measures the build on this machine, for one or more revisions in one run:
#   - a clean configure and build of everything (core, CLI, tests,
#     benchmarks) with ccache off, at -j2 and at -j$(nproc);
#   - a rebuild after touching core/text.h, and one after touching
#     core/blob_store.cpp (at -j$(nproc));
#   - the wall time of ctest (-j$(nproc)).
# Each revision is checked out afresh (git worktree) in a scratch folder, so
# the figures of "before" and "after" come from the same machine state. The
# one-minute load average is printed beside each figure: the machine may be
# shared.
#   tools/build-times.sh [REV...]        default: main HEAD
#   PIMO_TIMES_STEPS="j2 text blob ctest jn"   the steps to run (default all)
#   PIMO_TIMES_PARALLEL=1                runs the revisions side by side
#   PIMO_TIMES_DIR=DIR                   scratch folder (default /tmp/pimo-build-times)
#   PIMO_TIMES_CMAKE_ARGS="..."          extra configure arguments
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
revs=("$@")
[[ ${#revs[@]} -gt 0 ]] || revs=(main HEAD)
steps=" ${PIMO_TIMES_STEPS:-j2 text blob ctest jn} "
scratch="${PIMO_TIMES_DIR:-/tmp/pimo-build-times}"
jobs="$(nproc)"
mkdir -p "$scratch"
export CCACHE_DISABLE=1

load() { cut -d' ' -f1 /proc/loadavg; }
now() { date +%s.%N; }
report() {  # REV STEP SECONDS LOAD_BEFORE
  printf '%-12s %-28s %8.1f s   load %s -> %s\n' "$1" "$2" "$3" "$4" "$(load)" | tee -a "$scratch/results.txt"
}
timed() {  # REV STEP COMMAND...
  local rev="$1" step="$2"
  shift 2
  local before start
  before="$(load)"
  start="$(now)"
  if ! "$@" >>"$scratch/log.txt" 2>&1; then
    echo "build-times: $rev $step failed (see $scratch/log.txt)" >&2
    report "$rev" "$step (FAILED)" "$(echo "$(now) - $start" | bc)" "$before"
    return 1
  fi
  report "$rev" "$step" "$(echo "$(now) - $start" | bc)" "$before"
}
configure_and_build() {  # SOURCE BUILD JOBS
  rm -rf "$2"
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra_args[@]}" >/dev/null
  cmake --build "$2" -j "$3"
}
extra_args=()
read -r -a extra_args <<<"${PIMO_TIMES_CMAKE_ARGS:-}"

measure() {  # REV
  local rev="$1" commit src label build
  commit="$(git -C "$top" rev-parse --short "$rev")"
  src="$scratch/src-$commit"
  [[ -d "$src" ]] || git -C "$top" worktree add --detach "$src" "$commit" >/dev/null 2>&1
  label="$rev@$commit"
  build="$scratch/build-$commit"
  # The -j2 build is kept for the rebuilds and the test run.
  if [[ "$steps" == *" j2 "* || ! -d "$build" ]]; then
    timed "$label" "clean build -j2" configure_and_build "$src" "$build" 2
  fi
  if [[ "$steps" == *" text "* ]]; then
    touch "$src/core/text.h"
    timed "$label" "rebuild, core/text.h -j$jobs" cmake --build "$build" -j "$jobs"
  fi
  if [[ "$steps" == *" blob "* ]]; then
    touch "$src/core/blob_store.cpp"
    timed "$label" "rebuild, blob_store.cpp -j$jobs" cmake --build "$build" -j "$jobs"
  fi
  if [[ "$steps" == *" ctest "* ]]; then
    timed "$label" "ctest -j$jobs" bash -c "cd '$build' && ctest -j '$jobs' --timeout 600 --output-on-failure" || true
  fi
  if [[ "$steps" == *" jn "* ]]; then
    timed "$label" "clean build -j$jobs" configure_and_build "$src" "$build-jn" "$jobs"
    rm -rf "$build-jn"
  fi
}

echo "build-times: $(date -u +%FT%TZ), $jobs cores, revisions ${revs[*]}, steps${steps% }" | tee -a "$scratch/results.txt"
if [[ "${PIMO_TIMES_PARALLEL:-0}" == 1 ]]; then
  # The revisions side by side: each sees the same machine at the same time.
  pids=()
  for rev in "${revs[@]}"; do
    measure "$rev" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
else
  for rev in "${revs[@]}"; do measure "$rev"; done
fi
echo "build-times: results in $scratch/results.txt"
