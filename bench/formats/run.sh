#!/usr/bin/env bash
# Per-format accuracy and decode speed: every file of the tempo corpus rendered with ffmpeg into
# each format the program reads (from the corpus MP3, without its tags, so that no library
# answers from a tag identity), then
#   - measured by `pulsewright bpm` on a data folder of its own per format: Accuracy1 (within 4 %
#     of the corpus tempo) per format, beside the MP3 originals;
#   - decoded by the program's decoder (pulsewright-decode-bench: to the mono 22050 Hz work file)
#     and by `ffmpeg -f null -` (decode only, no resampling or writing): CPU seconds per format.
#   bench/formats/run.sh [BUILD_DIR] [CORPUS] [CACHE]
# A benchmark, not a test: it takes minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
corpus=${2:-/work/shared/tempo-corpus}
cache=${3:-${TMPDIR:-/tmp}/pulsewright-formats-bench}
program=$build/bin/pulsewright
decoder=$build/bench/formats/pulsewright-decode-bench
cmake --build "$build" --target pulsewright pulsewright-decode-bench pulsewright_tempo pulsewright_decode >/dev/null
mkdir -p "$cache"

# name extension ffmpeg-arguments
formats=(
  "mp3 mp3 -"
  "m4a-aac m4a -c:a aac -b:a 160k"
  "m4a-alac m4a -c:a alac"
  "aac aac -c:a aac -b:a 160k -f adts"
  "flac flac -c:a flac"
  "ogg-vorbis ogg -c:a libvorbis -q:a 5"
  "opus opus -c:a libopus -b:a 128k"
  "wav wav -c:a pcm_s16le"
  "aiff aiff -c:a pcm_s16be"
)
mapfile -t files < <(tail -n +2 "$corpus/MANIFEST.tsv" | cut -f1)

render() {  # format-name extension args... ; renders every corpus file once
  local name=$1 ext=$2
  shift 2
  mkdir -p "$cache/$name"
  for file in "${files[@]}"; do
    local out="$cache/$name/${file%.mp3}.$ext"
    [[ -s $out ]] && continue
    if [[ $name == mp3 ]]; then
      cp "$corpus/audio/$file" "$out"
    else
      ffmpeg -nostdin -v error -y -i "$corpus/audio/$file" -map 0:a:0 -map_metadata -1 "$@" "$out"
    fi
  done
}

cpu_of() {  # command...: the CPU seconds it used (user + system, children included)
  local start end pid=$BASHPID  # this (sub)shell: the command runs as its child
  start=$(awk '{print $14+$15+$16+$17}' "/proc/$pid/stat")
  "$@" >/dev/null 2>&1
  end=$(awk '{print $14+$15+$16+$17}' "/proc/$pid/stat")
  awk -v a="$start" -v b="$end" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (b - a) / hz }'
}

# What ffmpeg's start-up alone costs over as many runs as there are files: the null decode's
# column includes it, one process per file.
startup=$(cpu_of sh -c 'for i in $(seq "$1"); do ffmpeg -nostdin -v error -f lavfi -i anullsrc=d=0.01 -f null - || exit 1; done' sh "${#files[@]}")
echo "ffmpeg start-up over ${#files[@]} runs: $startup CPU-s (inside ffmpeg_null_cpu_s)"
printf 'format\taccuracy1\tvs_mp3\tdecode_cpu_s\tffmpeg_null_cpu_s\tratio\n'
mp3_hits=""
for entry in "${formats[@]}"; do
  read -r -a words <<<"$entry"
  name=${words[0]} ext=${words[1]}
  args=("${words[@]:2}")
  [[ ${args[0]} == - ]] && args=()
  render "$name" "$ext" "${args[@]}"
  rendered=()
  for file in "${files[@]}"; do rendered+=("$cache/$name/${file%.mp3}.$ext"); done
  data=$(mktemp -d)
  "$program" bpm -j 4 --json "${rendered[@]}" --data-dir "$data/data" --config-dir "$data/config" \
    >"$data/result.json" 2>/dev/null || true
  hits=$(python3 - "$corpus/MANIFEST.tsv" "$data/result.json" <<'PY'
import csv, json, os, sys
truth = {os.path.splitext(r["file"])[0]: float(r["true_bpm"])
         for r in csv.DictReader(open(sys.argv[1]), delimiter="\t")}
hits = []
for r in json.load(open(sys.argv[2])):
    stem = os.path.splitext(os.path.basename(r["path"]))[0]
    if r.get("bpm") and abs(r["bpm"] - truth[stem]) <= 0.04 * truth[stem]:
        hits.append(stem)
print(" ".join(sorted(hits)))
PY
)
  count=$(wc -w <<<"$hits")
  [[ $name == mp3 ]] && mp3_hits=$hits
  differ=$(python3 -c "import sys; a=set(sys.argv[1].split()); b=set(sys.argv[2].split()); print(len(a ^ b))" "$mp3_hits" "$hits")
  ours=$(cpu_of "$decoder" "$data/work.wav" "${rendered[@]}")
  theirs=$(cpu_of sh -c 'for f in "$@"; do ffmpeg -nostdin -v error -i "$f" -map 0:a:0 -f null - || exit 1; done' sh "${rendered[@]}")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%s\t%d/%d\t%s files differ\t%s\t%s\t%s\n' "$name" "$count" "${#files[@]}" "$differ" "$ours" "$theirs" "$ratio"
  rm -rf "$data"
done
