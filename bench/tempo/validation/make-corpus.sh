#!/usr/bin/env bash
# Builds the tempo validation corpus (see README.md) into OUTDIR: OUTDIR/audio/*.mp3 and
# OUTDIR/MANIFEST.tsv, in the format pulsewright-tempo-bench --corpus reads. The pieces and their
# true tempos are fixed in pieces.tsv; every one is rendered from a file that a Debian package ships.
# A developer tool: installs packages with apt-get (as root, or through sudo), never run by CI.
#   bench/tempo/validation/make-corpus.sh /tmp/validation
# OUTDIR must not be inside the repository: the audio is never committed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[[ $# -eq 1 ]] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
out=$1
python=/usr/bin/python3
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2

packages=(fluidsynth fluid-soundfont-gm openttd-openmsx planetblupi-music-midi freedoom
          lmms lmms-common hydrogen hydrogen-data ffmpeg python3)

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return
  local sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

installed_version() {
  dpkg-query -W -f='${Version}' "$1"
}

# Full-length render of one piece into a 44.1 kHz WAV.
render() {
  local group=$1 source=$2 wav=$3 midi=$source
  case $group in
    midi)
      if [[ $source == *#* ]]; then  # WAD#LUMP: a music lump of a Doom WAD
        midi=$work/lump.mid
        "$python" "$here/source_files.py" extract-lump "${source%#*}" "${source#*#}" "$midi"
      fi
      fluidsynth -ni -F "$wav" -r 44100 "$soundfont" "$midi" >"$work/render.log" 2>&1 ;;
    lmms)
      QT_QPA_PLATFORM=offscreen lmms --allowroot render "$source" -f wav -o "$wav" \
        >"$work/render.log" 2>&1 ;;
    hydrogen)
      h2cli -s "$source" -o "$wav" >"$work/render.log" 2>&1 ;;
    *)
      echo "unknown group $group" >&2; return 1 ;;
  esac
  [[ -s $wav ]] || { cat "$work/render.log" >&2; echo "render of $source failed" >&2; return 1; }
}

seconds() {
  ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"
}

# At most the first 240 s; anything longer than 105 s becomes the 60 s from 30 s on, so that a
# long piece's intro and ending are left out. MP3 at 128 kbit/s.
cut_and_encode() {
  local wav=$1 mp3=$2 length
  length=$(seconds "$wav")
  if awk -v d="$length" 'BEGIN { if (d > 240) d = 240; exit !(d > 105) }'; then
    ffmpeg -nostdin -loglevel error -y -ss 30 -t 60 -i "$wav" -c:a libmp3lame -b:a 128k "$mp3"
  else
    ffmpeg -nostdin -loglevel error -y -i "$wav" -c:a libmp3lame -b:a 128k "$mp3"
  fi
}

repo=$(cd "$here/../../.." && pwd)
case $(realpath -m "$out")/ in
  "$repo"/*) echo "$out is inside the repository; the audio must stay outside it" >&2; exit 2 ;;
esac

install_missing
mkdir -p "$out/audio"
work=$(mktemp -d "${TMPDIR:-/tmp}/validation-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
# lmms and h2cli write settings and logs under $HOME: keep them out of the user's own.
export HOME=$work/home
mkdir -p "$HOME"

manifest=$work/MANIFEST.tsv
printf 'file\ttrue_bpm\tgroup\tduration_s\tsource\tpath_in_source\tlicense\tnotes\n' >"$manifest"
count=0
while IFS=$'\t' read -r -u 3 file true_bpm group package source license notes; do
  [[ $file == file ]] && continue  # header
  count=$((count + 1))
  echo "[$count] $file"
  # The truth is the tempo the source file states; stop if the package no longer says what pieces.tsv does.
  stated_in=$source
  if [[ $source == *#* ]]; then
    stated_in=$work/lump.mid
    "$python" "$here/source_files.py" extract-lump "${source%#*}" "${source#*#}" "$stated_in"
  fi
  written=$("$python" "$here/source_files.py" written-bpm "$stated_in")
  if [[ $written != "$true_bpm" ]]; then
    echo "$source states $written BPM, pieces.tsv says $true_bpm" >&2
    exit 1
  fi
  render "$group" "$source" "$work/full.wav"
  cut_and_encode "$work/full.wav" "$out/audio/$file"
  rm -f "$work/full.wav"
  duration=$(LC_ALL=C printf '%.2f' "$(seconds "$out/audio/$file")")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$true_bpm" "$group" "$duration" \
    "debian:$package=$(installed_version "$package")" "$source" "$license" "$notes" >>"$manifest"
done 3<"$here/pieces.tsv"  # on fd 3: the renderers must not eat the list from stdin
mv "$manifest" "$out/MANIFEST.tsv"
echo "$count pieces in $out (MANIFEST.tsv, audio/)"
