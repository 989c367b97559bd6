#!/usr/bin/env bash
# Builds Pulsewright with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (or
# $PULSEWRIGHT_ASAN_BUILD) and runs the unit and integration tests there. Any finding, a leak
# included, fails the test that made it.
#
# Left out, because they cannot run under the sanitizers:
#   OwnWindow, NativeChooserTest.*   GTK and WebKit are not instrumented, and their one-time
#                                    allocations (type registry, settings) read as leaks at exit
#   CrashTest                        kills the program with SIGKILL 60 times, so nothing is checked
#                                    at its exit, and it takes many minutes under ASan
#   TempoModuleTest.AFailureInsideTheMeasurementIsReportedNotThrown
#                                    needs `new` to throw bad_alloc on a huge request; ASan's
#                                    allocator ends the process instead
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PULSEWRIGHT_ASAN_BUILD:-$root/build-asan}
jobs=${PULSEWRIGHT_ASAN_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPULSEWRIGHT_SANITIZE=address,undefined -DPULSEWRIGHT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
(cd "$build" && ctest --output-on-failure -j "$jobs" \
  -E '^(OwnWindow|CrashTest|TempoModuleTest\.AFailureInsideTheMeasurementIsReportedNotThrown)$|^NativeChooserTest\.')
echo "Sanitized tests passed."
