#!/usr/bin/env bash
# Installs every Debian package the project needs, then the local model's
# runtime. Package lists live in tools/packages/*.txt, one package a line.
# Idempotent: only missing packages are installed. As root it runs apt-get;
# otherwise it prints the command.
#
# The local model's runtime is the npm package node-llama-cpp with its
# prebuilt CPU binaries, pinned in PimoMac/sidecar/package-lock.json and
# installed there from the npm registry (never globally, never compiled:
# --ignore-scripts skips the package's own install step). It needs Node.js
# 20 or later: Debian's nodejs and npm are installed only when no `node` is
# on PATH (a newer Node.js from elsewhere is kept as it is); with an older
# one the runtime is left uninstalled, the rest of the install goes on, and
# the application says that the local model's runtime is not installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
sidecar="$here/../PimoMac/sidecar"

source "$here/install-packages.sh"

install_packages install-deps "$here"/packages/*.txt || exit 1

# The local model's runtime.
if ! command -v node >/dev/null 2>&1; then
  install_packages install-deps <(printf 'nodejs\nnpm\n') || exit 1
fi
node_major="$(node --version 2>/dev/null | sed -n 's/^v\([0-9][0-9]*\)\..*/\1/p')"
if [[ -z "$node_major" || "$node_major" -lt 20 ]]; then
  echo "install-deps: Node.js 20 or later is needed for the local model's runtime" \
    "(found ${node_major:+v$node_major}${node_major:-none}); it is left uninstalled"
  exit 0
fi
if [[ ! -d "$sidecar/node_modules" || "$sidecar/package-lock.json" -nt "$sidecar/node_modules" ]]; then
  (cd "$sidecar" && npm ci --omit=optional --ignore-scripts --no-audit --no-fund)
  touch "$sidecar/node_modules"
else
  echo "install-deps: the local model's runtime is installed"
fi
