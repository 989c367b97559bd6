# shellcheck shell=bash
# Sourced first by the shell tests that run the program: a work folder of their own, with a
# runtime folder of their own so that no running Pulsewright's instance lock or opener files are
# seen, both removed at exit. A program a test left running in the background ($pid) is ended
# first, so that the exit does not wait for it nor leave it holding the data folder.
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
