#pragma once
// The audio side of a workout render: each track decoded, time-stretched with its pitch kept
// (FFmpeg's rubberband filter, librubberband; atempo only when this FFmpeg lacks rubberband),
// cut, faded, with a spoken cue mixed over the music lowered under the voice, and encoded as
// MP3 (libmp3lame) or AAC in M4A. Output is either one file per track or one continuous file with
// a chapter per segment.
//
// Every file is written under a partial-copy name (platform/file_copy.h) beside its final name and
// renamed only once it is whole, so a cancel, a failure or a kill never leaves a partial file
// under a final name. The user's files are only read.
//
// Threads: any; one render per call, no shared state but espeak-ng's (spoken_cues.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pulsewright::render {

inline constexpr int kRenderRate = 44100;  // every output: 44.1 kHz stereo

enum class AudioFormat { mp3, m4a };

struct EncodeSettings {
  AudioFormat format = AudioFormat::mp3;
  int bitRate = 192000;  // bits a second
};

const char* fileExtension(AudioFormat format);  // ".mp3", ".m4a"

// Spoken audio at kRenderRate, interleaved stereo float.
struct CueAudio {
  std::vector<float> samples;
  double seconds() const { return static_cast<double>(samples.size()) / (2.0 * kRenderRate); }
};

// One track as it plays in the render.
struct Piece {
  std::string source;
  double tempoFactor = 1.0;     // >1 plays faster; 1 leaves the track's time alone
  double playSeconds = 0.0;     // output seconds kept from the start; 0 or less: all of it
  double fadeInSeconds = 0.0;   // at the start
  double fadeOutSeconds = 0.0;  // at the end of what plays
  // The last seconds that overlap the next piece of the same file, cross-fading into it.
  double crossfadeOutSeconds = 0.0;
  const CueAudio* cue = nullptr;  // spoken over the start of the piece, music lowered under it
};

struct Tag {
  std::string key;  // FFmpeg's metadata key ("title", "artist", "album", "track", "TBPM", "tmpo")
  std::string value;
};

struct Chapter {
  double start = 0.0;  // seconds in the output
  double end = 0.0;
  std::string title;
};

// One output file: the pieces it holds, in order, with its tags and chapters.
struct OutputFile {
  std::string path;                 // final name
  std::vector<std::size_t> pieces;  // indexes into the render's pieces
  std::vector<Tag> tags;
  std::vector<Chapter> chapters;
};

// How long the source plays at its own tempo, from its container; raises std::runtime_error
// when the file cannot be opened as audio.
double sourceSeconds(const std::string& path);

// The output seconds of a piece whose source lasts sourceSeconds.
double pieceSeconds(const Piece& piece, double sourceSeconds);

// The stretch filter this FFmpeg has: "rubberband", or "atempo" when rubberband is missing.
std::string stretchFilterName();

struct RenderProgress {
  std::size_t piece = 0;   // the piece being rendered
  double pieceDone = 0.0;  // 0..1 of it
};
using RenderProgressSink = std::function<void(const RenderProgress&)>;

struct FileOutcome {
  std::string path;
  bool written = false;
  double seconds = 0.0;    // what was written
  bool cancelled = false;  // not written because of the cancel (never begun, or removed)
  std::string error;       // when not written and not cancelled
};

// Renders every output, on up to `threads` threads at once (outputs are independent files); stops
// at the next frame once cancel is set (files in progress are removed, finished ones stay).
// expectedSeconds gives each piece's expected length (for progress and for nothing else). The
// progress sink is called on the rendering threads, one call at a time. Never throws: a failure
// is the file's error, and the other files are still rendered. One outcome per output, in order.
std::vector<FileOutcome> renderOutputs(const std::vector<Piece>& pieces,
                                       const std::vector<double>& expectedSeconds,
                                       const std::vector<OutputFile>& outputs,
                                       const EncodeSettings& settings,
                                       const std::atomic<bool>& cancel,
                                       const RenderProgressSink& progress, unsigned threads = 1);

}  // namespace pulsewright::render
