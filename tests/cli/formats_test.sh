#!/usr/bin/env bash
# One file of every audio format beyond MP3 and WMA (tests/support/make_format_folder.sh), through
# the real program: the scan lists them (not the film), measures each to its tempo, the tags and
# the tag tempo come through the page's scan, a mislabelled file of each kind is refused, the
# ScanFormats limit leaves MP3 and WMA alone, match exports them to M3U8, and a device copy
# writes the library's tempo into each copy's own tempo field.
set -euo pipefail
program=$1
# shellcheck source=SCRIPTDIR/../support/script_start.sh
source "$(dirname "$0")/../support/script_start.sh"
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; for f in out err; do [[ -f "$work/$f" ]] && { echo "--- $f"; cat "$work/$f"; }; done; exit 1; }
folders=(--data-dir "$work/data" --config-dir "$work/config")
run() {
  status=0
  "$program" "$@" "${folders[@]}" >"$work/out" 2>"$work/err" || status=$?
}
music="$work/music"
"$here/../support/make_format_folder.sh" "$music" 120 8 118
ffmpeg -nostdin -v error -y -i "$music/song.wav" -c:a libmp3lame "$music/classic.mp3"
formats=(aac.m4a alac.m4a song.aac song.flac vorbis.ogg song.opus song.wav song.aiff)

# The page's scan: every audio-only file with its tags and tag tempo; the film is no track.
run invoke "scanFiles |p$music|s1"
[[ $status -eq 0 ]] || fail "scanFiles"
for name in "${formats[@]}" classic.mp3; do
  grep -q "^onFileScanData	|D$music|F$name|" "$work/out" || fail "the scan did not list $name"
done
grep -q "|Ffilm.mp4|" "$work/out" && fail "the scan listed the film"
grep -q "^onFileScanData	|D$music|Fsong.flac|aArtist FLAC|tTitle FLAC|y2021|gElectronic|T118.000000|B$" \
  "$work/out" || fail "the FLAC file's record"

# The same scan limited to MP3 and WMA.
run invoke 'setScanFormatSetting |fmp3wma' "scanFiles |p$music|s1"
[[ $(grep -c '^onFileScanData' "$work/out") -eq 1 ]] || fail "the limited scan listed more than the MP3"
grep -q "|Fclassic.mp3|" "$work/out" || fail "the limited scan lost the MP3"
run invoke 'setScanFormatSetting |fall'

# Measured, every one near its tempo.
run scan "$music" --measure --json
[[ $status -eq 0 ]] || fail "scan --measure: exit status $status"
python3 - "$work/out" "${formats[@]}" <<'PY' || fail "scan --measure results"
import json, os, sys
files = {os.path.basename(f["path"]): f for f in json.load(open(sys.argv[1]))}
for name in sys.argv[2:]:
    f = files[name]
    assert abs(f["bpm"] - 120) <= 120 * 0.04, (name, f)
PY

# A mislabelled file of each kind is refused with a decode error.
mkdir -p "$work/wrong"
cp "$music/classic.mp3" "$work/wrong/mp3.flac"
cp "$music/song.flac" "$work/wrong/flac.m4a"
cp "$music/vorbis.ogg" "$work/wrong/vorbis.opus"
cp "$music/song.opus" "$work/wrong/opus.wav"
cp "$music/song.wav" "$work/wrong/wav.aiff"
cp "$music/song.aiff" "$work/wrong/aiff.ogg"
cp "$music/aac.m4a" "$work/wrong/m4a.aac"
cp "$music/song.aac" "$work/wrong/aac.m4a"
# (On a library of their own: the main one knows their tags' identities and would answer at once.)
status=0
"$program" bpm "$work/wrong"/* --data-dir "$work/data2" --config-dir "$work/config" \
  >"$work/out" 2>"$work/err" || status=$?
[[ $status -eq 1 ]] || fail "bpm of mislabelled files: exit status $status"
[[ -s "$work/out" ]] && fail "a mislabelled file was measured"
[[ $(grep -c "the file could not be decoded" "$work/err") -eq 8 ]] || fail "not every mislabelled file was refused"

# The film given by name: its sound is measured.
run bpm "$music/film.mp4"
[[ $status -eq 0 ]] || fail "bpm of the film"

# match exports every format to M3U8.
run match 120 --m3u8 "$music/run.m3u8"
for name in "${formats[@]}"; do
  grep -q "/$name$" "$music/run.m3u8" || fail "the M3U8 misses $name: $(cat "$music/run.m3u8")"
done

# A device copy writes the library's tempo into each copy's own field.
ids=$(python3 - "$work/data/bpm.db" "$music" <<'PY'
import sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute(
    "SELECT id FROM tracks WHERE LastPath LIKE ? AND LastPath NOT LIKE '%.mp3' AND LastPath NOT LIKE '%.mp4' ORDER BY id",
    (sys.argv[2] + "/%",)).fetchall()
print(",".join(str(r[0]) for r in rows))
PY
)
mkdir -p "$work/device"
run invoke "copyPlaylistToDevice |o$ids|p$work/device|nFormats"
grep -q "^onDeviceCopyDone	|k8|m0|f0|t7|u1|" "$work/out" || fail "the device copy (7 tags, the ADTS file has none)"
for name in aac.m4a alac.m4a song.flac vorbis.ogg song.opus song.wav song.aiff; do
  copy=$(ls "$work/device/Formats/"*"$name")
  dump=$(/usr/bin/python3 "$here/../scan/tag_tool.py" dump "$copy")
  grep -Eq "^(tmpo=12[0-9]|bpm=12[0-9]|TBPM=TBPM=12[0-9])" <<<"$dump" || fail "no measured tempo in $copy: $dump"
done
[[ -f "$work/device/Formats/Formats.m3u8" ]] || fail "no playlist file in the device copy"
echo "formats: all passed"
