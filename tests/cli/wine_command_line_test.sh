#!/usr/bin/env bash
# The Windows program's command line under Wine against the Linux program, on the same generated
# folder whose names lie outside every ANSI code page: bpm, scan --measure, match and playlists
# must find the same tracks at the same tempos.
#   tests/cli/wine_command_line_test.sh path/to/pulsewright.exe path/to/linux/pulsewright
# WINEPREFIX names the Wine prefix (scripts/test-windows.sh makes one).
set -euo pipefail
windows=$(realpath "$1")
linux=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../scripts/wine-run.sh
# shellcheck source=SCRIPTDIR/../support/script_start.sh
source "$here/../support/script_start.sh"
fail() { echo "FAIL: $*"; for f in "$work"/out.* "$work"/err.*; do [[ -f "$f" ]] && { echo "--- $f"; cat "$f"; }; done; exit 1; }

folder_name='Zoë – 日本の曲 🎵'
music=$work/$folder_name
mkdir -p "$music/Ünter"
click() {  # tempo-gap repeats title file
  sox -n -r 22050 -c 1 "$work/click.wav" synth 0.02 sine 1000 pad 0 "$1" repeat "$2" 2>/dev/null
  lame --quiet --ta "Zoë" --tt "$3" "$work/click.wav" "$4"
}
click 0.48 40 "曲 120" "$music/速い 120 🎵.mp3"
click 0.38 50 "曲 150" "$music/Ünter/Лето 150.mp3"
click 0.605 32 "曲 96" "$music/ποδήλατο 96.mp3"
rm "$work/click.wav"

# Runs one system's program on its own data folder; stdout in out.<system>, stderr in err.<system>.
# Wine sees the Linux root as Z:, and a path from "/" as one on the current drive (Z: as well).
run() {
  local system=$1
  shift
  local program=("$linux")
  [[ $system == windows ]] && program=("$wine_run" "$windows")
  status=0
  # A command that hangs fails here, named, rather than at CTest's limit.
  timeout 60 "${program[@]}" "$@" --data-dir "$work/data-$system" --config-dir "$work/config-$system" \
    >"$work/out.$system" 2>"$work/err.$system" || status=$?
  [[ $status -ne 124 ]] || fail "$system: $* did not end within 60 s"
  [[ $status -eq 0 ]] || fail "$system: $* exited with $status"
}
# The tempos and file names (not the folder, whose form differs by system) of a --json answer.
tempos() {
  python3 -c '
import json, sys, re
items = json.load(open(sys.argv[1]))
for item in sorted(items, key=lambda x: re.split(r"[\\/]", x.get("file") or x.get("path"))[-1]):
    name = re.split(r"[\\/]", item.get("file") or item.get("path"))[-1]
    print(name, item["bpm"])' "$1"
}
same() {  # what
  local linux_tempos windows_tempos
  linux_tempos=$(tempos "$work/out.linux") || fail "$1: the Linux answer does not parse"
  windows_tempos=$(tempos "$work/out.windows") || fail "$1: the Windows answer does not parse"
  [[ -n "$linux_tempos" && "$linux_tempos" == "$windows_tempos" ]] ||
    fail "$1: Linux gives '$linux_tempos', Windows '$windows_tempos'"
  echo "$1:" $windows_tempos
}

cd "$music"
for system in linux windows; do run $system bpm --json "速い 120 🎵.mp3" "Ünter/Лето 150.mp3" "ποδήλατο 96.mp3"; done
same "bpm"
[[ "$(tempos "$work/out.windows" | cut -d' ' -f2- | tr '\n' ' ')" == *"120.0"* ]] || fail "bpm under Wine: $(cat "$work/out.windows")"

for system in linux windows; do run $system scan "$music" --measure --json; done
same "scan --measure"
[[ $(tempos "$work/out.windows" | wc -l) -eq 3 ]] || fail "scan under Wine found $(tempos "$work/out.windows" | wc -l) files, not 3"
grep -q 'Лето 150.mp3' "$work/out.windows" || fail "scan under Wine lost a Unicode name"

for system in linux windows; do run $system match 150 --tolerance 60 --json; done
same "match"

for system in linux windows; do
  program=("$linux")
  [[ $system == windows ]] && program=("$wine_run" "$windows")
  "${program[@]}" invoke --data-dir "$work/data-$system" --config-dir "$work/config-$system" \
    'savePlaylist |nZoë’s run 🎵|dEasy|gRock|t300|o1,2,3' >/dev/null 2>&1
  run $system playlists --json
done
python3 - "$work/out.linux" "$work/out.windows" <<'PY' || fail "playlists differ"
import json, sys
def view(file):
    lists = json.load(open(file))
    return [(x["name"], sorted(t["bpm"] for t in x["tracks"])) for x in lists]
linux, windows = view(sys.argv[1]), view(sys.argv[2])
assert linux == windows and linux and linux[0][0] == "Zoë’s run 🎵", (linux, windows)
PY
echo "the Windows command line under Wine gives the Linux tempos"
