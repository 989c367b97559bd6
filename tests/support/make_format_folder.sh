#!/bin/sh
# Makes one short drum track of every audio format the program reads beyond MP3 and WMA, each
# with its own tags and a tempo tag in that format's layout, plus an MP4 film (video and sound).
#   make_format_folder.sh DIR [BPM] [SECONDS] [TAG_BPM]
# Files: aac.m4a (AAC), alac.m4a (ALAC), song.aac (ADTS, no tags), song.flac, vorbis.ogg,
# song.opus, song.wav (ID3v2 chunk and RIFF INFO), song.aiff, film.mp4 (not tagged). Every
# tagged file has artist "Artist <format>", title "Title <format>", album "Formats", year 2021,
# genre "Electronic" and the tag tempo TAG_BPM. Uses ffmpeg and Debian's python3-mutagen.
set -eu
dir=$1
bpm=${2:-120}
seconds=${3:-8}
tag_bpm=${4:-118}
here=$(dirname "$0")
tool="$here/../scan/tag_tool.py"
mkdir -p "$dir"
beat=$(awk "BEGIN { printf \"%.6f\", 60 / $bpm }")
drums="0.8*sin(2*PI*55*t)*exp(-25*mod(t,$beat)) + 0.5*(random(0)*2-1)*exp(-40*mod(t-$beat,2*$beat))*gte(mod(t,2*$beat),$beat) + 0.15*(random(1)*2-1)*exp(-90*mod(t,$beat/2))"
source="$dir/.drums.wav"
ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc='$drums':s=44100:d=$seconds" -ac 2 -c:a pcm_s16le "$source"
encode() { # output, then ffmpeg's arguments
  out=$1
  shift
  ffmpeg -nostdin -v error -y -i "$source" -map_metadata -1 "$@" "$dir/$out"
}
encode aac.m4a -c:a aac -b:a 96k
encode alac.m4a -c:a alac
encode song.aac -c:a aac -b:a 96k -f adts
encode song.flac -c:a flac
encode vorbis.ogg -c:a libvorbis -q:a 3
encode song.opus -c:a libopus -b:a 64k
encode song.wav -c:a pcm_s16le
encode song.aiff -c:a pcm_s16be
ffmpeg -nostdin -v error -y -f lavfi -i "color=c=blue:s=64x48:d=$seconds:r=5" -i "$source" \
  -map 0:v -map 1:a -c:v mpeg4 -c:a aac -b:a 96k -shortest "$dir/film.mp4"
rm -f "$source"
tag() { # file, format label
  /usr/bin/python3 "$tool" set "$dir/$1" "artist=Artist $2" "title=Title $2" album=Formats \
    year=2021 genre=Electronic "bpm=$tag_bpm"
}
tag aac.m4a M4A
tag alac.m4a ALAC
tag song.flac FLAC
tag vorbis.ogg Vorbis
tag song.opus Opus
tag song.wav WAV
tag song.aiff AIFF
