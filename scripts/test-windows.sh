#!/usr/bin/env bash
# Runs the Windows build's tests under wine64, in a Wine prefix of their own in a temporary folder
# (removed afterwards, with the wineserver this run started): the unit and integration tests
# through CTest (the test programs run under scripts/wine-run.sh).
#   scripts/test-windows.sh [build folder]   (default build-windows/, made by scripts/build-windows.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${PULSEWRIGHT_WINDOWS_BUILD_DIR:-$root/build-windows}}
jobs=${PULSEWRIGHT_JOBS:-$(nproc 2>/dev/null || echo 2)}

# The system's file dialogs need a display: the whole run shares one virtual X server, as the Wine
# prefix's desktop is made with the display of its first window.
if [[ -z "${PULSEWRIGHT_WINE_XVFB:-}" && -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
  PULSEWRIGHT_WINE_XVFB=1 exec xvfb-run -a "$0" "$@"
fi

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/pulsewright-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

start=$SECONDS
"$root/scripts/wine-run.sh" wineboot --init >/dev/null 2>&1
echo "windows tests: Wine prefix made in $((SECONDS - start)) s"

start=$SECONDS
(cd "$build" && ctest --output-on-failure -j "$jobs")
echo "windows tests: CTest under wine took $((SECONDS - start)) s"
