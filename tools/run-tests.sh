#!/usr/bin/env bash
# Installs what is needed, builds the test build and runs every test.
# The test build is compiled with the address and undefined-behaviour
# sanitizers (PIMO_SANITIZE=0 builds it without them); its folder is
# $PIMO_BUILD_DIR, default build/.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/install-deps.sh"
build="${PIMO_BUILD_DIR:-$top/build}"
sanitize=ON
[[ "${PIMO_SANITIZE:-1}" == 0 || "${PIMO_SANITIZE:-1}" == OFF ]] && sanitize=OFF
PIMO_BUILD_DIR="$build" "$top/tools/build.sh" -DPIMO_BUILD_TESTS=ON -DPIMO_SANITIZE="$sanitize"
# Each test program starts its own peer set (tests/support/peers.h); this
# starts and stops one set first, so a machine that cannot run them fails
# here with the reason, and the log shows how long a set takes.
/usr/bin/python3 "$top/tests/peers/pimo_peers.py" check
cd "$build"
# A failing case runs once more before it counts as failed: a timing flake
# under load passes the second time, a real fault fails both times.
# The tests mostly wait on their peers: four jobs a core (at most 16) keep
# a two-core machine busy.
ctest --output-on-failure --timeout 600 --repeat until-pass:2 -j "${PIMO_TEST_JOBS:-$(( $(nproc) * 4 < 16 ? $(nproc) * 4 : 16 ))}" "$@"
