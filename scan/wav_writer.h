#pragma once
// Writes a PCM WAV file (16-bit little-endian samples) under a temporary name beside its final
// path and puts it in place by renaming only when it is complete: a reader of the final path sees
// the previous whole file, no file (for the moment between the two) or the new whole file, never a
// partial one. A writer destroyed without
// finish() removes its temporary file.
//
// Threads: one writer belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scratch_file.h"

namespace pulsewright::scan {

class WavWriter {
 public:
  // Creates the temporary file. Throws std::runtime_error with the reason when it cannot.
  WavWriter(std::string finalPath, int sampleRate, int channels);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Room for `frames` more sample frames (frames x channels samples), valid until commit.
  std::int16_t* reserve(std::size_t frames);
  // Keeps the first `frames` frames written into the reserved room. Throws on a write failure or
  // when the data would exceed the 4 GiB a WAV header can describe.
  void commit(std::size_t frames);

  std::uint64_t framesWritten() const { return framesWritten_; }

  // Flushes, writes the final sizes into the header and renames the file over the final path.
  // Throws on failure (the temporary file is then removed).
  void finish();

 private:
  void flush();

  std::string finalPath_;
  std::optional<platform::ScratchFile> file_;
  int channels_;
  int sampleRate_;
  std::vector<std::int16_t> buffer_;
  std::size_t buffered_ = 0;  // samples in buffer_
  std::uint64_t framesWritten_ = 0;
  bool finished_ = false;
};

}  // namespace pulsewright::scan
