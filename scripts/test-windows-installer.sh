#!/usr/bin/env bash
# Tests the Windows installer that scripts/package-windows.sh made, under wine64 in a Wine prefix
# of its own (a temporary folder, removed afterwards with its wineserver): a silent install, what
# it put where (files, Start menu entry, the uninstall entry), the installed program run, then two
# silent uninstalls: the plain one keeps the user's library and settings, /REMOVEDATA removes them.
#   scripts/test-windows-installer.sh [build folder]   (default build-windows/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-${PULSEWRIGHT_WINDOWS_BUILD_DIR:-$root/build-windows}}" && pwd)
packages=$build/packages
staging=$packages/Pulsewright
started=$SECONDS

version=$(sed -n 's/^!define PULSEWRIGHT_VERSION "\(.*\)"$/\1/p' "$build/packaging/windows/version.nsh")
installer=$packages/Pulsewright-Setup-$version.exe
[[ -f "$installer" ]] || { echo "installer test: no $installer: run scripts/package-windows.sh first" >&2; exit 1; }

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/pulsewright-installer.XXXXXX")
# No menu entries or file associations of the Wine prefix in the desktop of the machine's user.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# Each Windows program gets two minutes: a hung installer or program fails the test instead of
# stopping the test command.
wine_run() { timeout 120 "$root/scripts/wine-run.sh" "$@"; }
failures=0
fail() {
  echo "installer test: FAIL: $*" >&2
  failures=$((failures + 1))
}
check() {
  local what=$1
  shift
  if "$@"; then echo "installer test: ok: $what"; else fail "$what"; fi
}

wine_run wineboot --init >/dev/null 2>&1 || { echo "installer test: wineboot could not make the Wine prefix" >&2; exit 1; }

# The folders as Windows names them, and where they are in the prefix.
windows_dir() { wine_run cmd /c echo "%$1%" | tail -1; }
unix_dir() { wine_run winepath -u "$1" | tail -1; }
local_app_data_w=$(windows_dir LOCALAPPDATA)
app_data_w=$(windows_dir APPDATA)
install_dir_w="$local_app_data_w\\Programs\\Pulsewright"
install_dir=$(unix_dir "$install_dir_w")
data_dir=$(unix_dir "$local_app_data_w\\Pulsewright")
shortcut=$(unix_dir "$app_data_w\\Microsoft\\Windows\\Start Menu\\Programs")/Pulsewright.lnk
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pulsewright'
settings_key='HKCU\Software\Kestrelune\Pulsewright'

# A registry value's data as `reg query` prints it; empty when the value is missing.
reg_value() {
  wine_run reg query "$1" /v "$2" 2>/dev/null |
    awk -v name="$2" '$1 == name { sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+/, ""); print; exit }'
}
key_exists() { wine_run reg query "$1" >/dev/null 2>&1; }
fails() { ! "$@"; }
no_key() { ! key_exists "$1"; }

# The program is checked once the Windows build makes it (then the packages must carry it); a
# build without it gives packages of what it makes, and says so.
program_built=false
[[ -f "$build/bin/pulsewright.exe" ]] && program_built=true

# Every installed file is the packaged one, byte for byte, and nothing else came with them but
# the uninstaller.
same_tree() {
  diff -r --exclude=uninstall.exe "$staging" "$install_dir" >/dev/null
}
program_files_gone() {
  [[ ! -e "$install_dir/bin" && ! -e "$install_dir/share" && ! -e "$install_dir/licences" ]]
}

check_installed() {
  check "installed files are the packaged files" same_tree
  check "the uninstaller is installed" test -f "$install_dir/uninstall.exe"
  check "the modules are beside the program" \
    test -f "$install_dir/bin/pulsewright-tempo.dll" -a -f "$install_dir/bin/pulsewright-decode.dll"
  check "the page is installed" test -f "$install_dir/share/pulsewright/page/App.html"
  check "the licences are installed" test -f "$install_dir/licences/Pulsewright.txt" -a -f "$install_dir/licences/ffmpeg.txt"
  check "the uninstall entry names the program" test "$(reg_value "$uninstall_key" DisplayName)" = Pulsewright
  check "the uninstall entry has the version $version" test "$(reg_value "$uninstall_key" DisplayVersion)" = "$version"
  check "the uninstall entry has the install folder" test "$(reg_value "$uninstall_key" InstallLocation)" = "$install_dir_w"
  check "the uninstall entry runs the uninstaller" \
    test "$(reg_value "$uninstall_key" UninstallString)" = "\"$install_dir_w\\uninstall.exe\""
}

# The portable zip: the same files, in a folder of their own.
zip_holds_the_tree() {
  diff <(unzip -Z1 "$packages/Pulsewright-$version-windows-x64.zip" | grep -v '/$' | sort) \
    <(cd "$packages" && find Pulsewright -type f | sort) >/dev/null
}
check "the zip holds the installed files under Pulsewright\\" zip_holds_the_tree

echo "installer test: $(basename "$installer") into $install_dir_w"
check "the silent install succeeds" wine_run "$installer" /S
check_installed
installed_kib=$(du -sk --apparent-size "$install_dir" | cut -f1)
if $program_built; then
  check "the program is installed" test -f "$install_dir/bin/pulsewright.exe"
  check "the Start menu entry is there" test -f "$shortcut"
  check "the Start menu entry opens the program" grep -aq 'pulsewright\.exe' "$shortcut"
  version_text=$(wine_run "$install_dir/bin/pulsewright.exe" --version 2>&1 || true)
  check "the installed program runs and tells its version ($version_text)" grep -q "$version" <<<"$version_text"
  # Without --data-dir the program makes its library in the user's data folder.
  playlists_text=$(wine_run "$install_dir/bin/pulsewright.exe" playlists 2>&1 || true)
  check "the installed program lists no playlists ($playlists_text)" grep -q "no playlists" <<<"$playlists_text"
  check "the program made its library in %LOCALAPPDATA%\\Pulsewright" test -s "$data_dir/bpm.db"
  # While the program runs, neither an uninstall nor an install over it touches anything.
  program_log=$WINEPREFIX/program.log
  "$root/scripts/wine-run.sh" "$install_dir/bin/pulsewright.exe" --no-browser >"$program_log" 2>&1 &
  program=$!
  for _ in $(seq 300); do
    grep -q "page host: serving" "$program_log" && break
    sleep 0.1
  done
  check "the installed program serves its page" grep -q "page host: serving" "$program_log"
  check "an uninstall while the program runs fails" fails wine_run "$install_dir/uninstall.exe" /S "_?=$install_dir_w"
  check "and leaves every installed file" same_tree
  check "and leaves the uninstall entry" key_exists "$uninstall_key"
  check "and leaves the Start menu entry" test -f "$shortcut"
  check "an install over the running program fails" fails wine_run "$installer" /S
  check "and leaves every installed file" same_tree
  "$wineserver" -k
  wait "$program" || true
else
  echo "installer test: NOT RUN: the program's own checks (Start menu entry, running it, its library in the data folder): this Windows build makes no pulsewright.exe yet"
  check "no Start menu entry points at a missing program" test ! -e "$shortcut"
  # The library as the program would leave it.
  mkdir -p "$data_dir"
  printf 'library\n' >"$data_dir/bpm.db"
fi
# And a setting of the user's.
wine_run reg add "$settings_key" /v LastDir /t REG_SZ /d 'C:\Music' /f >/dev/null
library_sum=$(md5sum <"$data_dir/bpm.db" 2>/dev/null || echo missing)
library_kept() { [[ -f "$data_dir/bpm.db" && "$(md5sum <"$data_dir/bpm.db")" == "$library_sum" ]]; }

# The plain uninstall, waited for as NSIS documents it (_?= runs the uninstaller in place, which
# then cannot remove itself or its folder: that is left to the caller).
check "the silent uninstall succeeds" wine_run "$install_dir/uninstall.exe" /S "_?=$install_dir_w"
check "the program's files are gone" program_files_gone
check "the Start menu entry is gone" test ! -e "$shortcut"
check "the uninstall entry is gone" no_key "$uninstall_key"
check "the library is kept" library_kept
check "the settings are kept" test "$(reg_value "$settings_key" LastDir)" = 'C:\Music'
rm -f "$install_dir/uninstall.exe"
rmdir "$install_dir"

# An install over a kept library finds it untouched; then the uninstall that removes everything,
# started from the uninstall entry as Windows starts it (it hands over to a copy of itself and
# returns at once: wineserver -w waits for every process of the prefix).
check "the second silent install succeeds" wine_run "$installer" /S
check_installed
check "the kept library survives a new install" library_kept
quiet_uninstall=$(reg_value "$uninstall_key" QuietUninstallString)
check "the uninstall entry has a silent uninstall" test "$quiet_uninstall" = "\"$install_dir_w\\uninstall.exe\" /S"
check "the silent uninstall with /REMOVEDATA succeeds" wine_run "$install_dir/uninstall.exe" /S /REMOVEDATA
timeout 120 "$wineserver" -w || fail "the uninstaller's copy did not end within two minutes"
check "the install folder is gone" test ! -e "$install_dir"
check "the library is gone" test ! -e "$data_dir"
check "the settings are gone" no_key "$settings_key"
check "the uninstall entry is gone" no_key "$uninstall_key"

echo "installer test: installer $(du -k --apparent-size "$installer" | cut -f1) KiB, installed folder $installed_kib KiB (with the uninstaller), $((SECONDS - started)) s"
if ((failures > 0)); then
  echo "installer test: $failures checks failed" >&2
  exit 1
fi
echo "installer test: all checks passed"
