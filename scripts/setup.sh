#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Pulsewright needs.
# Idempotent: when everything is already there it prints nothing and touches nothing.
#   scripts/setup.sh          build + run + test packages
#   scripts/setup.sh --bench  also the peer tempo detectors the benchmark compares against
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # libraries
  libsqlite3-dev libtag1-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  # the decoder module's own FFmpeg (scripts/decoder-ffmpeg.sh) is built from Debian's source
  # with its assembly
  nasm
  # the workout render: FFmpeg's filters (rubberband, librubberband) and espeak-ng for spoken cues
  libavfilter-dev libespeak-ng-dev espeak-ng
  libminizip-dev zlib1g-dev libcurl4-openssl-dev libboost-dev uuid-dev libssl-dev libfftw3-dev
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg sox lame unzip python3 curl openssl python3-mutagen dosfstools mtools locales
  # small file systems of the tests' own: ext4 and FAT images mounted without root
  fuse2fs fusefat
  # page tests
  chromium xdg-utils
  # fuzz targets (clang with libFuzzer's runtime)
  clang libclang-rt-14-dev
  # scripts/lint.sh (clang-tidy brings run-clang-tidy)
  clang-format clang-tidy
  # the program's own window, and its tests on a virtual display
  libwebkit2gtk-4.1-dev xvfb xauth
  # the Debian package
  dpkg-dev file lintian
  # the Windows build (scripts/build-windows.sh): the cross compilers, zlib for them, the tools that
  # build the libraries from Debian's sources (tclsh makes SQLite's amalgamation), wine to test
  # the program and NSIS for its installer
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest tcl wine64 nsis zip
  # ... and for the render's libraries: Meson builds Rubber Band, autotools espeak-ng, whose voice
  # data the Windows program ships from the build machine's own copy
  meson autoconf automake libtool espeak-ng-data
)
# Node.js and npm drive the browser tests; a machine that already has them (from any source) keeps them.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(aubio-tools soundstretch bpm-tools libqm-dsp-dev time)
fi

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)

# The Windows build compiles its libraries from Debian's source packages (apt-get source), which
# need a deb-src entry: the same archives as the deb entries.
add_source_entries() {
  local sources=/etc/apt/sources.list.d
  grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list "$sources" && return 1
  if [[ -f $sources/debian.sources ]]; then
    sed 's/^Types: deb$/Types: deb-src/' "$sources/debian.sources" |
      "${sudo_cmd[@]}" tee "$sources/debian-src.sources" >/dev/null
  elif [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | "${sudo_cmd[@]}" tee "$sources/debian-src.list" >/dev/null
  fi
}
if add_source_entries; then
  "${sudo_cmd[@]}" apt-get update -qq
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A locale with a decimal comma: the tests check that no payload, statement or file follows it.
if ! locale -a 2>/dev/null | grep -qx 'de_DE.utf8'; then
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
