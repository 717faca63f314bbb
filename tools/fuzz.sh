#!/usr/bin/env bash
# Builds the record reader fuzz target with clang (libFuzzer, address and
# undefined-behaviour sanitizers) and runs it for a bounded time.
#   tools/fuzz.sh [SECONDS]     default 60 (or $PIMO_FUZZ_SECONDS)
# Build folder: $PIMO_FUZZ_BUILD_DIR (default build-fuzz/). New inputs that
# widen coverage collect in that folder's corpus; crashes land beside it.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PIMO_FUZZ_BUILD_DIR:-$top/build-fuzz}"
seconds="${1:-${PIMO_FUZZ_SECONDS:-60}}"
export CCACHE_BASEDIR="$top"
# clang 16 or later (std::expected needs its conditionally trivial members).
# Not in the project's package lists: only this script needs it.
version="${PIMO_FUZZ_CLANG_VERSION:-16}"
if ! command -v "clang++-$version" >/dev/null; then
  packages=("clang-$version" "libclang-rt-$version-dev")
  if [[ "$(id -u)" -ne 0 ]]; then
    echo "fuzz: install ${packages[*]} first (apt-get install -y ${packages[*]})" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}"
fi
CC="clang-$version" CXX="clang++-$version" \
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIMO_FUZZ=ON \
  -DPIMO_BUILD_TESTS=OFF -DPIMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target record_reader_fuzz -j "${PIMO_JOBS:-4}"
corpus="$build/fuzz-corpus/record_reader"
mkdir -p "$corpus" "$build/fuzz-artifacts"
cd "$build"
exec ./fuzz/record_reader_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -artifact_prefix="$build/fuzz-artifacts/" "$corpus" "$top/tests/fuzz/corpus/record_reader"
