#pragma once
// Whether an MP4-family file (.m4a, .m4b, .mp4) holds a video track: the folder scan lists only
// the audio-only ones, since a film is no track for a playlist. A cover picture is no video
// track (it sits in the tags). Decoding a video file given by name still measures its first
// audio stream (scan/audio_decode.h).
//
// Threads: any, several at once.

#include <string>

namespace pulsewright::scan {

// True when the file's "moov" holds a track whose handler is "vide"; false for an audio-only
// file and for anything that cannot be read as MP4.
bool mp4HoldsVideo(const std::string& path);

}  // namespace pulsewright::scan
