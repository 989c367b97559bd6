#!/usr/bin/env bash
# Builds the FFmpeg that the decoder module (decode/) links, from Debian's own source package:
# static and position-independent, with only the demuxers, decoders and parsers of the formats the
# program reads (scripts/ffmpeg-formats.sh), reading files only. Debian's shared FFmpeg brings in some
# 130 libraries for every codec it knows; loading them was most of the cost of measuring a short
# file. Built once into a cache outside the tree:
#   ${PULSEWRIGHT_LINUX_CACHE:-${XDG_CACHE_HOME:-~/.cache}/pulsewright-linux}/ffmpeg-<version>-r<n>/
# Prints the prefix on stdout (decode/CMakeLists.txt runs this); progress goes to stderr.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${PULSEWRIGHT_LINUX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pulsewright-linux}
jobs=${PULSEWRIGHT_JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { echo "decoder-ffmpeg: $*" >&2; }
# shellcheck source=scripts/debian-source.sh
source "$root/scripts/debian-source.sh"
# shellcheck source=scripts/ffmpeg-formats.sh
source "$root/scripts/ffmpeg-formats.sh"

recipe_ffmpeg() {
  ./configure --prefix="$1" --enable-pic --enable-static --disable-shared --pkg-config=false \
    --disable-everything --disable-autodetect --disable-programs --disable-doc --disable-network \
    --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc --disable-debug \
    --enable-demuxer=$ffmpeg_demuxers --enable-decoder="$ffmpeg_decoders" \
    --enable-parser=$ffmpeg_parsers --enable-protocol=file
  make -j"$jobs"
  make install
}

build_dependency ffmpeg 1 recipe_ffmpeg
