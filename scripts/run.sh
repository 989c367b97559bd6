#!/usr/bin/env bash
# Sets up the machine, builds Pulsewright and runs it: on a desktop the page opens in the program's
# own window (in the browser with --browser; without a display its address is printed). Arguments
# are passed to the program (see --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "${PULSEWRIGHT_BUILD_DIR:-$root/build}/bin/pulsewright" "$@"
