#!/usr/bin/env bash
# Configures and builds the project into build/ (or $PIMO_BUILD_DIR).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PIMO_BUILD_DIR:-$top/build}"
# Ccache hits across checkouts in different folders.
export CCACHE_BASEDIR="$top"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# The cache's size, for every tree CI builds in every checkout of the
# machine: one revision's sanitised tree (with the fuzz targets) takes about
# 0.35 GB of it, its plain tree 0.32 GB and the product build 0.35 GB
# (ccache compresses objects about 7 to 1), so 16 GB keeps the trees of
# eight checkouts for two revisions each; CCACHE_MAXSIZE overrides it.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-16G}"
# Debug info would otherwise tie every object to the folder it was built in.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${PIMO_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
# PIMO_BUILD_TARGETS="a b" builds those targets alone (default: everything).
read -r -a targets <<< "${PIMO_BUILD_TARGETS:-}"
# Jobs: at most one per 2 GB of available memory and at most the number of
# cores (PIMO_JOBS overrides). Builds side by side share the machine's build
# slots (tools/build-slot.sh), one per 2 GB of its memory beyond 4 GB.
source "$top/tools/build-budget.sh"
jobs="$(pimo_jobs)"
export PIMO_BUILD_SLOTS="$(pimo_slots)"
echo "build: $jobs jobs ($(nproc) cores, $(( $(pimo_meminfo_kb MemAvailable) / 1024 )) MB available;" \
  "$PIMO_BUILD_SLOTS build slots on this machine)"
# The output of this build stays in the folder (build.log), for
# tools/check-warnings.sh: a compile the cache answers prints the warnings
# it printed when it ran.
mkdir -p "$build"
cmake --build "$build" -j "$jobs" ${targets[@]+--target "${targets[@]}"} 2>&1 | tee "$build/build.log"
