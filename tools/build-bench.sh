#!/usr/bin/env bash
# Builds the benchmarks (bench/*_bench.cpp) the way they are meant to run:
# without the sanitizers, optimised, without debug information, the core in
# unity batches, into build-bench/ (or $PIMO_BENCH_BUILD_DIR); the
# sanitised tree leaves them out. The application is built too, for its
# benchmarks (bench/app_*, the mailbox-model and attachment-export
# benchmarks), so a benchmark of either layer that no longer compiles
# fails CI. Test endpoint overrides stay on: some benchmarks drive the
# loopback fakes of the test peers.
# PIMO_BENCH_CHECK=1 is CI's form: it only proves that every benchmark still
# compiles and links, so it skips the optimiser (about half of the build's
# compile time) and builds into build-bench-check/, where a later optimised
# build does not meet its flags. CI's plain tree is that form with the
# application's tests added (tools/run-tests.sh passes its arguments on).
# The optimised form also installs the peer programs of
# tools/bench-packages.txt that some benchmarks run beside ours (as root;
# otherwise it prints the command, and those benchmarks fail when run).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
opt=-O2
build="${PIMO_BENCH_BUILD_DIR:-$top/build-bench}"
if [[ "${PIMO_BENCH_CHECK:-0}" == 1 ]]; then
  opt=-O0
  build="${PIMO_BENCH_BUILD_DIR:-$top/build-bench-check}"
else
  source "$top/tools/install-packages.sh"
  install_packages build-bench "$top/tools/bench-packages.txt" || true
fi
PIMO_BUILD_DIR="$build" PIMO_BUILD_TYPE=Release "$top/tools/build.sh" \
  -DPIMO_BUILD_TESTS=OFF -DPIMO_BUILD_APP=ON -DPIMO_BUILD_BENCH=ON -DPIMO_SANITIZE=OFF -DPIMO_TEST_ENDPOINT_OVERRIDES=ON \
  -DCMAKE_CXX_FLAGS_RELEASE="$opt -g0 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="$opt -g0 -DNDEBUG" "$@"
