#!/usr/bin/env bash
# Installs what is needed, builds the application `pimo` (tools/build-app.sh,
# into build-app/ or $PIMO_APP_BUILD_DIR) and runs it with this script's
# arguments (for example a "mailto:" link). A second run while it is open
# hands its arguments to the running one and ends.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/tools/build-app.sh"
exec "${PIMO_APP_BUILD_DIR:-$top/build-app}/PimoMac/pimo" "$@"
