#!/usr/bin/env bash
# Installs what is needed, builds and runs the application. Until the
# application layer exists this creates the core on the default storage root
# and prints its version and health.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/install-deps.sh"
"$top/tools/build.sh"
build="${PIMO_BUILD_DIR:-$top/build}"
root="${XDG_DATA_HOME:-$HOME/.local/share}/io.tesmor.pimo"
exec "$build/tools/pimo-core-cli" "$root" health
