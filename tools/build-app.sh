#!/usr/bin/env bash
# Installs what is needed and builds the application `pimo` without running
# it (tools/run-app.sh runs it; `cmake --install build-app --prefix PREFIX`
# installs it).
# The application has a build folder of its own ($PIMO_APP_BUILD_DIR, default
# build-app/): no tests, no benchmarks, no sanitizers and no test endpoint
# overrides, so a user's build never reads one.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/install-deps.sh"
build="${PIMO_APP_BUILD_DIR:-$top/build-app}"
PIMO_BUILD_DIR="$build" PIMO_BUILD_TARGETS="pimo" "$top/tools/build.sh" \
  -DPIMO_BUILD_TESTS=OFF -DPIMO_BUILD_BENCH=OFF -DPIMO_TEST_ENDPOINT_OVERRIDES=OFF -DPIMO_SANITIZE=OFF
