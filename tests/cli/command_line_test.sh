#!/usr/bin/env bash
# Every subcommand of the command line against the real program on a fresh data folder, with
# tracks made here: what it prints, its exit status, that --json parses, that piped output carries
# no progress bar (and a terminal gets one), and that it refuses to run beside the page host.
set -euo pipefail
program=$1
# shellcheck source=SCRIPTDIR/../support/script_start.sh
source "$(dirname "$0")/../support/script_start.sh"
fail() { echo "FAIL: $*"; for f in out err; do [[ -f "$work/$f" ]] && { echo "--- $f"; cat "$work/$f"; }; done; exit 1; }
folders=(--data-dir "$work/data" --config-dir "$work/config")

# Runs the program with the shared folders; stdout in out, stderr in err, the status in status.
run() {
  status=0
  "$program" "$@" "${folders[@]}" >"$work/out" 2>"$work/err" || status=$?
}
expect_status() { [[ $status -eq $1 ]] || fail "$2: exit status $status, not $1"; }
json_check() {  # python expression over the parsed document "d"
  python3 -c "import json,sys; d=json.load(open(sys.argv[1])); assert $1, d" "$work/out" || fail "json: $1"
}
no_bar() {
  if grep -q $'\r' "$work/err" || grep -q $'\033' "$work/err" || grep -q '\[##*-*\]' "$work/err"; then
    fail "$1: a progress bar in piped output"
  fi
}

# Click tracks at known tempos, each with its own tags (a track's identity comes from its tags).
mkdir -p "$work/music/sub"
click() {  # tempo-gap repeats title file
  sox -n -r 22050 -c 1 "$work/click.wav" synth 0.02 sine 1000 pad 0 "$1" repeat "$2" 2>/dev/null
  lame --quiet --ta "Clicker" --tt "$3" "$work/click.wav" "$4"
}
click 0.48 40 "At 120" "$work/music/a120.mp3"
click 0.38 50 "At 150" "$work/music/sub/b150.mp3"
printf 'not audio at all' >"$work/music/broken.mp3"
rm "$work/click.wav"

# --help
status=0; "$program" --help >"$work/help" 2>&1 || status=$?
expect_status 0 "--help"
for command in bpm scan match playlists workout; do
  grep -Eq "^  $command +[a-z]" "$work/help" || fail "--help does not list $command with a line about it"
  status=0; "$program" "$command" --help >"$work/out" 2>&1 || status=$?
  expect_status 0 "$command --help"
  grep -q "^Usage: pulsewright $command" "$work/out" || fail "$command --help"
  grep -A1 "^Example:" "$work/out" | grep -q "^  pulsewright $command " || fail "$command --help shows no example"
done

# Bad command lines: status 2 and the reason.
run match 170 --m3u8
expect_status 2 "match 170 --m3u8"
grep -q "^pulsewright match: --m3u8 needs a file$" "$work/err" || fail "--m3u8 without a file: $(cat "$work/err")"
[[ $(grep -c "needs a file" "$work/err") -eq 1 ]] || fail "the error is printed more than once"
for bad in "bpm" "bpm -j 0 x.mp3" "bpm --frobnicate x.mp3" "match" "match fast" "match 120 --tolerance wide" \
           "scan" "scan a b" "workout" "workout render" "workout render 5:00x --out /tmp" \
           "workout play x --out /tmp" "workout render x" "workout render x --out /tmp --stretch 90%" \
           "workout render x --out /tmp --crossfade 2" "workout render x --out /tmp --cadence 20"; do
  read -r -a words <<<"$bad"
  run "${words[@]}"
  expect_status 2 "'$bad'"
  grep -q "^pulsewright ${words[0]}: " "$work/err" || fail "'$bad' gives no reason"
done

# bpm: one line per file in the order given, failures named on stderr, status 1 when any failed.
cd "$work/music"
run bpm -j 2 sub/b150.mp3 a120.mp3 broken.mp3 missing.mp3 ../runtime
expect_status 1 "bpm with failures"
[[ "$(cat "$work/out")" == $'150.00\tsub/b150.mp3\n120.00\ta120.mp3' ]] || fail "bpm printed $(cat "$work/out")"
grep -q "^pulsewright: broken.mp3: the file could not be decoded$" "$work/err" || fail "broken.mp3 not named"
grep -q "^pulsewright: missing.mp3: no such file$" "$work/err" || fail "missing.mp3 not named"
grep -q "^pulsewright: ../runtime: not a regular file$" "$work/err" || fail "a folder is not a file"
no_bar "bpm"
run bpm a120.mp3 sub/b150.mp3
expect_status 0 "bpm of good files"
run bpm --json a120.mp3 broken.mp3
expect_status 1 "bpm --json with a failure"
json_check 'd[0]["bpm"] == 120.0 and d[0]["status"] == "known" and d[0]["file"].endswith("/music/a120.mp3")'
json_check 'd[1]["bpm"] is None and d[1]["status"] == "failed" and "decoded" in d[1]["error"]'
cd "$work"

# A progress bar on a terminal: the same measurement through a pseudo-terminal.
click 0.4 40 "At 150 again" "$work/music/c150.mp3" 2>/dev/null || true
script -qec "'$program' bpm '$work/music/c150.mp3' --data-dir '$work/data' --config-dir '$work/config'" /dev/null \
  >"$work/tty" 2>&1 || true
grep -q 'Measuring \[' "$work/tty" || fail "no progress bar on a terminal: $(cat -v "$work/tty")"
rm "$work/music/c150.mp3"

# scan: every audio file, the known tempo or nothing; --measure measures what has none.
printf 'also not audio' >"$work/music/sub/other.mp3"
run scan "$work/music"
expect_status 0 "scan"
grep -q $'^120.00\t'"$work/music/a120.mp3"'$' "$work/out" || fail "scan lost the known tempo"
grep -q $'^\t'"$work/music/sub/other.mp3"'$' "$work/out" || fail "scan did not list the new file"
[[ $(wc -l <"$work/out") -eq 4 ]] || fail "scan listed $(wc -l <"$work/out") files, not 4"
no_bar "scan"
run scan "$work/music" --measure --json
expect_status 1 "scan --measure with undecodable files"
json_check 'len(d) == 4 and sorted(x["status"] for x in d) == ["failed", "failed", "known", "known"]'
json_check 'all(x["bpm"] is None and x["error"] for x in d if x["status"] == "failed")'
no_bar "scan --measure"
rm "$work/music/broken.mp3" "$work/music/sub/other.mp3"
run scan "$work/music" --measure
expect_status 0 "scan --measure"
run scan "$work/nothing"
expect_status 1 "scan of a missing folder"

# scan: what could not be listed is named on stderr and in --json, and the status says so.
mkdir -p "$work/odd/fine" "$work/odd/bar|folder/inside"
printf 'x' >"$work/odd/fine/a.mp3"
printf 'x' >"$work/odd/bar|folder/inside/hidden.mp3"
printf 'x' >"$work/odd/one|two.mp3"
unread=1
if [[ $EUID -ne 0 ]]; then  # root reads a folder whatever its permissions
  mkdir -p "$work/odd/locked" && printf 'x' >"$work/odd/locked/b.mp3" && chmod 000 "$work/odd/locked"
  unread=2
fi
run scan "$work/odd"
[[ $EUID -ne 0 ]] && chmod 755 "$work/odd/locked"
expect_status 1 "scan with a folder not read and a file passed over"
[[ $(wc -l <"$work/out") -eq 1 ]] || fail "scan of odd listed $(wc -l <"$work/out") files, not 1"
grep -q "^pulsewright: $work/odd/bar:folder: folder not read: its name holds a vertical bar" "$work/err" ||
  fail "the folder with a '|' is not named"
grep -q "^pulsewright: $work/odd/one:two.mp3: passed over: " "$work/err" || fail "the file with a '|' is not named"
if [[ $EUID -ne 0 ]]; then
  grep -q "^pulsewright: $work/odd/locked: folder not read: Permission denied$" "$work/err" ||
    fail "the locked folder is not named"
fi
grep -q "; $unread folders\? not read; 1 file passed over$" "$work/err" || fail "the summary leaves them out"
[[ $EUID -ne 0 ]] && chmod 000 "$work/odd/locked"
run scan "$work/odd" --json
[[ $EUID -ne 0 ]] && chmod 755 "$work/odd/locked"
expect_status 1 "scan --json with a folder not read"
json_check 'sum(x["status"] == "unread" for x in d) == '"$unread"' and sum(x["status"] == "skipped" for x in d) == 1'
json_check 'all(x["error"] for x in d if x["status"] in ("unread", "skipped"))'
rm -rf "$work/odd"

# match: the tracks near a tempo; half time; an M3U8 playlist written whole.
run match 121
expect_status 0 "match"
[[ "$(cat "$work/out")" == $'120.00\tClicker\tAt 120\t'"$work/music/a120.mp3" ]] || fail "match 121 printed $(cat "$work/out")"
grep -Eq "^1 track, 0:[0-9]{2} in all$" "$work/err" || fail "match gives no summary: $(cat "$work/err")"
# On a terminal the columns line up with blanks instead of tabs.
script -qec "'$program' match 135 --tolerance 20 --data-dir '$work/data' --config-dir '$work/config'" /dev/null \
  >"$work/tty" 2>&1 || true
grep -q $'\t' "$work/tty" && fail "tabs on a terminal: $(cat -A "$work/tty")"
[[ $(awk -v w="$work" '/Clicker/ { print index($0, w) }' "$work/tty" | sort -u | wc -l) -eq 1 ]] ||
  fail "columns not aligned: $(cat "$work/tty")"
grep -q "^3 tracks, " "$work/tty" || fail "no summary on a terminal"
run match 300 --half-time --tolerance 4 --json --m3u8 "$work/run.m3u8"
expect_status 0 "match --half-time"
json_check 'len(d) == 1 and d[0]["kind"] == "half" and d[0]["bpm"] == 150.0 and d[0]["path"].endswith("/b150.mp3")'
[[ "$(head -1 "$work/run.m3u8")" == "#EXTM3U" ]] || fail "no M3U8 header"
grep -qx "$work/music/sub/b150.mp3" "$work/run.m3u8" || fail "the playlist lacks the track"
grep -q '^#EXTINF:[0-9]*,Clicker - At 150$' "$work/run.m3u8" || fail "the playlist lacks the track's name"
run match 300 --tolerance 4
[[ ! -s "$work/out" ]] || fail "match 300 without --half-time listed $(cat "$work/out")"
run match 120 --m3u8 "$work/no/such/folder/x.m3u8"
expect_status 1 "match into a missing folder"
grep -q "the playlist was not written" "$work/err" || fail "no reason for the unwritten playlist"

# playlists: none stored says so on standard error, status 0, nothing on standard output.
run playlists
expect_status 0 "playlists with none stored"
[[ ! -s "$work/out" ]] || fail "playlists with none printed $(cat "$work/out")"
grep -q "no playlists are stored yet" "$work/err" || fail "playlists with none says nothing"

# playlists: stored through the console page, found by keyword.
"$program" invoke "${folders[@]}" 'savePlaylist |nMorning run|dEasy|gRock|t300|o1,2' >/dev/null 2>&1
"$program" invoke "${folders[@]}" 'savePlaylist |nSprints|dHard|gPop|t200|o2' >/dev/null 2>&1
run playlists run
expect_status 0 "playlists"
[[ "$(cat "$work/out")" == $'1\tMorning run\tRock\t2\tEasy' ]] || fail "playlists run printed $(cat "$work/out")"
run playlists --json
json_check 'len(d) == 2 and {x["name"] for x in d} == {"Morning run", "Sprints"} and [1, 2] in [[t["id"] for t in x["tracks"]] for x in d]'
json_check '[t for t in d[0]["tracks"] if t["id"] == 2] == next(x for x in d if x["name"] == "Sprints")["tracks"]'
json_check 'all(set(t) >= {"id", "artist", "title", "bpm", "kind", "path"} for x in d for t in x["tracks"])'
json_check 'sorted(t["bpm"] for t in d[0]["tracks"]) == [120.0, 150.0]'
run playlists nothing-like-it
expect_status 0 "playlists without a match"
[[ ! -s "$work/out" ]] || fail "playlists without a match printed something"
grep -q "no playlist matches" "$work/err" || fail "playlists without a match says nothing"
# playlists --m3u8 ID FILE: the stored playlist as a file; a missing ID or file is refused.
run playlists --m3u8 2 "$work/sprints.m3u8"
expect_status 0 "playlists --m3u8"
# Track ids follow the order the measurement finished in; the paths are relative to the file.
[[ "$(cat "$work/sprints.m3u8")" =~ ^$'#EXTM3U\n#EXTINF:'[0-9]+',Clicker - At 1'[25]$'0\nmusic/'(a120|sub/b150)'.mp3'$ ]] ||
  fail "playlists --m3u8 wrote $(cat "$work/sprints.m3u8")"
run playlists --m3u8 99 "$work/none.m3u8"
expect_status 1 "playlists --m3u8 of a missing ID"
grep -q "no playlist has the ID 99" "$work/err" || fail "no reason for a missing ID"
[[ ! -e "$work/none.m3u8" ]] || fail "a file was written for a missing ID"
run playlists --m3u8 2
expect_status 2 "playlists --m3u8 without a file"

# workout render: the planner fills the plan from the library (stretching lets the 120 BPM
# track serve 124), the copy is stretched to the cadence, cut at the segment's end and tagged.
run workout render "0:18 at 124 cut" --out "$work/renders" --json -j 2
expect_status 0 "workout render"
json_check 'd["rendered"] == 1 and d["stretcher"] == "rubberband" and len(d["files"]) == 1 and d["playlist"].endswith("Workout.m3u8")'
rendered=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["files"][0])' "$work/out")
[[ "$(ffprobe -v error -show_entries format_tags=TBPM -of csv=p=0 "$rendered")" == 124 ]] || fail "the render's tempo tag"
python3 -c 'import sys; d=float(sys.argv[1]); sys.exit(0 if abs(d - 18) < 0.1 else 1)' \
  "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$rendered")" || fail "the cut is not at 18 s"
run workout render "0:18 at 124 cut" --out "$work/renders" --stretch 1%
expect_status 1 "workout render without a track within the stretch"
grep -q "nothing to render" "$work/err" || fail "no reason for an empty render"

# Any saved playlist copied at a cadence: every track stretched to it.
run workout render "Morning run" --cadence 135 --stretch 15% --out "$work/renders" --json
expect_status 0 "workout render --cadence"
json_check 'd["rendered"] == 2 and d["folder"].endswith("/Morning run") and d["over_limit"] == 0'
for f in "$work/renders/Morning run/"*.mp3; do
  [[ "$(ffprobe -v error -show_entries format_tags=TBPM -of csv=p=0 "$f")" == 135 ]] || fail "$f is not tagged 135"
done
run workout render "No such list" --cadence 135 --out "$work/renders"
expect_status 2 "workout render --cadence of a missing playlist"

# A signal (Ctrl+C or SIGTERM) during a measurement: the files done are printed, the rest named as not measured, status
# 130, no work file left behind, and the data folder free again.
mkdir -p "$work/long"
sox -n -r 22050 -c 1 "$work/long.wav" synth 0.02 sine 1000 pad 0 0.48 repeat 60 2>/dev/null
for n in 1 2 3 4 5 6 7 8; do lame --quiet --ta "Long" --tt "Long $n" "$work/long.wav" "$work/long/$n.mp3"; done
status=0
"$program" bpm -j 1 "$work"/long/*.mp3 "${folders[@]}" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 500); do compgen -G "$work/data/oldrate-measure-*" >/dev/null && break; sleep 0.01; done
kill -TERM "$pid"  # Ctrl+C is SIGINT, which a script's background job ignores; SIGTERM takes the same path
wait "$pid" || status=$?
pid=
expect_status 130 "bpm interrupted"
grep -q "interrupted before it was measured" "$work/err" || fail "the unmeasured files are not named"
grep -Eq "^pulsewright: interrupted: [0-9]+ measured, [1-9][0-9]* not reached$" "$work/err" ||
  fail "no count of measured and not reached: $(cat "$work/err")"
grep -q "failed" "$work/err" && fail "an interrupted bpm reports failures: $(cat "$work/err")"
compgen -G "$work/data/oldrate-*" >/dev/null && fail "work files left: $(ls "$work/data")"
run playlists
expect_status 0 "playlists after an interrupted bpm"

# Beside a running page host the commands refuse, say why, and change nothing.
: >"$work/server.log"
"$program" --no-browser "${folders[@]}" --log-file "$work/server.log" >"$work/server.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "serving its page" "$work/server.out" && break; sleep 0.1; done
grep -q "serving its page" "$work/server.out" || fail "the page host did not start"
for command in "bpm $work/music/a120.mp3" "scan $work/music" "match 120" "playlists" "invoke setFocus"; do
  read -r -a words <<<"$command"
  run "${words[@]}"
  expect_status 3 "$command beside the page host"
  grep -q "Pulsewright is already running on the data folder $work/data" "$work/err" || fail "no clear refusal"
done
kill -TERM "$pid"
wait "$pid"
pid=
run playlists
expect_status 0 "playlists after the page host ended"

# The console holds the data folder as the other entries do: nothing runs beside it.
# Once the console holds the lock (its flock shows in /proc/locks) it is stopped there, lock in
# hand; a run that ends before it can be stopped is tried again.
holds_lock() { grep -q "FLOCK .* $pid " /proc/locks; }
held=0
for _ in $(seq 20); do
  "$program" invoke "${folders[@]}" "measureLibrary |p$work/music|s1|i1" >"$work/invoke.out" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && ! holds_lock; do :; done
  if kill -STOP "$pid" 2>/dev/null && holds_lock; then
    held=1
    run playlists
  fi
  kill -CONT "$pid" 2>/dev/null || true
  wait "$pid" || fail "invoke failed: $(cat "$work/invoke.out")"
  pid=
  [[ $held -eq 1 ]] && break
done
[[ $held -eq 1 ]] || fail "invoke was never seen holding the data folder's lock"
expect_status 3 "playlists beside invoke"
grep -q "already running on the data folder" "$work/err" || fail "no clear refusal beside invoke"

# A library that another program holds locked is said to be so at once, in plain words, and is
# used again as soon as that program lets go.
python3 - "$work/data/bpm.db" "$work/locked" "$work/release" <<'PY' &
import os, sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
open(sys.argv[2], "w").close()
while not os.path.exists(sys.argv[3]):
    time.sleep(0.02)
db.execute("COMMIT")
PY
pid=$!
for _ in $(seq 250); do [[ -e "$work/locked" ]] && break; sleep 0.02; done
[[ -e "$work/locked" ]] || fail "the library could not be locked for the test"
for command in "bpm $work/music/a120.mp3" "playlists"; do
  read -r -a words <<<"$command"
  run "${words[@]}"
  expect_status 1 "$command on a locked library"
  grep -q "the track library is locked by another program" "$work/err" || fail "$command: no plain reason"
  grep -q "SQLITE_BUSY" "$work/err" && fail "$command: a bare SQLite code"
done
touch "$work/release"
wait "$pid"
pid=
run bpm "$work/music/a120.mp3"
expect_status 0 "bpm once the library is free"

# A data folder that cannot be written is said to be so, not taken for another instance (the
# lock's own folder cannot be made in it when there is no runtime folder).
mkdir -p "$work/readonly"
chmod 555 "$work/readonly"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  chmod 755 "$work"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
if "${as_user[@]}" "$program" --version >/dev/null 2>&1; then
  for entry in playlists "invoke setFocus" "--no-browser"; do
    read -r -a words <<<"$entry"
    status=0
    env -u XDG_RUNTIME_DIR "${as_user[@]}" "$program" "${words[@]}" --data-dir "$work/readonly" \
      --config-dir "$work/readonly/config" >"$work/out" 2>"$work/err" || status=$?
    expect_status 1 "$entry on an unwritable data folder"
    grep -q "already running\|another instance" "$work/err" && fail "$entry: an unwritable folder taken for another instance"
    grep -q "cannot use the data folder $work/readonly: .*Permission denied" "$work/err" ||
      fail "$entry: no clear reason: $(cat "$work/err")"
  done
else
  echo "skipped: the unwritable data folder (the program cannot run as an unprivileged user here)"
fi
echo "command line ok"
