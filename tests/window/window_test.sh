#!/usr/bin/env bash
# The program's own window, run under a virtual X display (xvfb-run gives DISPLAY):
# it opens with the title "Pulsewright" at the remembered size (never below 800x600), its page
# connects, the command line refuses to write beside it, closing it shuts the program down in
# order and frees the data folder, and the size is remembered; the page comes back by itself when
# its web process dies. --browser and a missing display
# keep the browser's behaviour; a second start brings the running window forward.
set -euo pipefail
program=$1
tool=$2
# shellcheck source=SCRIPTDIR/../support/script_start.sh
source "$(dirname "$0")/../support/script_start.sh"
setting=$work/config/Software/Kestrelune/Pulsewright/WindowSize
fail() { echo "FAIL: $*"; echo "--- log"; cat "$work/log" 2>/dev/null || true; exit 1; }

wait_for_log() {  # text seconds
  for _ in $(seq $(( $2 * 10 ))); do
    grep -q "$1" "$work/log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no '$1' in the log within $2 s"
}

wait_for_exit() {  # seconds; sets status
  for _ in $(seq $(( $1 * 10 ))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      pid=
      return 0
    fi
    sleep 0.1
  done
  fail "the program did not end within $1 s"
}

# SIGTERM ends the window as closing it does: the program must exit with 0. $1 says when.
end_by_signal() {
  kill -TERM "$pid"
  wait_for_exit 30
  [[ $status -eq 0 ]] || fail "exit status $status $1"
}

start() {
  : >"$work/log"
  : >"$work/out"
  "$program" --data-dir "$work/data" --config-dir "$work/config" --log-file "$work/log" "$@" \
    >"$work/out" 2>"$work/err" &
  pid=$!
}

# 1. A remembered size is used; the page connects; the title is the program's.
mkdir -p "$(dirname "$setting")"
printf '1000x700' >"$setting"
start
wait_for_log "page host: a page has connected" 60
title=$("$tool" title pulsewright 20) || fail "no window"
[[ "$title" == "Pulsewright" ]] || fail "title is '$title'"
size=$("$tool" size pulsewright)
[[ "$size" == "1000x700" ]] || fail "size is $size, not the remembered 1000x700"
grep -q "serving its page at" "$work/out" && fail "the window printed the page's address"

# 2. While the window runs the command line refuses, and says why.
code=0
"$program" playlists --data-dir "$work/data" --config-dir "$work/config" >"$work/cli-out" 2>"$work/cli-err" || code=$?
[[ $code -eq 3 ]] || fail "playlists beside the window ended with $code"
grep -q "already running on the data folder" "$work/cli-err" || fail "no clear refusal: $(cat "$work/cli-err")"

# 3. A second start brings the window forward and opens nothing else.
BROWSER=false "$program" --data-dir "$work/data" --config-dir "$work/config" >"$work/second" 2>&1 ||
  fail "the second start failed: $(cat "$work/second")"
grep -q "its window is brought forward" "$work/second" || fail "second start: $(cat "$work/second")"
wait_for_log "a later start asked for the window" 10

# 3a. When the page's web process dies the window loads the page again by itself, access and all.
web=$(pgrep -P "$pid" -f WebKitWebProcess | head -1) || true
[[ -n "$web" ]] || fail "no web process under the program"
connections=$(grep -c "page host: a page has connected" "$work/log")
kill -KILL "$web"
wait_for_log "the page's web process ended" 20
for _ in $(seq 300); do
  (( $(grep -c "page host: a page has connected" "$work/log") > connections )) && break
  sleep 0.1
done
(( $(grep -c "page host: a page has connected" "$work/log") > connections )) ||
  fail "the page did not come back after its web process died"

# 4. Closing the window (as the title bar's close button does) shuts the program down in order.
"$tool" close pulsewright
wait_for_exit 30
[[ $status -eq 0 ]] || fail "exit status $status after closing the window"
grep -q "info: shut down" "$work/log" || fail "no orderly shut-down"
[[ -s "$setting" ]] || fail "the window's size was not remembered"
"$program" playlists --data-dir "$work/data" --config-dir "$work/config" >/dev/null ||
  fail "the data folder stayed locked after the window closed"

# 5. A stored size below the minimum opens at 800x600; a signal ends the window like closing it.
printf '300x200' >"$setting"
start
wait_for_log "page host: a page has connected" 60
size=$("$tool" size pulsewright 20)
[[ "$size" == "800x600" ]] || fail "size is $size, not the minimum 800x600"
end_by_signal "after SIGTERM"
grep -q "info: shut down" "$work/log" || fail "no orderly shut-down after SIGTERM"

# 6. --browser opens the browser ($BROWSER), not a window, and prints the address as before.
BROWSER=true start --browser
wait_for_log "page host: serving" 60
for _ in $(seq 30); do grep -q "serving its page at" "$work/out" && break; sleep 0.1; done
grep -q "serving its page at http://127.0.0.1:" "$work/out" || fail "--browser printed no address"
"$tool" title pulsewright 2 >/dev/null 2>&1 && fail "--browser opened a window"
end_by_signal "after SIGTERM with --browser"
grep -q "info: shut down" "$work/log" || fail "no orderly shut-down with --browser"

# 7. Without a display the address is printed, as before, and no window opens.
: >"$work/log"
env -u DISPLAY -u WAYLAND_DISPLAY "$program" --data-dir "$work/data" --config-dir "$work/config" \
  --log-file "$work/log" >"$work/out-no-display" 2>"$work/err" &
pid=$!
for _ in $(seq 600); do grep -q "serving its page at" "$work/out-no-display" && break; sleep 0.1; done
grep -q "serving its page at http://127.0.0.1:" "$work/out-no-display" || fail "no address printed without a display"
"$tool" title pulsewright 1 >/dev/null 2>&1 && fail "a window opened without a display"
end_by_signal "without a display"
echo "window ok"
