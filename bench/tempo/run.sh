#!/usr/bin/env bash
# Builds the tempo module and its benchmark, then measures the module beside the peer detectors
# on the development corpus. Extra arguments go to the benchmark (see README.md).
#   bench/tempo/run.sh                      # all peers, default corpus
#   BUILD_DIR=build-x bench/tempo/run.sh --only gtzan
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
"$root/scripts/setup.sh" --bench
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target pulsewright-tempo-bench
exec "$build/bench/tempo/pulsewright-tempo-bench" --peers --long --startup "$@"
