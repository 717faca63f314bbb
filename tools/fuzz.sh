#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz/NAME_fuzz.cpp) in the sanitised tree
# of tools/run-tests.sh: a libFuzzer program linked against that tree's own
# core, which is compiled with the address and undefined-behaviour
# sanitizers and the coverage instrumentation libFuzzer reads
# (tests/fuzz/CMakeLists.txt), so a tree built for the tests builds only
# the targets here; then runs each for a bounded time.
#   tools/fuzz.sh [SECONDS [NAME...]]   seconds per target: default 60 (or
#                               $PIMO_FUZZ_SECONDS); NAME (record_reader,
#                               imap_response, ...) picks targets, default all
#   PIMO_FUZZ_TOTAL_SECONDS=N   instead, N seconds shared by all targets (CI)
# Build folder: $PIMO_FUZZ_BUILD_DIR, else $PIMO_BUILD_DIR, else build/ (the
# sanitised tree). New inputs that widen coverage collect in that folder's
# corpus (fuzz-corpus/NAME); crashes land in fuzz-artifacts/. Exits non-zero
# if any target finds a fault.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PIMO_FUZZ_BUILD_DIR:-${PIMO_BUILD_DIR:-$top/build}}"
seconds="${1:-${PIMO_FUZZ_SECONDS:-60}}"
# libFuzzer's runtime (tools/packages/fuzz.txt; tools/install-deps.sh
# installs it with the rest).
if ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  packages=(libclang-rt-16-dev)
  if [[ "$(id -u)" -ne 0 ]]; then
    echo "fuzz: install ${packages[*]} first (apt-get install -y ${packages[*]})" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}"
fi

if [[ $# -gt 1 ]]; then
  targets=()
  for name in "${@:2}"; do
    [[ -f "$top/tests/fuzz/${name}_fuzz.cpp" ]] || { echo "fuzz: no tests/fuzz/${name}_fuzz.cpp" >&2; exit 2; }
    targets+=("${name}_fuzz")
  done
else
  mapfile -t targets < <(cd "$top/tests/fuzz" && ls -1 ./*_fuzz.cpp 2>/dev/null | sed -e 's|^\./||' -e 's|\.cpp$||' | sort)
fi
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz: no tests/fuzz/*_fuzz.cpp" >&2
  exit 1
fi
if [[ -n "${PIMO_FUZZ_TOTAL_SECONDS:-}" ]]; then
  seconds=$(( PIMO_FUZZ_TOTAL_SECONDS / ${#targets[@]} ))
  (( seconds >= 1 )) || seconds=1
fi

# tools/build.sh: its jobs sized by memory, its steps in the machine's slots,
# the tree configured as tools/run-tests.sh configures it.
source "$top/tools/trees.sh"
PIMO_BUILD_DIR="$build" PIMO_BUILD_TARGETS="${targets[*]}" "$top/tools/build.sh" "${pimo_sanitised_tree_args[@]}"

mkdir -p "$build/fuzz-artifacts"
# Leaks of the core's process-wide singletons are not faults (see the file).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$top/tests/sanitizer/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for target in "${targets[@]}"; do
  name="${target%_fuzz}"
  corpus="$build/fuzz-corpus/$name"
  seeds="$top/tests/fuzz/corpus/$name"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [[ -d "$seeds" ]] && dirs+=("$seeds")
  # IMAP responses are bounded by the session's line limits.
  max_len=65536
  [[ "$name" == imap_response ]] && max_len=16384
  echo "fuzz: $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$name-" "${dirs[@]}"; then
    echo "fuzz: $target found a fault (input in $build/fuzz-artifacts/)" >&2
    status=1
  fi
done
exit "$status"
