# Sourced by the scripts that build CI's trees (tools/run-tests.sh,
# tools/fuzz.sh): the configure arguments of each, so that every script
# builds the same tree and none reconfigures another's.
# The sanitised tree (tools/build.sh): the core and its tests, with the
# fuzz targets defined beside them (built on demand by tools/fuzz.sh).
pimo_sanitised_tree_args=(-DPIMO_BUILD_TESTS=ON -DPIMO_BUILD_CORE_TESTS=ON -DPIMO_SANITIZE=ON -DPIMO_BUILD_APP=OFF)
# The plain tree (PIMO_BENCH_CHECK=1 tools/build-bench.sh): the
# application, its tests and the benchmarks.
pimo_plain_tree_args=(-DPIMO_BUILD_TESTS=ON -DPIMO_BUILD_CORE_TESTS=OFF)
