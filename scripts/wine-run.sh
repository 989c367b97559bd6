#!/usr/bin/env bash
# Runs a Windows program under wine64: CTest's emulator for the Windows build and the Windows
# tests' launcher. The prefix is $WINEPREFIX, which scripts/test-windows.sh makes in a temporary
# folder (a missing prefix is made on first use, which takes a while). Wine's own messages are
# off; the program's CR LF line ends become LF, and its exit status is kept.
set -uo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix to use}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=${PULSEWRIGHT_WINE:-$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)}
if [[ -n "${PULSEWRIGHT_WINE_RAW:-}" ]]; then
  exec "$wine" "$@"
fi
"$wine" "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
