#!/usr/bin/env bash
# A ThreadSanitizer build of the threaded parts of the core and their tests,
# run by hand (not part of CI), and before a stop that touched threads: the
# toolkit (runtime, tasks, cancellation, the bridge executor), the bridge
# (calls, termination, the core's end), the IMAP lanes and IDLE, the receive
# workers and the sync passes. Its folder is $PIMO_TSAN_BUILD_DIR, default
# build-tsan/. Suppressions, each with its reason: tests/sanitizer/tsan.supp.
# Extra arguments go to ctest (for example -R CoreEnd).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PIMO_TSAN_BUILD_DIR:-$top/build-tsan}"
programs="pimo_toolkit_tests pimo_bridge_tests pimo_imap_client_tests pimo_services_tests pimo_sync_imap_tests"
PIMO_BUILD_DIR="$build" PIMO_BUILD_TARGETS="$programs" "$top/tools/build.sh" \
  -DPIMO_BUILD_TESTS=ON -DPIMO_SANITIZE=OFF -DPIMO_SANITIZE_THREAD=ON -DPIMO_BUILD_APP=OFF -DPIMO_BUILD_BENCH=OFF
cd "$build"
# The threaded tests of those programs: their names, as ctest lists them.
filter='CancellationToken|TaskHandle|SchedulerRuntime|SpawnBlocking|WaitForWake|BridgeExecutor|EndThreads|AsyncMutex'
filter+='|ShutdownFlag|EventStream|Bridge|Termination|CoreEnd|CoreCreation|ImapLanes|Lanes|Idle|ReceiveWorker'
filter+='|ReceiveSchedule|WorkerLoop|WorkerTable|Supervisor|Wakes|WakeAfterSystemRecovery|PushBackoff|PostSyncHooks'
filter+='|AccountSyncLock|MutationStep|BackgroundSync|SyncPass|PassWorker'
ctest --output-on-failure --timeout 900 -j "${PIMO_TEST_JOBS:-4}" -R "$filter" "$@"
