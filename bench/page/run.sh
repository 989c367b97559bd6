#!/usr/bin/env bash
# The page's large-library benchmark (see library_load.mjs):
#   bench/page/run.sh path/to/pulsewright [--tracks 100000] [--runs 3]
# Uses the browser tests' npm packages (playwright-core) and Debian's chromium.
set -euo pipefail
if [[ $# -lt 1 || ! -x "$1" ]]; then
  echo "usage: $0 path/to/pulsewright [--tracks N] [--runs N]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "$1")
shift
(cd "$here/../../tests/page" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
PULSEWRIGHT_BIN="$binary" exec node "$here/library_load.mjs" "$@"
