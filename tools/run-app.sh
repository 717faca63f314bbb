#!/usr/bin/env bash
# Installs what is needed, builds and runs the application. It builds the
# program `pimo` beside pimo-core-cli; until the program starts the mail
# workspace, this creates the core on the default storage root and prints its
# version and health.
# The application has a build folder of its own ($PIMO_APP_BUILD_DIR, default
# build-app/): no tests, no benchmarks, no sanitizers and no test endpoint
# overrides, so a user's build never reads one.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/install-deps.sh"
build="${PIMO_APP_BUILD_DIR:-$top/build-app}"
PIMO_BUILD_DIR="$build" PIMO_BUILD_TARGETS="pimo pimo-core-cli" "$top/tools/build.sh" \
  -DPIMO_BUILD_TESTS=OFF -DPIMO_BUILD_BENCH=OFF -DPIMO_TEST_ENDPOINT_OVERRIDES=OFF -DPIMO_SANITIZE=OFF
root="${XDG_DATA_HOME:-$HOME/.local/share}/io.tesmor.pimo"
exec "$build/tools/pimo-core-cli" "$root" health
