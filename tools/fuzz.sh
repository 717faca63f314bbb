#!/usr/bin/env bash
# Builds a fuzz target with clang (libFuzzer, address and undefined-behaviour
# sanitizers) and runs it for a bounded time.
#   tools/fuzz.sh [SECONDS] [TARGET]   default 60 (or $PIMO_FUZZ_SECONDS);
#                                      TARGET record_reader (default) or imap_response
# Build folder: $PIMO_FUZZ_BUILD_DIR (default build-fuzz/). New inputs that
# widen coverage collect in that folder's corpus; crashes land beside it.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PIMO_FUZZ_BUILD_DIR:-$top/build-fuzz}"
seconds="${1:-${PIMO_FUZZ_SECONDS:-60}}"
target="${2:-record_reader}"
case "$target" in
  record_reader) max_len=65536 ;;
  imap_response) max_len=16384 ;;
  *) echo "fuzz: unknown target $target (record_reader or imap_response)" >&2; exit 2 ;;
esac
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
cmake --build "$build" --target "${target}_fuzz" -j "${PIMO_JOBS:-4}"
corpus="$build/fuzz-corpus/$target"
mkdir -p "$corpus" "$build/fuzz-artifacts"
cd "$build"
exec "./fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
  -artifact_prefix="$build/fuzz-artifacts/" "$corpus" "$top/tests/fuzz/corpus/$target"
