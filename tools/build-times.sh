#!/usr/bin/env bash
# Measures what CI's builds and tests cost, the way CI pays for them: the
# two trees of tools/run-tests.sh with ccache off, pinned to a few cores, for
# one or more revisions one after the other.
#   clean   configure and build of the sanitised tree (the core and its
#           tests): wall time, and CPU-minutes (user + sys of every compiler
#           and linker); then the 15 most expensive steps of that build
#           (.ninja_log)
#   floor   the least a build of this tree must spend: the largest
#           translation unit compiled alone plus the link of the largest
#           test program alone, printed beside the clean build
#   bench   the plain tree as CI makes it: the application, its tests and
#           journeys and the benchmarks, unsanitized, at the benchmarks'
#           check flags (PIMO_BENCH_CHECK=1 tools/build-bench.sh with the
#           application's tests)
#   ctest   tools/run-tests.sh over the finished trees, once per job count in
#           PIMO_TIMES_TEST_JOBS (the tests mostly wait on their peers): each
#           tree's tests, and the 30 slowest entries of each (ctest's own
#           timings)
#   fuzz    CI's fuzz step (tools/fuzz.sh, its own clang build and a bounded
#           run): with the steps above, the parts of .ci/run
#   ci      a whole run of .ci/run on a fresh clone, twice: with an empty
#           compiler cache of its own, then with the cache the first run
#           left (not among the default steps: it repeats all of the above)
#   app     the application and its tests alone: a clean build of PimoMac/
#           and tests/app/ (their objects, generated sources and programs)
#           in the plain tree over a finished core, wall time and
#           CPU-minutes; needs no clean step (the core is then built first,
#           ccache allowed, untimed)
#   tests   the same for the core's test programs (tests/pimo_*_tests)
#   incr    rebuilds after touching core/text.cpp, one test file, one view
#           of the application, PimoMac/support/Observable.h and core/db.h
#           (PIMO_TIMES_TOUCH="FILE..." for others)
# The one-minute load average is printed beside each figure (before -> after):
# the machine may be shared. Each revision is exported afresh (git archive)
# into the scratch folder, so nothing of a working tree leaks in.
#   tools/build-times.sh [REV...]          default: main HEAD
#   PIMO_TIMES_STEPS="clean floor bench ctest fuzz ci app tests incr"   the steps
#                                          (default all but tests)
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
steps=" ${PIMO_TIMES_STEPS:-clean floor bench ctest fuzz app incr} "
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
  local rev="$1" commit src label build
  commit="$(git -C "$top" rev-parse --short "$rev")"
  label="$rev@$commit"
  src="$scratch/src-$commit"
  # Inside the exported tree, so that a step that may use ccache
  # (CCACHE_BASEDIR) shares its objects with other checkouts' builds.
  build="$src/build"
  if [[ ! -d "$src" ]]; then
    mkdir -p "$src"
    git -C "$top" archive "$commit" | tar -x -C "$src"
  fi
  # Installing packages is not part of the build.
  "$src/tools/install-deps.sh" >>"$scratch/log.txt" 2>&1 || echo "build-times: install-deps failed (see the log)" >&2
  local clean_wall=0 clean_cpu=0 bench_wall=0 test_wall=0 fuzz_wall=0
  # The steps over a finished build make one when there is none (the app
  # and tests steps build what they need themselves).
  local needs_build=0 step
  for step in floor ctest incr; do if [[ "$steps" == *" $step "* ]]; then needs_build=1; fi; done
  if [[ "$steps" == *" clean "* || ( $needs_build == 1 && ! -f "$build/build.ninja" ) ]]; then
    rm -rf "$build"
    timed "$label" "clean sanitised tree -j$jobs on $cpus" "${pin[@]}" bash -c \
      'cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIMO_BUILD_TESTS=ON -DPIMO_SANITIZE=ON \
         -DPIMO_BUILD_APP=OFF -DPIMO_TEST_SET=core "${@:4}" >/dev/null && cmake --build "$2" -j "$3"' \
      _ "$src" "$build" "$jobs" "${extra_args[@]}"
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
  if [[ "$steps" == *" bench "* && -x "$src/tools/build-bench.sh" ]]; then
    rm -rf "$build-plain"
    # CI's plain tree (tools/run-tests.sh): the benchmarks' check form
    # (PIMO_BENCH_CHECK: built to compile, not to run) with the
    # application's tests. The ctest step runs its tests.
    timed "$label" "plain tree -j$jobs on $cpus" env PIMO_BENCH_BUILD_DIR="$build-plain" PIMO_JOBS="$jobs" \
      PIMO_BENCH_CHECK=1 "${pin[@]}" "$src/tools/build-bench.sh" -DPIMO_BUILD_TESTS=ON -DPIMO_TEST_SET=app
    bench_wall="$wall"
  fi
  if [[ "$steps" == *" ctest "* ]]; then
    local n
    for n in $test_jobs; do
      timed "$label" "tests, ctest -j$n on $cpus" env PIMO_BUILD_DIR="$build" PIMO_PLAIN_BUILD_DIR="$build-plain" \
        PIMO_JOBS="$jobs" PIMO_TEST_JOBS="$n" "${pin[@]}" bash "$src/tools/run-tests.sh" || true
      [[ "$test_wall" != 0 ]] || test_wall="$wall"
      local tree
      for tree in "$build" "$build-plain"; do
        [[ -f "$tree/tests-first-run.log" ]] || continue
        # ctest's own line of each entry: "N/M Test #K: NAME .... Passed  12.34 sec".
        say "  $(basename "$tree"): $(grep -c -E ' Test +#[0-9]+: ' "$tree/tests-first-run.log") entries," \
          "the 30 slowest (ctest -j$n):"
        grep -E ' Test +#[0-9]+: .* sec$' "$tree/tests-first-run.log" |
          sed -E 's/^.* Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' | sort -rn | awk 'NR <= 30 { printf "%9.1f s  %s\n", $1, $2 }' |
          tee -a "$results"
      done
    done
  fi
  [[ "${PIMO_TIMES_KEEP:-0}" == 1 ]] || rm -rf "$build-plain"
  if [[ "$steps" == *" fuzz "* && -x "$src/tools/fuzz.sh" ]]; then
    rm -rf "$build-fuzz"
    timed "$label" "fuzz build and run (CI's) on $cpus" env PIMO_FUZZ_BUILD_DIR="$build-fuzz" PIMO_JOBS="$jobs" \
      PIMO_FUZZ_TOTAL_SECONDS="${PIMO_CI_FUZZ_SECONDS:-100}" "${pin[@]}" bash "$src/tools/fuzz.sh" || true
    fuzz_wall="$wall"
    [[ "${PIMO_TIMES_KEEP:-0}" == 1 ]] || rm -rf "$build-fuzz"
  fi
  if [[ "$steps" == *" ci "* ]]; then
    # A fresh clone each time and a compiler cache of the run's own: empty
    # for the first run, the first run's for the second.
    local cache="$scratch/ccache-$commit" clone="$scratch/ci-$commit" pass
    rm -rf "$cache"
    for pass in "cache empty" "cache of the run before"; do
      rm -rf "$clone"
      git clone -q "$top" "$clone" && git -C "$clone" checkout -q "$commit"
      timed "$label" "whole .ci/run, $pass, on $cpus" env -u CCACHE_DISABLE CCACHE_DIR="$cache" PIMO_JOBS="$jobs" \
        CI=true "${pin[@]}" bash "$clone/.ci/run" || true
    done
    [[ "${PIMO_TIMES_KEEP:-0}" == 1 ]] || rm -rf "$clone" "$cache"
  fi
  if [[ "$steps" == *" clean "* ]]; then
    say "  total: sanitised tree $(minutes "$clean_wall") + plain tree $(minutes "$bench_wall") + tests $(minutes "$test_wall") = $(minutes "$(echo "$clean_wall + $bench_wall + $test_wall" | bc)") min wall; the sanitised tree $clean_cpu CPU-min"
    say "  CI's steps (.ci/run): + plain tree $(minutes "$bench_wall") + fuzz $(minutes "$fuzz_wall") = $(minutes "$(echo "$clean_wall + $test_wall + $bench_wall + $fuzz_wall" | bc)") min wall"
  fi
  # A part of the tree built clean alone over the rest, finished first
  # (ccache allowed, untimed): its targets' objects, generated sources and
  # outputs are removed and built again, ccache off.
  part() {  # NAME TREE TARGET-REGEX EXCLUDED-REGEX PATHS-TO-REMOVE...
    local name="$1" build="$2" regex="$3" excluded="$4" targets mark
    shift 4
    # Configured each time: an earlier run of this step may have removed
    # what configuring writes. The plain tree through its own script (its
    # flags), building one small target.
    if [[ "$build" == *-plain ]]; then
      env -u CCACHE_DISABLE PIMO_BENCH_CHECK=1 PIMO_BENCH_BUILD_DIR="$build" PIMO_BUILD_TARGETS=pimo-core-cli \
        "$src/tools/build-bench.sh" -DPIMO_BUILD_TESTS=ON -DPIMO_TEST_SET=app "${extra_args[@]}" >>"$scratch/log.txt"
    else
      cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIMO_BUILD_TESTS=ON -DPIMO_SANITIZE=ON \
        -DPIMO_BUILD_APP=OFF -DPIMO_TEST_SET=core "${extra_args[@]}" >>"$scratch/log.txt"
    fi
    # Not lupdate, which writes the catalogue.
    mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n -E "s/^($regex): phony\$/\\1/p" |
      grep -v -E "_(lupdate|autogen.*|other_files)\$|$excluded")
    env -u CCACHE_DISABLE CCACHE_BASEDIR="$src" CCACHE_NOHASHDIR=1 \
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime \
      cmake --build "$build" -j "$jobs" --target "${targets[@]}" >>"$scratch/log.txt" 2>&1
    # The paths are patterns inside the build folder, expanded there.
    (cd "$build" && shopt -s nullglob && for path in "$@"; do rm -rf $path; done)
    # The target folders also hold what configuring writes (the precompiled
    # headers' sources): configuring again, untimed, writes them back.
    cmake -S "$src" -B "$build" >>"$scratch/log.txt"
    mark="$(wc -l <"$build/.ninja_log")"
    timed "$label" "$name build -j$jobs on $cpus" "${pin[@]}" cmake --build "$build" -j "$jobs" --target "${targets[@]}"
    say "  the 5 most expensive steps of it:"
    tail -n +"$(( mark + 1 ))" "$build/.ninja_log" |
      awk -F'\t' '!/^#/ { t[$4] = ($2 - $1) / 1000 } END { for (o in t) printf "%9.1f s  %s\n", t[o], o }' |
      sort -rn | awk 'NR <= 5' | tee -a "$results"
  }
  if [[ "$steps" == *" app "* ]]; then
    part app "$build-plain" 'pimo|pimo-inspect|pimo_app[a-z_]*' '^$' 'PimoMac/CMakeFiles/*.dir' 'PimoMac/*_autogen' 'PimoMac/*.a' \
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
      timed "$label" "rebuild after touching $file" "${pin[@]}" cmake --build "$build" -j "$jobs"
    done
  fi
  [[ "${PIMO_TIMES_KEEP:-0}" == 1 ]] || rm -rf "$build"
}

say "build-times: $(date -u +%FT%TZ), cores $cpus of $(nproc --all), $jobs jobs, revisions ${revs[*]}, steps${steps% }"
for rev in "${revs[@]}"; do measure "$rev"; done
say "build-times: results in $results"
