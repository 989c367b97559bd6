#!/usr/bin/env bash
# Builds Pulsewright with ThreadSanitizer into build-tsan/ (or $PULSEWRIGHT_TSAN_BUILD) and runs
# the unit and integration tests there. Any data race, lock-order inversion or other report fails
# the test that made it (halt_on_error, and a report's own exit status).
#
# The benchmarks are not built. Left out of the run, because they cannot run under the sanitizer:
#   label gui (OwnWindow, NativeChooserTest.*)   GTK, WebKit and GLib are not instrumented: their
#                                                own threads' hand-offs read as races
#   label crash (CrashTest)                      kills the program with SIGKILL 60 times, so
#                                                nothing is checked at its exit; many minutes here
#   TempoModuleTest.AFailureInsideTheMeasurementIsReportedNotThrown
#                                                needs `new` to throw bad_alloc on a huge request;
#                                                the sanitizer's allocator ends the process instead
# Tests run two at a time by default ($PULSEWRIGHT_TSAN_JOBS): each is slowed several times over,
# and its worker threads share the cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PULSEWRIGHT_TSAN_BUILD:-$root/build-tsan}
jobs=${PULSEWRIGHT_TSAN_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
test_jobs=${PULSEWRIGHT_TSAN_JOBS:-2}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPULSEWRIGHT_SANITIZE=thread -DPULSEWRIGHT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66}
(cd "$build" && ctest --output-on-failure -j "$test_jobs" -LE '^(gui|crash)$' \
  -E '^TempoModuleTest\.AFailureInsideTheMeasurementIsReportedNotThrown$')
echo "ThreadSanitizer tests passed."
