#!/usr/bin/env bash
# Sets up the machine, builds Pulsewright and makes its Debian package,
# build/pulsewright_<version>_<arch>.deb (or in $PULSEWRIGHT_BUILD_DIR), checked by lintian.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PULSEWRIGHT_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
(cd "$build" && cpack -G DEB)
lintian --fail-on error "$build"/pulsewright_*_"$(dpkg --print-architecture)".deb
