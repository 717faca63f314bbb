#!/usr/bin/env bash
# Installs what is needed, builds the test trees and runs every test.
# Two trees: the core and its test programs with the address and
# undefined-behaviour sanitizers, in $PIMO_BUILD_DIR (default build/): the
# core parses what mail servers, mail, documents and callers send. The
# application, its tests and journeys and the benchmarks in a plain tree,
# $PIMO_PLAIN_BUILD_DIR (default build-plain/ beside it), at the flags of
# the benchmarks' check build (tools/build-bench.sh, PIMO_BENCH_CHECK=1: no
# optimiser, no debug information), which it is. PIMO_SANITIZE=0 builds one
# plain tree of everything in $PIMO_BUILD_DIR instead. Arguments go to
# every ctest run (e.g. -R REGEX).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Every process of this run carries the run's mark in its environment (a
# child inherits it): the check at the end finds whatever a test started
# and left running.
export PIMO_TEST_RUN_MARK="run-$$-$(date +%s%N)"
"$top/tools/install-deps.sh"
build="${PIMO_BUILD_DIR:-$top/build}"
plain="${PIMO_PLAIN_BUILD_DIR:-$build-plain}"
if [[ "${PIMO_SANITIZE:-1}" == 0 || "${PIMO_SANITIZE:-1}" == OFF ]]; then
  PIMO_BUILD_DIR="$build" "$top/tools/build.sh" -DPIMO_BUILD_TESTS=ON -DPIMO_BUILD_CORE_TESTS=ON -DPIMO_SANITIZE=OFF \
    -DPIMO_BUILD_APP=ON
  trees=("$build")
else
  source "$top/tools/trees.sh"
  PIMO_BUILD_DIR="$build" "$top/tools/build.sh" "${pimo_sanitised_tree_args[@]}"
  PIMO_BENCH_CHECK=1 PIMO_BENCH_BUILD_DIR="$plain" "$top/tools/build-bench.sh" "${pimo_plain_tree_args[@]}"
  trees=("$build" "$plain")
fi
# Each test program starts its own peer set (tests/support/peers.h); this
# starts and stops one set first, so a machine that cannot run them fails
# here with the reason, and the log shows how long a set takes.
/usr/bin/python3 "$top/tests/peers/pimo_peers.py" check
# A failing case runs once more before it counts as failed: a timing flake
# under load passes the second time, a real fault fails both times. The
# cases that passed only on their second run are named at the end, so a
# flake stays in sight; the output of every failed first run is kept (the
# tree's tests-first-run.log, and for a journey the folder of its program
# logs and crash output that it names), and its path printed at the end.
# One job a core (at most 16). The sanitised programs, and the journeys'
# program with its web engine under Xvfb, keep a core busy more than they
# wait on their peers: on two cores, 2 jobs ran every test in 35 minutes
# with no retry, while 4 and 8 jobs took 30 and 34 minutes, and two and six
# first runs failed on their time limits (one program ran into ctest's
# timeout) and had to be run again. The trees' tests run one tree after the
# other.
jobs="${PIMO_TEST_JOBS:-$(( $(nproc) < 16 ? $(nproc) : 16 ))}"
status=0
retried=()
first_logs=()
first_failed_logs=()
run_tree() {  # BUILD-FOLDER [CTEST-ARGUMENTS...]
  local tree="$1" tree_status=0
  shift
  local first_log="$tree/tests-first-run.log" first_failed="$tree/tests-first-run-failed.txt"
  local retry_log="$tree/tests-retry.log"
  rm -f "$first_log" "$first_failed" "$retry_log"
  echo "tests of $tree"
  (cd "$tree" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@") 2>&1 | tee "$first_log" || tree_status=$?
  # ctest keeps the names of the cases that failed in its last run.
  local failed_list="$tree/Testing/Temporary/LastTestsFailed.log"
  if [[ $tree_status -ne 0 && -s "$failed_list" ]]; then
    local first_failures still_failing=() regex name f keep
    sed -e 's/^[0-9]*://' "$failed_list" > "$first_failed"
    mapfile -t first_failures < "$first_failed"
    first_failed_logs+=("$first_log")
    tree_status=0
    # Exact names: a regex of the names, anchored and escaped.
    regex="$(printf '%s\n' "${first_failures[@]}" | sed -e 's/[][\\.^$*+?(){}|]/\\&/g' -e 's/^/^/' -e 's/$/$/' |
      paste -sd'|')"
    (cd "$tree" && ctest --output-on-failure --timeout 600 -j "$jobs" -R "$regex") 2>&1 | tee "$retry_log" ||
      tree_status=$?
    [[ -s "$failed_list" && $tree_status -ne 0 ]] && mapfile -t still_failing < <(sed -e 's/^[0-9]*://' "$failed_list")
    for name in "${first_failures[@]}"; do
      keep=1
      for f in "${still_failing[@]+"${still_failing[@]}"}"; do [[ "$f" == "$name" ]] && keep=0; done
      if [[ $keep -eq 1 ]]; then
        retried+=("$name")
        first_logs+=("$first_log")
      fi
    done
  fi
  [[ $tree_status -eq 0 ]] || status=$tree_status
}
for tree in "${trees[@]}"; do run_tree "$tree" "$@"; done
echo
if [[ ${#retried[@]} -eq 0 ]]; then
  echo "passed only on retry: none"
else
  echo "passed only on retry:"
  printf '  %s\n' "${retried[@]}"
  echo "(their first run's output: $(printf '%s\n' "${first_logs[@]}" | sort -u | paste -sd' '))"
fi
if [[ ${#first_failed_logs[@]} -gt 0 ]]; then
  echo "the failed first runs' output: $(printf '%s\n' "${first_failed_logs[@]}" | sort -u | paste -sd' ')"
  # A journey that failed says where it kept its programs' logs and crash
  # output.
  grep -ho "kept in [^ ]*/failed/[^ ]*" "${first_failed_logs[@]}" | sort -u | sed -e 's/^kept in /  /' || true
fi
# Nothing a test started is left running.
/usr/bin/python3 "$top/tools/test_leftovers.py" "$PIMO_TEST_RUN_MARK" || status=1
exit "$status"
