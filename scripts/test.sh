#!/usr/bin/env bash
# Sets up the machine, builds Pulsewright and runs every test: the unit and integration tests
# (CTest) and the browser tests (Chromium driven by playwright-core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PULSEWRIGHT_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
(cd "$build" && ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)")
if [[ -x "$root/tests/page/run.sh" ]]; then
  "$root/tests/page/run.sh" "$build/bin/pulsewright"
fi
echo "All tests passed."
