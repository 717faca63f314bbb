#!/usr/bin/env bash
# Installs what is needed, builds, starts the test peers and runs every test.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/install-deps.sh"
"$top/tools/build.sh"
build="${PIMO_BUILD_DIR:-$top/build}"
cd "$build"
ctest --output-on-failure --timeout 600 -j "${PIMO_TEST_JOBS:-$(nproc)}" "$@"
