#!/usr/bin/env bash
# Sets up the machine, builds Pulsewright and runs it: the page opens in the browser (or, without
# a display, its address is printed). Arguments are passed to the program (see --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "${PULSEWRIGHT_BUILD_DIR:-$root/build}/bin/pulsewright" "$@"
