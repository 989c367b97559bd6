#pragma once
// Tempos kept in the files' own tags: read by the folder scan, written on request and into the
// copies a device copy makes.
//
// Read, in this order, the first that holds a usable tempo:
//   MP3: ID3v2 "TBPM" (versions 2.3 and 2.4; decimal text such as "128.5" or "128,5" as other
//        tools write it), then a "TXXX" frame whose description is "BPM" (any case).
//   WMA: the ASF attribute "WM/BeatsPerMinute" (text or a whole number).
//   M4A/MP4: the atom "tmpo" (a whole number).
//   FLAC, Ogg Vorbis, Opus, Ogg FLAC: the Vorbis comment "BPM", then "TEMPO".
//   WAV, AIFF: TBPM (then TXXX "BPM") of the file's ID3v2 chunk.
// A tempo of 0 or less, above kMaxTagTempo, or text that is not a number is no tempo.
//
// Written: MP3 gets one ID3v2 "TBPM" frame holding the whole tempo as Latin-1 text, in the ID3v2
// version the file already has (2.3 stays 2.3, 2.4 stays 2.4; a file without ID3v2 gets 2.3,
// which every player reads); ID3v1 and every other frame are left as they are. WMA gets the text
// attribute "WM/BeatsPerMinute". M4A/MP4 get "tmpo"; Vorbis comments get "BPM" (and "TEMPO"
// when the file has one); WAV and AIFF get TBPM in their ID3v2 chunk, in its version (a WAV's
// RIFF INFO chunk is left as it is). The tag is written through scan/verified_tag_edit.h: into a
// copy beside the file, which is read back and checked against the file's audio (each format's
// own check: scan/audio_payload.h) before it takes the file's place (keeping its owner, group,
// mode and hard links), so a failure at any step (a full disk included) leaves the original
// untouched and is reported.
//
// Threads: any thread, several at once, each call opening its own TagLib file object; two
// writes to the same file at once are not supported.

#include <optional>
#include <string>
#include <string_view>

namespace pulsewright::scan {

// Tag tempos above this are taken for a typing mistake or a different unit.
inline constexpr double kMaxTagTempo = 400.0;

// The tempo in a tag's text: blanks around it allowed, "." or "," as decimal mark, nothing else
// after the number; nullopt for no number, 0 or less, above kMaxTagTempo, inf or nan.
std::optional<double> parseTagTempo(std::string_view text);

// The tag tempo of an audio file (by its content, whatever its name), or nullopt when it has
// none, the tempo is not usable, or the file cannot be read as audio.
std::optional<double> readTagTempo(const std::string& path);

// Text of a tempo as it goes into a tag: rounded to a whole number ("128").
std::string tagTempoText(double bpm);

enum class TagWriteOutcome { written, readOnly, unsupported, failed };

struct TagWriteResult {
  TagWriteOutcome outcome = TagWriteOutcome::failed;
  std::string error;  // what went wrong, for the user, when outcome is not written
};

// Writes bpm (rounded to a whole number, 1..kMaxTagTempo) into the tag of the audio file at path.
// readOnly: the file or its folder cannot be written. unsupported: not an audio file with one of
// the tag layouts above (ADTS .aac has none), or an ID3v2.2 tag (which TagLib cannot write back in
// its own version). failed: anything else; the original is untouched in every case but written.
TagWriteResult writeTagTempo(const std::string& path, double bpm);

}  // namespace pulsewright::scan
