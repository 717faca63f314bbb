#!/usr/bin/env bash
# Measures what CI costs, the way it pays for it: the two trees of
# tools/run-tests.sh with ccache off, pinned to a few cores, for one or more
# revisions one after the other.
#   clean   configure and build of the sanitised tree (the core and its
#           tests): wall time, and CPU-minutes (user + sys of every compiler
#           and linker); then the 15 most expensive steps of that build
#           (.ninja_log). A revision from before the two trees builds its one
#           sanitised test tree of everything here.
#   floor   the least a build of this tree must spend: the largest
#           translation unit compiled alone plus the link of the largest
#           test program alone, printed beside the clean build
#   plain   the plain tree as tools/run-tests.sh builds it: the application,
#           its tests and the benchmarks at the benchmarks' check flags
#           (PIMO_BENCH_CHECK=1 tools/build-bench.sh); for a revision from
#           before the two trees, its benchmarks' check build
#   ctest   the tests of each tree (ctest, no retry), once per job count in
#           PIMO_TIMES_TEST_JOBS (the tests mostly wait on their peers); a
#           tree not built yet is built first, untimed
#   fuzz    CI's fuzz step (tools/fuzz.sh: the fuzz targets built in the
#           sanitised tree over its finished core, and a bounded run; a
#           revision from before that builds its own clang tree): with the
#           steps above, the whole of .ci/run
#   ci      the whole of CI as one run: `env CI=true bash .ci/run` on a
#           fresh export, pinned, first with an empty compiler cache of its
#           own, then again on a fresh export with the cache that run left
#           (best alone: the steps after it find that export, not a build)
#   app     the application and its tests alone: a clean build of PimoMac/
#           and tests/app/ (their objects, generated sources and programs)
#           in the plain tree over its finished core, wall time and
#           CPU-minutes; needs no other step (the tree is then built first,
#           ccache allowed, untimed)
#   tests   the same for the core's test programs (tests/pimo_*_tests) in
#           the sanitised tree
#   incr    rebuilds after touching core/text.cpp, one test file, one view
#           of the application, PimoMac/support/Observable.h and core/db.h
#           (PIMO_TIMES_TOUCH="FILE..." for others)
# The one-minute load average is printed beside each figure (before -> after):
# the machine may be shared. Each revision is exported afresh (git archive)
# into the scratch folder, so nothing of a working tree leaks in.
#   tools/build-times.sh [REV...]          default: main HEAD
#   PIMO_TIMES_STEPS="clean floor plain ctest fuzz ci app tests incr"   the steps
#                                          (default all but ci and tests)
#   PIMO_TIMES_CPUS=0,1                    cores to pin to (taskset -c)
#   PIMO_TIMES_JOBS=2                      build jobs
#   PIMO_TIMES_TEST_JOBS="2"               ctest jobs, e.g. "2 4 8"
#   PIMO_TIMES_DIR=DIR                     scratch folder (default /tmp/pimo-build-times)
#   PIMO_TIMES_CMAKE_ARGS="..."            extra configure arguments
#   PIMO_TIMES_KEEP=1                      keeps the build folders
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
revs=("$@")
[[ ${#revs[@]} -gt 0 ]] || revs=(main HEAD)
steps=" ${PIMO_TIMES_STEPS:-clean floor plain ctest fuzz app incr} "
scratch="${PIMO_TIMES_DIR:-/tmp/pimo-build-times}"
cpus="${PIMO_TIMES_CPUS:-0,1}"
jobs="${PIMO_TIMES_JOBS:-2}"
test_jobs="${PIMO_TIMES_TEST_JOBS:-2}"
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)"
results="$scratch/results.txt"
export CCACHE_DISABLE=1
pin=(taskset -c "$cpus")
extra_args=()
read -r -a extra_args <<<"${PIMO_TIMES_CMAKE_ARGS:-}"

load() { cut -d' ' -f1 /proc/loadavg; }
say() { echo "$*" | tee -a "$results"; }
# timed REV STEP COMMAND...: wall seconds and CPU-minutes (user + sys of the
# command and everything it waited for), with the load before and after.
# Leaves the wall seconds in $wall and the CPU-minutes in $cpu.
timed() {
  local rev="$1" step="$2" before out status=0
  shift 2
  before="$(load)"
  out="$scratch/time.txt"
  /usr/bin/time -f '%e %U %S' -o "$out" "$@" >>"$scratch/log.txt" 2>&1 || status=$?
  # The last line: GNU time puts a failed command's status above it.
  read -r wall user sys < <(tail -n1 "$out")
  cpu="$(printf '%.1f' "$(echo "scale=2; ($user + $sys) / 60" | bc)")"
  [[ $status -eq 0 ]] || step="$step (FAILED, see $scratch/log.txt)"
  printf '%-14s %-34s %8.1f s wall %7.1f CPU-min   load %s -> %s\n' \
    "$rev" "$step" "$wall" "$cpu" "$before" "$(load)" | tee -a "$results"
  return "$status"
}
minutes() { printf '%.1f' "$(echo "scale=2; $1 / 60" | bc)"; }

# The most expensive steps of a finished build: the latest record of each
# output in .ninja_log (start and end in milliseconds).
top_steps() {  # BUILD COUNT
  awk -F'\t' '!/^#/ { t[$4] = ($2 - $1) / 1000 } END { for (o in t) printf "%9.1f s  %s\n", t[o], o }' \
    "$1/.ninja_log" | sort -rn | awk -v n="$2" 'NR <= n'
}

measure() {  # REV
  local rev="$1" commit src label build plain
  commit="$(git -C "$top" rev-parse --short "$rev")"
  label="$rev@$commit"
  src="$scratch/src-$commit"
  # Inside the exported tree, so that a step that may use ccache
  # (CCACHE_BASEDIR) shares its objects with other checkouts' builds.
  build="$src/build"
  plain="$src/build-plain"
  if [[ ! -d "$src" ]]; then
    mkdir -p "$src"
    git -C "$top" archive "$commit" | tar -x -C "$src"
  fi
  # The trees of tools/run-tests.sh; a revision from before them has one
  # sanitised test tree of everything and a benchmarks' check build.
  local two_trees=0
  grep -q PIMO_BUILD_CORE_TESTS "$src/CMakeLists.txt" && two_trees=1
  local sanitised_args=(-DPIMO_BUILD_TESTS=ON -DPIMO_SANITIZE=ON)
  [[ $two_trees == 1 ]] && sanitised_args+=(-DPIMO_BUILD_CORE_TESTS=ON -DPIMO_BUILD_APP=OFF)
  # Installing packages is not part of the build.
  "$src/tools/install-deps.sh" >>"$scratch/log.txt" 2>&1 || echo "build-times: install-deps failed (see the log)" >&2
  local clean_wall=0 clean_cpu=0 plain_wall=0 plain_cpu=0 test_wall=0 fuzz_wall=0
  # The steps over a finished build make one when there is none (the app
  # and tests steps build what they need themselves).
  local needs_build=0 step
  for step in floor ctest fuzz incr; do if [[ "$steps" == *" $step "* ]]; then needs_build=1; fi; done
  if [[ "$steps" == *" clean "* || ( $needs_build == 1 && ! -f "$build/build.ninja" ) ]]; then
    rm -rf "$build"
    timed "$label" "sanitised tree -j$jobs on $cpus" "${pin[@]}" bash -c \
      'cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${@:4}" >/dev/null &&
         cmake --build "$2" -j "$3"' _ "$src" "$build" "$jobs" "${sanitised_args[@]}" "${extra_args[@]}"
    clean_wall="$wall" clean_cpu="$cpu"
    say "  the 15 most expensive steps of that build:"
    top_steps "$build" 15 | tee -a "$results"
  fi
  if [[ "$steps" == *" floor "* ]]; then
    # The largest translation unit and the largest test program, each built
    # again alone. In a unity build the largest unit is a batch: its sources
    # are compiled one by one (as many at a time as there are jobs), and the
    # slowest counts.
    local unit program floor_wall
    unit="$(awk -F'\t' '!/^#/ && $4 ~ /\.o$/ { t[$4] = $2 - $1 } END { for (o in t) print t[o], o }' \
      "$build/.ninja_log" | sort -rn | awk 'NR == 1 { print $2 }')"
    if [[ "$unit" == */[Uu]nity/* ]]; then
      python3 - "$build" "$unit" "$src" >"$scratch/floor.sh" <<'PY'
import json, os, re, shlex, sys
build, unit, src = sys.argv[1:4]
# A batch of the build folder: CMake's own (inside CMakeFiles/) or ours.
batches = {build + "/" + unit[:-2], build + "/" + re.sub(r"CMakeFiles/[^/]+\.dir/", "", unit[:-2])}
for entry in json.load(open(build + "/compile_commands.json")):
    if entry["file"] not in batches:
        continue
    batch = entry["file"]
    words = shlex.split(entry["command"])
    words = words[1:] if words[0].endswith("ccache") else words
    for member in re.findall(r'#include "([^"]+)"', open(batch).read()):
        member = os.path.join(src, member)
        command = [member if w == batch else w for w in words]
        command[command.index("-o") + 1] = "/dev/null"
        command = [w for w in command if w != "-MD"]
        for flag in ("-MF", "-MT"):
            if flag in command:
                i = command.index(flag)
                del command[i:i + 2]
        print("cd %s && /usr/bin/time -f '%%e %s' %s" % (shlex.quote(entry["directory"]), member,
                                                       " ".join(shlex.quote(w) for w in command)))
PY
      local before
      before="$(load)"
      "${pin[@]}" xargs -P "$jobs" -d '\n' -I{} bash -c '{}' <"$scratch/floor.sh" 2>"$scratch/floor.txt" >/dev/null
      read -r wall unit < <(grep -E '^[0-9.]+ /' "$scratch/floor.txt" | sort -rn | awk 'NR == 1')
      printf '%-14s %-34s %8.1f s wall   load %s -> %s\n' "$label" "floor: compile $(basename "$unit")" \
        "$wall" "$before" "$(load)" | tee -a "$results"
    else
      rm -f "$build/$unit"
      timed "$label" "floor: compile $(basename "$unit")" "${pin[@]}" ninja -C "$build" "$unit"
    fi
    floor_wall="$wall"
    program="$(cd "$build" && ls -S tests/pimo_*_tests | awk 'NR == 1')"
    rm -f "$build/$program"
    timed "$label" "floor: link $(basename "$program")" "${pin[@]}" ninja -C "$build" "$program"
    floor_wall="$(echo "$floor_wall + $wall" | bc)"
    say "  floor $(minutes "$floor_wall") min beside the clean build's $(minutes "$clean_wall") min"
  fi
  # The plain tree (PIMO_BENCH_CHECK: built to compile the benchmarks, not
  # to run them; the application's tests run there).
  local plain_args=()
  [[ $two_trees == 1 ]] && plain_args=(-DPIMO_BUILD_TESTS=ON -DPIMO_BUILD_CORE_TESTS=OFF)
  if [[ "$steps" == *" plain "* && -x "$src/tools/build-bench.sh" ]]; then
    rm -rf "$plain"
    timed "$label" "plain tree -j$jobs on $cpus" env PIMO_BENCH_BUILD_DIR="$plain" PIMO_JOBS="$jobs" \
      PIMO_BENCH_CHECK=1 "${pin[@]}" "$src/tools/build-bench.sh" "${plain_args[@]}"
    plain_wall="$wall" plain_cpu="$cpu"
    say "  the 15 most expensive steps of that build:"
    top_steps "$plain" 15 | tee -a "$results"
    [[ $two_trees == 1 || "${PIMO_TIMES_KEEP:-0}" == 1 ]] || rm -rf "$plain"
  fi
  if [[ "$steps" == *" ctest "* ]]; then
    if [[ $two_trees == 1 && ! -f "$plain/build.ninja" ]]; then
      PIMO_BENCH_CHECK=1 PIMO_BENCH_BUILD_DIR="$plain" PIMO_JOBS="$jobs" "$src/tools/build-bench.sh" \
        "${plain_args[@]}" >>"$scratch/log.txt" 2>&1
    fi
    /usr/bin/python3 "$src/tests/peers/pimo_peers.py" check >>"$scratch/log.txt" 2>&1 || true
    local n tree trees=("$build") tree_wall
    [[ $two_trees == 1 ]] && trees+=("$plain")
    for n in $test_jobs; do
      tree_wall=0
      for tree in "${trees[@]}"; do
        if ! timed "$label" "$(basename "$tree")'s tests, ctest -j$n on $cpus" "${pin[@]}" \
            ctest --test-dir "$tree" --timeout 600 -j "$n"; then
          say "  $(grep -c . "$tree/Testing/Temporary/LastTestsFailed.log" || true) failed (no retry)"
        fi
        tree_wall="$(echo "$tree_wall + $wall" | bc)"
      done
      [[ "$test_wall" != 0 ]] || test_wall="$tree_wall"
    done
  fi
  if [[ "$steps" == *" fuzz "* && -x "$src/tools/fuzz.sh" ]]; then
    # The fuzz targets build in the sanitised tree; an older fuzz step built
    # a clang tree of its own beside it.
    local fuzz_tree="$build"
    grep -q 'clang++-' "$src/tools/fuzz.sh" && fuzz_tree="$build-fuzz"
    [[ "$fuzz_tree" == "$build" ]] || rm -rf "$fuzz_tree"
    timed "$label" "fuzz build and run (CI's) on $cpus" env PIMO_FUZZ_BUILD_DIR="$fuzz_tree" PIMO_JOBS="$jobs" \
      PIMO_FUZZ_TOTAL_SECONDS="${PIMO_CI_FUZZ_SECONDS:-100}" "${pin[@]}" bash "$src/tools/fuzz.sh" || true
    fuzz_wall="$wall"
    [[ "${PIMO_TIMES_KEEP:-0}" == 1 || "$fuzz_tree" == "$build" ]] || rm -rf "$fuzz_tree"
  fi
  if [[ "$steps" == *" clean "* ]]; then
    say "  CI's steps (.ci/run): sanitised tree $(minutes "$clean_wall") ($clean_cpu CPU-min) + plain tree" \
      "$(minutes "$plain_wall") ($plain_cpu CPU-min) + tests $(minutes "$test_wall") + fuzz $(minutes "$fuzz_wall")" \
      "= $(minutes "$(echo "$clean_wall + $plain_wall + $test_wall + $fuzz_wall" | bc)") min wall"
  fi
  if [[ "$steps" == *" ci "* ]]; then
    # A fresh export each time; the compiler cache of the first run is
    # empty, the second run finds what the first left.
    local cache="$scratch/ccache-ci" pass
    rm -rf "$cache"
    for pass in "cache empty" "cache of the run before"; do
      rm -rf "$src"
      mkdir -p "$src"
      git -C "$top" archive "$commit" | tar -x -C "$src"
      timed "$label" ".ci/run on $cpus, $pass" env -u CCACHE_DISABLE CCACHE_DIR="$cache" CI=true \
        "${pin[@]}" bash "$src/.ci/run" || true
    done
    rm -rf "$cache"
  fi
  # A part of the tree built clean alone over the rest, finished first
  # (ccache allowed, untimed): its targets' objects, generated sources and
  # outputs are removed and built again, ccache off.
  part() {  # NAME TREE TARGET-REGEX EXCLUDED-REGEX PATHS-TO-REMOVE...
    local name="$1" tree="$2" regex="$3" excluded="$4" targets mark
    shift 4
    # Configured each time: an earlier run of this step may have removed
    # what configuring writes.
    if [[ "$tree" == "$plain" ]]; then
      env -u CCACHE_DISABLE PIMO_BENCH_CHECK=1 PIMO_BENCH_BUILD_DIR="$plain" PIMO_JOBS="$jobs" PIMO_BUILD_TARGETS=help \
        "$src/tools/build-bench.sh" "${plain_args[@]}" >>"$scratch/log.txt" 2>&1
    else
      cmake -S "$src" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${sanitised_args[@]}" \
        "${extra_args[@]}" >>"$scratch/log.txt"
    fi
    # Not lupdate, which writes the catalogue.
    mapfile -t targets < <(ninja -C "$tree" -t targets all | sed -n -E "s/^($regex): phony\$/\\1/p" |
      grep -v -E "_(lupdate|autogen.*|other_files)\$|$excluded")
    env -u CCACHE_DISABLE CCACHE_BASEDIR="$src" CCACHE_NOHASHDIR=1 \
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime \
      cmake --build "$tree" -j "$jobs" --target "${targets[@]}" >>"$scratch/log.txt" 2>&1
    # The paths are patterns inside the build folder, expanded there.
    (cd "$tree" && shopt -s nullglob && for path in "$@"; do rm -rf $path; done)
    # The target folders also hold what configuring writes (the precompiled
    # headers' sources): configuring again, untimed, writes them back.
    cmake -S "$src" -B "$tree" >>"$scratch/log.txt"
    mark="$(wc -l <"$tree/.ninja_log")"
    timed "$label" "$name build -j$jobs on $cpus" "${pin[@]}" cmake --build "$tree" -j "$jobs" --target "${targets[@]}"
    say "  the 5 most expensive steps of it:"
    tail -n +"$(( mark + 1 ))" "$tree/.ninja_log" |
      awk -F'\t' '!/^#/ { t[$4] = ($2 - $1) / 1000 } END { for (o in t) printf "%9.1f s  %s\n", t[o], o }' |
      sort -rn | awk 'NR <= 5' | tee -a "$results"
  }
  if [[ "$steps" == *" app "* ]]; then
    local app_tree="$build"
    [[ $two_trees == 1 ]] && app_tree="$plain"
    part app "$app_tree" 'pimo|pimo-inspect|pimo_app[a-z_]*' '^$' 'PimoMac/CMakeFiles/*.dir' 'PimoMac/*_autogen' 'PimoMac/*.a' \
      PimoMac/pimo PimoMac/pimo-inspect 'tests/app/CMakeFiles/*.dir' 'tests/app/*_autogen' 'tests/app/*.a' \
      'tests/app/pimo_app_*_tests'
  fi
  if [[ "$steps" == *" tests "* ]]; then
    part "core's test programs" "$build" 'pimo_[a-z_]*_tests' '^pimo_app_' 'tests/CMakeFiles/pimo_*_tests.dir' 'tests/pimo_*_tests'
  fi
  if [[ "$steps" == *" incr "* ]]; then
    local file test_file
    test_file=tests/text_test.cpp
    # core/db.h last: it rebuilds most of the tree.
    for file in ${PIMO_TIMES_TOUCH:-core/text.cpp "$test_file" PimoMac/views/PimoComponents.cpp \
        PimoMac/support/Observable.h core/db.h}; do
      touch "$src/$file"
      # Both trees where there are two (a file of the application is in the
      # plain one alone; one of the core in both).
      timed "$label" "rebuild after touching $file" "${pin[@]}" bash -c \
        'for tree in "${@:2}"; do [[ ! -f "$tree/build.ninja" ]] || cmake --build "$tree" -j "$1" || exit; done' \
        _ "$jobs" "$build" "$plain"
    done
  fi
  [[ "${PIMO_TIMES_KEEP:-0}" == 1 ]] || rm -rf "$build" "$plain"
}

say "build-times: $(date -u +%FT%TZ), cores $cpus of $(nproc --all), $jobs jobs, revisions ${revs[*]}, steps${steps% }"
for rev in "${revs[@]}"; do measure "$rev"; done
say "build-times: results in $results"
