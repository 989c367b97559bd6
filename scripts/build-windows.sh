#!/usr/bin/env bash
# Builds the Windows program (64-bit, MinGW-w64) into build-windows/ (or $PULSEWRIGHT_WINDOWS_BUILD_DIR):
# first the libraries it links, from Debian's sources, into a cache outside the tree
# (scripts/windows-deps.sh), then the program, its modules and the tests, which CTest runs under
# wine (a private prefix: see scripts/test-windows.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PULSEWRIGHT_WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=${PULSEWRIGHT_JOBS:-$(nproc 2>/dev/null || echo 2)}

mapfile -t prefixes < <("$root/scripts/windows-deps.sh")
pkg_config_dirs=$(printf '%s/lib/pkgconfig:' "${prefixes[@]}")
# Only the Windows libraries' package files, never the build machine's.
export PKG_CONFIG_LIBDIR=${pkg_config_dirs%:} PKG_CONFIG_PATH=
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DPULSEWRIGHT_WINDOWS_PREFIXES="$(IFS=';'; echo "${prefixes[*]}")" \
  -DPULSEWRIGHT_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j "$jobs"
