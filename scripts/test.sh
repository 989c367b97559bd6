#!/usr/bin/env bash
# Sets up the machine, builds Pulsewright and runs every test: the unit and integration tests
# (CTest) and the browser tests (Chromium driven by playwright-core); then the Windows build
# (MinGW-w64, its libraries from Debian's sources, cached) and its tests under wine, the page's
# walk-through against it, and its installer and portable zip, the installer installed and
# uninstalled under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PULSEWRIGHT_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
(cd "$build" && ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)")
if [[ -x "$root/tests/page/run.sh" ]]; then
  "$root/tests/page/run.sh" "$build/bin/pulsewright"
fi
"$root/scripts/build-windows.sh"
"$root/scripts/test-windows.sh"
# The page's main walk-through once against the Windows program: its page host under wine,
# driven by this machine's Chromium.
"$root/tests/page/run.sh" "${PULSEWRIGHT_WINDOWS_BUILD_DIR:-$root/build-windows}/bin/pulsewright.exe" page.test.mjs
"$root/scripts/package-windows.sh"
"$root/scripts/test-windows-installer.sh"
echo "All tests passed."
