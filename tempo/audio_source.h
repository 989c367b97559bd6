#pragma once
// Audio handed to the tempo method a block at a time, so that no measurement holds a whole file:
// an hour of audio is some 300 MB as floats, the analysis needs a few MB. A source can be read
// again from its start (the bass analysis of a close octave call is a second pass).
//
// A source is used by one thread at a time.

#include <cstdint>
#include <span>

namespace pulsewright::tempo {

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Frames per second.
  virtual int sampleRate() const = 0;
  // The number of samples the source expects to give (one channel): exact for a whole file; a
  // file cut short while it is read gives fewer. Used for progress and for sizing buffers.
  virtual std::uint64_t expectedSamples() const = 0;
  // Fills out from the current position, one channel in [-1, 1]; returns the samples given.
  // Fewer than out.size() only at the end of the audio (or when it can no longer be read).
  virtual std::size_t read(std::span<float> out) = 0;
  // Starts again from the first sample; false when the audio can no longer be read.
  virtual bool rewind() = 0;
};

// Audio already in memory (tests, tools).
class SpanSource final : public AudioSource {
 public:
  SpanSource(std::span<const float> samples, int sampleRate)
      : samples_(samples),
        rate_(sampleRate) {}
  int sampleRate() const override { return rate_; }
  std::uint64_t expectedSamples() const override { return samples_.size(); }
  std::size_t read(std::span<float> out) override;
  bool rewind() override {
    position_ = 0;
    return true;
  }

 private:
  std::span<const float> samples_;
  int rate_;
  std::size_t position_ = 0;
};

}  // namespace pulsewright::tempo
