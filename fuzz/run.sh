#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60), JOBS at a time (default 2), starting from
# the seed corpus in fuzz/corpus/<target>/. New inputs gather in BUILD/fuzz/work/<target>/ (the
# tree's seeds stay as they are); a crash, leak or hang is written to BUILD/fuzz/findings/ and
# makes the script fail.
#   fuzz/run.sh [SECONDS] [JOBS]           build: fuzz/build.sh
#   PULSEWRIGHT_FUZZ_BUILD=DIR             the fuzz build folder (default build-fuzz)
#   PULSEWRIGHT_FUZZ_TARGETS="a b"          only these targets
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${2:-2}
build=${PULSEWRIGHT_FUZZ_BUILD:-$root/build-fuzz}
targets=${PULSEWRIGHT_FUZZ_TARGETS:-"fuzz_field_record fuzz_page_message fuzz_bridge_command fuzz_http_request fuzz_wav_reader fuzz_mp3_file fuzz_wma_file"}

max_len() {
  case $1 in
    fuzz_mp3_file|fuzz_wma_file) echo 32768 ;;
    *) echo 8192 ;;
  esac
}

run_one() {
  local target=$1 work=$build/fuzz/work/$1 findings=$build/fuzz/findings/$1
  mkdir -p "$work" "$findings"
  local started=$SECONDS
  if "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=25 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$work" "$root/fuzz/corpus/$target" >"$build/fuzz/$target.log" 2>&1; then
    echo "$target: $((SECONDS - started)) s, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz/$target.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "$target: FINDING after $((SECONDS - started)) s (see $build/fuzz/$target.log and $findings/)"
    return 1
  fi
}

for target in $targets; do
  [[ -x "$build/fuzz/$target" ]] || { echo "missing $build/fuzz/$target: run fuzz/build.sh" >&2; exit 2; }
done
status=0
running=0
for target in $targets; do
  run_one "$target" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
