// The WAV reader: which headers it refuses and why, which unusual ones it reads, and that its
// samples are the same however the stream is read.

#include "tempo/wav_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tempo/test_audio.h"

namespace pulsewright::tempo {
namespace {

using tempo_api::AnalysisError;
using test::SampleFormat;
using test::Signal;
using test::WavOptions;

// Puts the low byte first whatever the host's byte order: 0x1234 gives 34 12. The braces build the
// string from exactly two characters, so zero bytes are kept: 0 gives two NULs, not an empty
// string.
std::string le16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// The low half goes first, as within le16: 0x00010002 gives 02 00 01 00.
std::string le32(std::uint32_t v) {
  return le16(static_cast<std::uint16_t>(v & 0xFFFF)) + le16(static_cast<std::uint16_t>(v >> 16));
}

// One RIFF chunk: its id, its declared size (the body's, unless given) and its body, padded to
// an even length as RIFF requires.
std::string chunk(std::string_view id, const std::string& body, std::uint32_t declared) {
  // The size written is the declared one, while the padding follows the real body. The pad byte is
  // never counted: "abc" is declared as 3 but takes 4 bytes after the 8-byte chunk header.
  std::string out = std::string(id) + le32(declared) + body;
  if (body.size() % 2 == 1) out.push_back('\0');
  return out;
}
std::string chunk(std::string_view id, const std::string& body) {
  return chunk(id, body, static_cast<std::uint32_t>(body.size()));
}

// Gives the 16-byte form without an extension size field. The byte rate is derived rather than
// passed in: 22050 frames of 2 bytes give 44100.
std::string fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                    std::uint16_t blockAlign, std::uint16_t bits) {
  return le16(tag) + le16(channels) + le32(rate) + le32(rate * blockAlign) + le16(blockAlign) +
         le16(bits);
}
// The good format that the tests start from. Some cases cut it: 10 bytes end inside the byte rate,
// 14 bytes end just before the bit depth.
const std::string kMono16 = fmtBody(1, 1, 22050, 2, 16);

// The RIFF size counts "WAVE" and the chunks but not the 8 bytes before them, so riff("") declares
// 4. It is taken from the bytes present, so in the cut files below only the inner chunk's size is
// false.
std::string riff(const std::string& chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// 16-bit mono samples 0, 1, 2, ... (in units of 1/32768).
std::string rampPcm16(int frames) {
  std::string out;
  for (int i = 0; i < frames; ++i) out += le16(static_cast<std::uint16_t>(i));
  return out;
}

class WavReaderTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so a stream from an earlier call must be finished with
  // first. The loops below ensure this by keeping the result local to one round.
  WavOpenResult open(const std::string& bytes) {
    const auto path = dir_ / "file.wav";
    test::writeFile(path, bytes);
    return openWav(path.string());
  }
  test::TempDir dir_;
};

// Takes a read shorter than the block as the end of the stream, so the source must fill the block
// while it has samples. A length that is a multiple of the block ends with an empty read: 40000
// samples in blocks of 1000 take 41 reads. The block must be at least 1, or the loop would not
// end.
std::vector<float> readAll(AudioSource& source, std::size_t block) {
  std::vector<float> samples;
  std::vector<float> buffer(block);
  for (;;) {
    const std::size_t got = source.read(buffer);
    // Only the first got samples are new; after a short read the rest of the buffer still holds
    // the previous block.
    samples.insert(samples.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < block) return samples;
  }
}

TEST_F(WavReaderTest, RefusesBrokenHeadersWithTheirReason) {
  struct Case {
    const char* name;
    std::string bytes;
    AnalysisError error;
  };
  // A file that ends before a needed part is truncated; a complete fmt chunk that cannot be used
  // is an unsupported format. The unsupported ones have no data chunk either, so they also pin
  // that a bad format is reported ahead of missing data. In the last two cases 100 bytes are
  // declared, but none or one is there, less than the 2-byte frame.
  const Case cases[] = {
      {"three bytes", "RIF", AnalysisError::notWav},
      {"a RIFF header cut before WAVE", "RIFF" + le32(4), AnalysisError::truncated},
      {"no chunks at all", riff(""), AnalysisError::truncated},
      {"a fmt chunk cut short", riff("fmt " + le32(16) + kMono16.substr(0, 10)),
       AnalysisError::truncated},
      {"a fmt chunk too short to hold a format", riff(chunk("fmt ", kMono16.substr(0, 14))),
       AnalysisError::unsupportedFormat},
      {"an extensible header without its sub-format",
       riff(chunk("fmt ", fmtBody(0xFFFE, 1, 22050, 2, 16) + le16(0))),
       AnalysisError::unsupportedFormat},
      {"ADPCM", riff(chunk("fmt ", fmtBody(2, 1, 22050, 2, 16))), AnalysisError::unsupportedFormat},
      {"no channels", riff(chunk("fmt ", fmtBody(1, 0, 22050, 2, 16))),
       AnalysisError::unsupportedFormat},
      {"a rate below 1 kHz", riff(chunk("fmt ", fmtBody(1, 1, 999, 2, 16))),
       AnalysisError::unsupportedFormat},
      {"a frame that does not split into channels", riff(chunk("fmt ", fmtBody(1, 2, 22050, 3, 8))),
       AnalysisError::unsupportedFormat},
      {"16-bit floats", riff(chunk("fmt ", fmtBody(3, 1, 22050, 2, 16))),
       AnalysisError::unsupportedFormat},
      {"more bits than the container holds", riff(chunk("fmt ", fmtBody(1, 1, 22050, 2, 24))),
       AnalysisError::unsupportedFormat},
      {"no fmt chunk", riff(chunk("data", rampPcm16(8))), AnalysisError::truncated},
      {"no data chunk", riff(chunk("fmt ", kMono16)), AnalysisError::truncated},
      {"a data chunk with none of its bytes", riff(chunk("fmt ", kMono16) + "data" + le32(100)),
       AnalysisError::truncated},
      {"a data chunk without one whole frame",
       riff(chunk("fmt ", kMono16) + "data" + le32(100) + "x"), AnalysisError::truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WavOpenResult result = open(c.bytes);
    EXPECT_EQ(result.stream, nullptr);
    EXPECT_EQ(result.error, c.error) << result.message;
    EXPECT_FALSE(result.message.empty());
  }
}

TEST_F(WavReaderTest, RefusesWhatIsNoFile) {
  EXPECT_EQ(openWav((dir_ / "missing.wav").string()).error, AnalysisError::cannotOpen);
  // On Linux the C library can open a directory for reading and fails only at the first read; the
  // expected error is still cannotOpen.
  const WavOpenResult folder = openWav(dir_.str());
  EXPECT_EQ(folder.stream, nullptr);
  EXPECT_EQ(folder.error, AnalysisError::cannotOpen);
}

// Headers that are unusual but valid, or damaged in a way whose samples can still be read.
TEST_F(WavReaderTest, ReadsUnusualHeadersAsFarAsTheyGo) {
  struct Case {
    const char* name;
    std::string bytes;
    int frames;  // the ramp 0, 1, 2, ... expected, one sample per frame
  };
  // Where the declared data size is more than the file holds, the bytes present decide: 21 bytes
  // give 10 frames and the odd byte is dropped. The last case differs from the refused data chunk
  // above in that it declares 0 bytes, so nothing is missing and the stream opens empty.
  const Case cases[] = {
      {"fmt after data", riff(chunk("data", rampPcm16(10)) + chunk("fmt ", kMono16)), 10},
      {"an odd-sized chunk before fmt",
       riff(chunk("odd ", "abc") + chunk("fmt ", kMono16) + chunk("data", rampPcm16(10))), 10},
      {"a fmt chunk longer than its format",
       riff(chunk("fmt ", kMono16 + le16(0) + "xyzw") + chunk("data", rampPcm16(10))), 10},
      {"a data chunk of unknown size",
       riff(chunk("fmt ", kMono16) + "data" + le32(0xFFFFFFFFu) + rampPcm16(10)), 10},
      {"a data chunk longer than the file",
       riff(chunk("fmt ", kMono16) + "data" + le32(1000) + rampPcm16(10)), 10},
      {"a last frame cut in half",
       riff(chunk("fmt ", kMono16) + "data" + le32(1000) + rampPcm16(10) + "x"), 10},
      {"an empty data chunk", riff(chunk("fmt ", kMono16) + chunk("data", "")), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WavOpenResult result = open(c.bytes);
    ASSERT_NE(result.stream, nullptr) << result.message;
    EXPECT_EQ(result.stream->sampleRate(), 22050);
    EXPECT_EQ(result.stream->expectedSamples(), static_cast<std::uint64_t>(c.frames));
    const std::vector<float> samples = readAll(*result.stream, 64);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(c.frames));
    // Exact comparison works because dividing a small integer by 32768, a power of two, loses
    // nothing in a float.
    for (int i = 0; i < c.frames; ++i)
      EXPECT_EQ(samples[static_cast<std::size_t>(i)], static_cast<float>(i) / 32768.0f);
  }
}

// Every sample format, mono and stereo, gives the written signal within the format's step; the
// stream read in blocks of any size (across the reader's own 16384-frame blocks), and again after
// a rewind, gives exactly what one whole read gives.
TEST_F(WavReaderTest, StreamedBlocksEqualOneWholeRead) {
  // Long enough to cross the reader's block boundary twice and end inside a third block: 40000 = 2
  // * 16384 + 7232. The pitch keeps rising, so a block skipped or read twice would show up as
  // different samples.
  Signal signal(40000);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    signal[i] = 0.9f * static_cast<float>(std::sin(0.01 * static_cast<double>(i) *
                                                   (1.0 + 1e-4 * static_cast<double>(i))));
  }
  struct Case {
    SampleFormat format;
    double tolerance;  // the writer rounds to the format's step and scales by 2^(bits-1) - 1
  };
  // For the PCM formats up to 24 bits, a peak of 0.9 loses up to 0.9 step by the scaling and half
  // a step by rounding, about 1.4 of the 2 steps allowed. For 32 bits a float's own precision is
  // the limit, so the tolerance is far wider than two steps.
  const Case cases[] = {{SampleFormat::pcm8, 2.0 / 128},
                        {SampleFormat::pcm16, 2.0 / 32768},
                        {SampleFormat::pcm24, 2.0 / 8388608},
                        {SampleFormat::pcm32, 2e-7},
                        {SampleFormat::float32, 1e-7}};
  for (const Case& c : cases) {
    for (int channels : {1, 2}) {
      SCOPED_TRACE("format " + std::to_string(static_cast<int>(c.format)) + ", " +
                   std::to_string(channels) + " channels");
      WavOptions options;
      options.format = c.format;
      options.channels = channels;
      const WavOpenResult result = open(test::wavBytes(signal, options));
      ASSERT_NE(result.stream, nullptr) << result.message;
      // One sample is expected per frame, so the stereo file, with 80000 stored values, also gives
      // 40000.
      ASSERT_EQ(result.stream->expectedSamples(), signal.size());

      // One more than the signal's length makes the first read a short one, so everything comes
      // from a single call.
      const std::vector<float> whole = readAll(*result.stream, signal.size() + 1);
      ASSERT_EQ(whole.size(), signal.size());
      for (std::size_t i = 0; i < signal.size(); ++i) {
        ASSERT_NEAR(whole[i], signal[i], c.tolerance) << "sample " << i;
      }
      // The previous pass left the stream at its end, hence the rewind before each one. Blocks of
      // 7 do not line up with the reader's blocks, and 16385 is one frame more than it holds.
      for (std::size_t block : {1u, 7u, 1000u, 16385u}) {
        ASSERT_TRUE(result.stream->rewind());
        EXPECT_EQ(readAll(*result.stream, block), whole) << "in blocks of " << block;
      }
    }
  }
}

}  // namespace
}  // namespace pulsewright::tempo
