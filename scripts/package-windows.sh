#!/usr/bin/env bash
# Packages the Windows build (scripts/build-windows.sh) for users: from its install tree
# (cmake --install, laid out by the install rules: packaging/windows/CMakeLists.txt) it makes, in
# the build folder's packages/ folder,
#   Pulsewright-Setup-<version>.exe        the NSIS installer (packaging/windows/pulsewright.nsi)
#   Pulsewright-<version>-windows-x64.zip  the same files, to unpack and run from anywhere
# and prints their sizes and the installed folder's.
#   scripts/package-windows.sh [build folder]   (default build-windows/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-${PULSEWRIGHT_WINDOWS_BUILD_DIR:-$root/build-windows}}" && pwd)
out=$build/packages
staging=$out/Pulsewright

version_nsh=$build/packaging/windows/version.nsh
[[ -f "$version_nsh" ]] || { echo "package-windows: no $version_nsh: build the Windows program first (scripts/build-windows.sh)" >&2; exit 1; }
version=$(sed -n 's/^!define PULSEWRIGHT_VERSION "\(.*\)"$/\1/p' "$version_nsh")
[[ -n "$version" ]] || { echo "package-windows: no version in $version_nsh" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
# Stripped: the build tree keeps the debugging sections.
cmake --install "$build" --prefix "$staging" --strip >/dev/null

program_flag=()
if [[ -f "$staging/bin/pulsewright.exe" ]]; then
  program_flag=(-DWITH_PROGRAM)
else
  echo "package-windows: note: this build has no bin/pulsewright.exe yet; the packages hold only what it made" >&2
fi

installer=$out/Pulsewright-Setup-$version.exe
zipfile=$out/Pulsewright-$version-windows-x64.zip
makensis -V2 -NOCD -DSTAGING="$staging" -DVERSION_NSH="$version_nsh" -DOUTFILE="$installer" \
  "${program_flag[@]}" "$root/packaging/windows/pulsewright.nsi"
# The zip unpacks into a folder of its own, Pulsewright\, with the installer's layout.
(cd "$out" && zip -qr -X "$zipfile" Pulsewright)

size() { du -k --apparent-size "$1" | cut -f1; }
echo "package-windows: $(basename "$installer"): $(size "$installer") KiB"
echo "package-windows: $(basename "$zipfile"): $(size "$zipfile") KiB"
echo "package-windows: installed folder: $(du -sk --apparent-size "$staging" | cut -f1) KiB in $(find "$staging" -type f | wc -l) files"
