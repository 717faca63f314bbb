#!/usr/bin/env bash
# Installs what is needed, builds, starts the test peers and runs every test.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/install-deps.sh"
"$top/tools/build.sh"
build="${PIMO_BUILD_DIR:-$top/build}"
# Each test program starts its own peer set (tests/support/peers.h); this
# starts and stops one set first, so a machine that cannot run them fails
# here with the reason, and the log shows how long a set takes.
/usr/bin/python3 "$top/tests/peers/pimo_peers.py" check
cd "$build"
ctest --output-on-failure --timeout 600 -j "${PIMO_TEST_JOBS:-$(nproc)}" "$@"
