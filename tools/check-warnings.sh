#!/usr/bin/env bash
# Fails when a build printed a compiler warning: every "warning:" line of
# the given build logs (tools/build.sh leaves one in each build folder,
# build.log), each named once with its count, exit status 1.
#   tools/check-warnings.sh LOG...
# CI runs it over its trees' logs (.ci/run). They compile every source of
# the product build (tools/run-app.sh): the core in both trees, the
# application in the plain one, with the same warning options; what they
# cannot show is a warning that only the product build's optimiser finds
# (-O2: the sanitised tree's core is at -O1, the plain tree at -O0) or one
# in code compiled only without the test endpoint overrides.
set -euo pipefail
[[ $# -gt 0 ]] || { echo "usage: tools/check-warnings.sh LOG..." >&2; exit 2; }
status=0
for log in "$@"; do
  [[ -f "$log" ]] || { echo "check-warnings: no $log" >&2; status=2; continue; }
  # Diagnostics may be coloured; the text "warning:" stays whole.
  found="$(sed -e 's/\x1b\[[0-9;]*[mK]//g' "$log" | grep -E '(^|: )warning: ' | sort | uniq -c | sort -rn || true)"
  if [[ -n "$found" ]]; then
    echo "check-warnings: $log has $(echo "$found" | awk '{ n += $1 } END { print n }') compiler warnings:"
    echo "$found"
    status=1
  else
    echo "check-warnings: $log: no compiler warning"
  fi
done
exit "$status"
