#!/usr/bin/env bash
# Builds the FFmpeg that the decoder module (decode/) links, from Debian's own source package:
# static and position-independent, with only the demuxers, decoders and parsers of the formats the
# program reads (core/audio_formats.cpp), reading files only. Debian's shared FFmpeg brings in some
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

recipe_ffmpeg() {
  local demuxers=mp3,asf,mov,aac,flac,ogg,wav,aiff
  local decoders=mp1,mp1float,mp2,mp2float,mp3,mp3float,wmav1,wmav2,wmapro,wmalossless,wmavoice
  decoders+=,aac,aac_fixed,alac,flac,vorbis,opus,'pcm_*'
  ./configure --prefix="$1" --enable-pic --enable-static --disable-shared --pkg-config=false \
    --disable-everything --disable-autodetect --disable-programs --disable-doc --disable-network \
    --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc --disable-debug \
    --enable-demuxer=$demuxers --enable-decoder="$decoders" \
    --enable-parser=mpegaudio,aac,flac,vorbis,opus --enable-protocol=file
  make -j"$jobs"
  make install
}

build_dependency ffmpeg 1 recipe_ffmpeg
