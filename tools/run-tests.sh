#!/usr/bin/env bash
# Installs what is needed, builds the test trees and runs every test.
# Two trees, as CI builds them:
#   $PIMO_BUILD_DIR (default build/): the core and the core's tests, with the
#       address and undefined-behaviour sanitizers (the core parses what
#       servers, mail, documents and callers send);
#   $PIMO_PLAIN_BUILD_DIR (default: that folder's name with -plain): the
#       application, its tests and journeys, and the benchmarks, without the
#       sanitizers and at the benchmarks' check flags (tools/build-bench.sh,
#       PIMO_BENCH_CHECK=1: built to compile, not to be timed).
# PIMO_SANITIZE=0 builds one tree without the sanitizers, $PIMO_BUILD_DIR,
# with every test in it. Arguments go to each ctest run (-R REGEX, ...).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/install-deps.sh"
build="${PIMO_BUILD_DIR:-$top/build}"
trees=("$build")
if [[ "${PIMO_SANITIZE:-1}" == 0 || "${PIMO_SANITIZE:-1}" == OFF ]]; then
  PIMO_BUILD_DIR="$build" "$top/tools/build.sh" -DPIMO_BUILD_TESTS=ON -DPIMO_SANITIZE=OFF -DPIMO_BUILD_APP=ON \
    -DPIMO_TEST_SET=all
else
  plain="${PIMO_PLAIN_BUILD_DIR:-$build-plain}"
  trees+=("$plain")
  PIMO_BUILD_DIR="$build" "$top/tools/build.sh" -DPIMO_BUILD_TESTS=ON -DPIMO_SANITIZE=ON -DPIMO_BUILD_APP=OFF \
    -DPIMO_TEST_SET=core
  PIMO_BENCH_CHECK=1 PIMO_BENCH_BUILD_DIR="$plain" "$top/tools/build-bench.sh" -DPIMO_BUILD_TESTS=ON \
    -DPIMO_TEST_SET=app
fi
# Each test program starts its own peer set (tests/support/peers.h); this
# starts and stops one set first, so a machine that cannot run them fails
# here with the reason, and the log shows how long a set takes.
/usr/bin/python3 "$top/tests/peers/pimo_peers.py" check
# run_tests TREE CTEST-ARGS...: every test of a tree; its status in
# $status.
run_tests() {
  local build="$1"
  shift
  cd "$build"
  echo "tests of $build"
  # A failing case runs once more before it counts as failed: a timing flake
  # under load passes the second time, a real fault fails both times. The
  # cases that passed only on their second run are named at the end, so a
  # flake stays in sight; the first run's output is kept for them.
  # One job a core (at most 16). The sanitised programs, and the journeys'
  # program with its web engine under Xvfb, keep a core busy more than they
  # wait on their peers: on two cores, 2 jobs ran every test in 35 minutes
  # with no retry, while 4 and 8 jobs took 30 and 34 minutes, and two and six
  # first runs failed on their time limits (one program ran into ctest's
  # timeout) and had to be run again.
  jobs="${PIMO_TEST_JOBS:-$(( $(nproc) < 16 ? $(nproc) : 16 ))}"
  first_log="$build/tests-first-run.log"
  first_failed="$build/tests-first-run-failed.txt"
  retry_log="$build/tests-retry.log"
  rm -f "$first_log" "$first_failed" "$retry_log"
  status=0
  ctest --output-on-failure --timeout 600 -j "$jobs" "$@" 2>&1 | tee "$first_log" || status=$?
  # ctest keeps the names of the cases that failed in its last run.
  failed_list="$build/Testing/Temporary/LastTestsFailed.log"
  retried=()
  if [[ $status -ne 0 && -s "$failed_list" ]]; then
    sed -e 's/^[0-9]*://' "$failed_list" > "$first_failed"
    mapfile -t first_failures < "$first_failed"
    status=0
    # Exact names: a regex of the names, anchored and escaped.
    regex="$(printf '%s\n' "${first_failures[@]}" | sed -e 's/[][\\.^$*+?(){}|]/\\&/g' -e 's/^/^/' -e 's/$/$/' | paste -sd'|')"
    ctest --output-on-failure --timeout 600 -j "$jobs" -R "$regex" 2>&1 | tee "$retry_log" || status=$?
    still_failing=()
    [[ -s "$failed_list" && $status -ne 0 ]] && mapfile -t still_failing < <(sed -e 's/^[0-9]*://' "$failed_list")
    for name in "${first_failures[@]}"; do
      keep=1
      for f in "${still_failing[@]+"${still_failing[@]}"}"; do [[ "$f" == "$name" ]] && keep=0; done
      [[ $keep -eq 1 ]] && retried+=("$name")
    done
  fi
  echo
  if [[ ${#retried[@]} -eq 0 ]]; then
    echo "passed only on retry: none"
  else
    echo "passed only on retry:"
    printf '  %s\n' "${retried[@]}"
    echo "(their first run's output: $first_log)"
  fi
}
overall=0
for tree in "${trees[@]}"; do
  run_tests "$tree" "$@"
  [[ $status -eq 0 ]] || overall=$status
done
exit "$overall"
