#pragma once
// Decoding one audio file into the WAV work file with FFmpeg, in the work file's format
// (tempo_api/work_file_format.h): the one routine behind both the MP3 decoder and the WMA decoder.

#include <cstdint>
#include <string>

namespace pulsewright::scan {

// The outcome numbers are those of decodeFinished.
// protectedAudio: the file's audio is encrypted (DRM); nothing was reported and destination is
// unchanged, as for failed.
enum class DecodeOutcome : std::int32_t {
  finished = 0,
  stopped = 1,
  failed = 2,
  protectedAudio = 3
};

// What a decode asks of its caller, on the decoding thread.
class DecodeWatch {
 public:
  // Asked before every packet, and by FFmpeg while it opens or reads the file (so that a file
  // that keeps FFmpeg busy cannot hold a stop up); true ends the decode with
  // DecodeOutcome::stopped. Called on the decoding thread.
  virtual bool stopRequested() const = 0;
  // Percent of the file's duration decoded so far, 0 to 100: once when decoding begins and then
  // about five times a second. Not called with the final 100 (the caller reports that).
  virtual void progress(double percent) = 0;

 protected:
  ~DecodeWatch() = default;
};

// The audio a file's name promises: a name ending in ".mp3" (any case) holds MPEG audio, one
// ending in ".wma" Windows Media audio; other names promise nothing in particular here. The other
// formats of core/audio_formats.h are checked by that table instead: the container must be the
// one the extension names and its first audio stream (the one decoded; video is passed over) one
// of the codecs that belong there.
enum class PromisedAudio { any, mpeg, windowsMedia };
PromisedAudio promisedAudio(const std::string& path);

// Decodes source into a PCM WAV file at destination (written anew; see WavWriter), resampled to
// mono 16-bit at the work rate. Returns
//   finished: the file is in place;
//   stopped:  watch.stopRequested() said so (also while the file was being opened, before any
//             progress report); destination is unchanged;
//   failed:   the source is not a regular file, cannot be opened or read, has no audio stream, no
//             known duration or decodes to no samples, holds other audio than its name promises
//             (promisedAudio) or data that is only taken for audio by its name, or destination
//             cannot be written; no progress was reported then, except for the last two causes;
//             destination is unchanged and the reason is in the program's log.
// Damaged packets inside a file that otherwise decodes are skipped, as players do.
DecodeOutcome decodeToWorkFile(const std::string& source, const std::string& destination,
                               DecodeWatch& watch);

}  // namespace pulsewright::scan
