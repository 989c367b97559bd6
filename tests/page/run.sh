#!/usr/bin/env bash
# Browser tests of the page against a built program:
#   tests/page/run.sh path/to/pulsewright [suite.test.mjs ...]   (every suite when none is named)
# Installs the test's npm packages (npm ci), then drives Debian's chromium through every screen.
# Screenshots go to test-output/screenshots (or $PULSEWRIGHT_SCREENSHOTS).
# A Windows program (path/to/pulsewright.exe) runs under Wine, in $WINEPREFIX or else in a prefix
# of its own made in a temporary folder and removed afterwards; Chromium stays the Linux one.
set -euo pipefail
if [[ $# -lt 1 || ! -x "$1" ]]; then
  echo "usage: $0 path/to/pulsewright [suite.test.mjs ...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "$1")
shift
suites=("$@")
cd "$here"
npm ci --no-audit --no-fund --loglevel=error >/dev/null
export PULSEWRIGHT_BIN="$binary"
if [[ $binary == *.exe && -z "${WINEPREFIX:-}" ]]; then
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/pulsewright-wine.XXXXXX")
  export WINEPREFIX WINEDEBUG=-all
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  "$here/../../scripts/wine-run.sh" wineboot --init >/dev/null 2>&1
fi
export PULSEWRIGHT_SCREENSHOTS="${PULSEWRIGHT_SCREENSHOTS:-$here/../../test-output/screenshots}"
[[ ${#suites[@]} -gt 0 ]] || suites=(./*.test.mjs)
node --test --test-concurrency=1 --test-timeout=900000 "${suites[@]}"
