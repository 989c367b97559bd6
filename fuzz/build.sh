#!/usr/bin/env bash
# Configures and builds the fuzz targets with clang into build-fuzz/ (or $PULSEWRIGHT_FUZZ_BUILD).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PULSEWRIGHT_FUZZ_BUILD:-$root/build-fuzz}
jobs=${PULSEWRIGHT_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" -DPULSEWRIGHT_BUILD_FUZZ=ON -DPULSEWRIGHT_BUILD_TESTS=OFF \
  -DPULSEWRIGHT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets
