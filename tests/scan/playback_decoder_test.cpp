/*
 * Decodes a WMA made at test time through PlaybackDecoder and checks that the audio depends on the
 * frame asked for, not on the reads before it. The suite shares one six-second drum file, while
 * each case opens decoders of its own, since a decoder carries its position from read to read.
 * readFrames turns a read into interleaved samples, and bestOffset measures how far a piece read
 * after a seek lies from the same place in a straight read.
 */
#include "scan/playback_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "scan/playback_decode.h"
#include "tests/scan/scan_test_support.h"

namespace pulsewright::scan {
namespace {

constexpr int kRate = kPlaybackSampleRate;
constexpr int kChannels = kPlaybackChannelCount;

std::vector<std::int16_t> readFrames(PlaybackDecoder& decoder, std::uint64_t start,
                                     std::size_t frames) {
  // Sized in samples, while read counts in frames. A short read shrinks the result to the frames
  // made; a negative one fails the test and gives an empty vector.
  std::vector<std::int16_t> out(frames * kChannels);
  const std::int64_t made = decoder.read(start, out.data(), frames);
  EXPECT_GE(made, 0);
  out.resize(static_cast<std::size_t>(std::max<std::int64_t>(made, 0)) * kChannels);
  return out;
}

// Where `piece` (left channel) best lines up with `whole` around frame `near`, in frames.
long bestOffset(const std::vector<std::int16_t>& whole, const std::vector<std::int16_t>& piece,
                long near, long search) {
  long best = 0;
  double bestError = INFINITY;
  const long frames = static_cast<long>(piece.size() / kChannels);
  for (long shift = -search; shift <= search; ++shift) {
    double error = 0;
    for (long i = 0; i < frames; i += 3) {
      const long at = near + shift + i;
      if (at < 0 || at * kChannels >= static_cast<long>(whole.size())) continue;
      const double d = double(whole[at * kChannels]) - piece[i * kChannels];
      error += d * d;
    }
    // Strictly less, so of equal errors the earliest shift wins. A negative result means the piece
    // lies earlier in whole than near.
    if (error < bestError) {
      bestError = error;
      best = shift;
    }
  }
  return best;
}

class PlaybackDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<test::TempDir>();
    test::makeDrumWma(folder_->path() / "drums.wma", 120, 6);
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::string wma() { return (folder_->path() / "drums.wma").string(); }
  static inline std::unique_ptr<test::TempDir> folder_;
};

TEST_F(PlaybackDecoderTest, ReadingOnInPiecesGivesTheSameAudioAsOneRead) {
  auto whole = PlaybackDecoder::open(wma());
  ASSERT_TRUE(whole);
  EXPECT_NEAR(whole->seconds(), 6.0, 0.1);
  const std::vector<std::int16_t> once = readFrames(*whole, 0, 3 * kRate);
  ASSERT_EQ(once.size(), std::size_t{3} * kRate * kChannels);

  auto pieces = PlaybackDecoder::open(wma());
  std::vector<std::int16_t> joined;
  for (std::uint64_t at = 0; at < 3u * kRate; at += 12345) {
    // Each read starts where the last one ended, and the cap keeps the final piece from running
    // past three seconds.
    const auto piece = readFrames(*pieces, at, std::min<std::uint64_t>(12345, 3u * kRate - at));
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(joined, once);
}

TEST_F(PlaybackDecoderTest, AReadFarAheadSeeksAndLandsOnTheSameAudio) {
  auto reference = PlaybackDecoder::open(wma());
  ASSERT_TRUE(reference);
  const std::vector<std::int16_t> whole = readFrames(*reference, 0, 6 * kRate);
  for (const double seconds : {4.5, 1.25}) {  // ahead of the decoder, then behind it
    SCOPED_TRACE(seconds);
    auto seeking = PlaybackDecoder::open(wma());
    readFrames(*seeking, 0, 1000);
    // For 1.25 s the decoder is first moved to 5 s, so that the target lies behind it.
    if (seconds < 2) readFrames(*seeking, 5 * kRate, 1000);
    const auto at = static_cast<std::uint64_t>(seconds * kRate);
    // Half a second from 4.5 s, searched 0.1 s either way, ends by 5.1 s and so stays inside the
    // six-second reference.
    const std::vector<std::int16_t> piece = readFrames(*seeking, at, kRate / 2);
    ASSERT_EQ(piece.size(), std::size_t{kRate / 2} * kChannels);
    // A lossy codec may not land on the very sample; a listener hears no 5 ms.
    EXPECT_LE(std::abs(bestOffset(whole, piece, static_cast<long>(at), kRate / 10)), kRate / 200);
  }
}

TEST_F(PlaybackDecoderTest, AFileThatIsNoAudioDoesNotOpen) {
  test::writeRandomBytes(folder_->path() / "noise.wma", 4096);
  EXPECT_FALSE(PlaybackDecoder::open((folder_->path() / "noise.wma").string()));
  EXPECT_FALSE(PlaybackDecoder::open((folder_->path() / "missing.wma").string()));
}

}  // namespace
}  // namespace pulsewright::scan
