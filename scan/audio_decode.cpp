#include "scan/audio_decode.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "core/audio_formats.h"
#include "platform/log.h"
#include "platform/scratch_file.h"
#include "platform/utf8_path.h"
#include "scan/ffmpeg_handles.h"
#include "scan/ffmpeg_log.h"
#include "scan/leading_id3v2.h"
#include "scan/wav_writer.h"
#include "tempo_api/work_file_format.h"

namespace pulsewright::scan {
namespace {

static_assert(tempo_api::kWorkBitsPerSample == 16, "the decoder writes 16-bit samples");

constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// A failure of the decode, with the reason for the log.
class DecodeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The watch asked for a stop while FFmpeg was opening or reading the file.
class DecodeStopped : public std::exception {};

// The audio is encrypted (DRM): no decoder can make sense of it without the seller's key.
class DecodeProtected : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// FFmpeg asks this before each read of the file and inside its longer loops; a stop request
// makes the open or read it is in give up with AVERROR_EXIT.
int interruptWhenStopped(void* watch) {
  return static_cast<const DecodeWatch*>(watch)->stopRequested() ? 1 : 0;
}

// Unreferences a packet when a loop pass ends, however it ends.
class PacketUse {
 public:
  explicit PacketUse(AVPacket* packet) : packet_(packet) {}
  ~PacketUse() { av_packet_unref(packet_); }
  PacketUse(const PacketUse&) = delete;
  PacketUse& operator=(const PacketUse&) = delete;

 private:
  AVPacket* packet_;
};

// FFmpeg options for one call; freed with whatever the call left unused.
class Options {
 public:
  Options() = default;
  ~Options() { av_dict_free(&dictionary_); }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  void set(const char* key, const char* value) { av_dict_set(&dictionary_, key, value, 0); }
  AVDictionary** get() { return &dictionary_; }

 private:
  AVDictionary* dictionary_ = nullptr;
};

FormatHandle openSource(const std::string& source, const DecodeWatch& watch) {
  // Only the local file protocol: a crafted playlist-like file must not reach out anywhere. The
  // "file:" prefix keeps a name with a colon from reading as a protocol.
  Options options;
  options.set("protocol_whitelist", "file");
  // The decode has no use for an ID3v2 tag, and FFmpeg's cost grows with the tag's frames (a
  // crafted tag of 100,000 of them kept it busy for over a minute): it starts after the tags.
  const LeadingId3v2 tags = measureLeadingId3v2(source, 0);
  if (tags.bytes > 0) options.set("skip_initial_bytes", std::to_string(tags.bytes).c_str());
  const std::string url = "file:" + source;
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) throw DecodeFailure("out of memory");
  raw->interrupt_callback.callback = interruptWhenStopped;
  raw->interrupt_callback.opaque = const_cast<DecodeWatch*>(&watch);
  const int opened =
      avformat_open_input(&raw, url.c_str(), nullptr, options.get());  // frees raw on failure
  if (opened == AVERROR_EXIT && watch.stopRequested()) throw DecodeStopped();
  if (opened < 0) throw DecodeFailure("cannot open: " + ffmpegError(opened));
  FormatHandle format(raw);
  const int found = avformat_find_stream_info(format.get(), nullptr);
  if (watch.stopRequested()) throw DecodeStopped();
  if (found < 0) throw DecodeFailure("cannot read the stream layout: " + ffmpegError(found));
  return format;
}

// The file's duration in seconds from the container, or from the audio stream; 0 when unknown.
double durationSeconds(const AVFormatContext& format, const AVStream& stream) {
  if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    return static_cast<double>(format.duration) / AV_TIME_BASE;
  }
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  }
  return 0.0;
}

bool isMpegAudio(AVCodecID codec) {
  return codec == AV_CODEC_ID_MP1 || codec == AV_CODEC_ID_MP2 || codec == AV_CODEC_ID_MP3;
}

bool isWindowsMediaAudio(AVCodecID codec) {
  return codec == AV_CODEC_ID_WMAV1 || codec == AV_CODEC_ID_WMAV2 || codec == AV_CODEC_ID_WMAPRO ||
         codec == AV_CODEC_ID_WMALOSSLESS || codec == AV_CODEC_ID_WMAVOICE;
}

// A file is decoded only as what its name says it is. FFmpeg finds "audio" in nearly any data
// under an audio name (a program file named .mp3 opens as MPEG audio with thousands of damaged
// packets, at the lowest probe score, and "measures" as 0 BPM), and an AAC or Windows Media file
// named .mp3 would be measured and stored as an MP3 that it is not.
//
// How sure FFmpeg's probe is that the audio after the file's leading tags is of its format. The
// open's own probe_score cannot say: when the open starts after the tags (skip_initial_bytes), the
// probe looks at a window that still counts the skipped bytes and reports the retry score for
// any file, however good its audio.
//
// A tag whose size field says a little more than it holds ends inside the audio, and a probe
// that starts mid-frame scores no better than data the name alone made "audio". FFmpeg itself
// plays such a file (its demuxer skips to the next frame), so the probe is asked again at each
// frame sync (eleven set bits) within the first kResyncBytes, as the demuxer would find it, and the
// best score counts.
int probeScoreAfterTags(const std::string& source, const AVFormatContext& format) {
  const LeadingId3v2 tags = measureLeadingId3v2(source, 0);
  if (tags.bytes == 0) return format.probe_score;
  constexpr std::size_t kProbeBytes = 64 * 1024;  // dozens of frames at any MP3 or WMA bit rate
  constexpr std::size_t kResyncBytes = 64 * 1024;
  std::vector<unsigned char> buffer(kResyncBytes + kProbeBytes, 0);
  std::ifstream in(platform::utf8Path(source), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(tags.bytes));
  in.read(reinterpret_cast<char*>(buffer.data()),
          static_cast<std::streamsize>(kResyncBytes + kProbeBytes));
  const auto have = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
  const auto scoreFrom = [&](std::size_t offset) {
    // The probe wants AVPROBE_PADDING_SIZE zero bytes after its data.
    const std::size_t size = std::min(kProbeBytes, have - offset);
    std::vector<unsigned char> window(size + AVPROBE_PADDING_SIZE, 0);
    std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(offset), size, window.begin());
    AVProbeData probe{};
    probe.filename = source.c_str();
    probe.buf = window.data();
    probe.buf_size = static_cast<int>(size);
    int score = 0;
    av_probe_input_format3(&probe, 1, &score);
    return score;
  };
  int best = scoreFrom(0);
  for (std::size_t at = 1; best <= AVPROBE_SCORE_RETRY && at + 1 < std::min(have, kResyncBytes);
       ++at) {
    if (buffer[at] == 0xFF && (buffer[at + 1] & 0xE0) == 0xE0) best = std::max(best, scoreFrom(at));
  }
  return best;
}

void requirePromisedAudio(PromisedAudio promised, const std::string& source,
                          const AVFormatContext& format, const AVStream& stream) {
  const AVCodecID codec = stream.codecpar->codec_id;
  switch (promised) {
    case PromisedAudio::any: return;
    case PromisedAudio::mpeg:
      if (!isMpegAudio(codec))
        throw DecodeFailure(std::string("not MPEG audio but ") + avcodec_get_name(codec));
      break;
    case PromisedAudio::windowsMedia:
      if (!isWindowsMediaAudio(codec)) {
        throw DecodeFailure(std::string("not Windows Media audio but ") + avcodec_get_name(codec));
      }
      break;
  }
  // The score says how sure the probe was that the data is of this format. Real files score well
  // above what the name alone earns; data that only the name made "audio" scores near nothing.
  if (const int score = probeScoreAfterTags(source, format); score <= AVPROBE_SCORE_RETRY) {
    throw DecodeFailure("the data is not audio (probe score " + std::to_string(score) + ")");
  }
}

// The formats beyond MP3 and WMA: the container must be the one the name promises and the audio
// one of the codecs that belong in it (core/audio_formats.h), so that an MP3 named .flac, or a
// video file's Opus track under .m4a, is refused as clearly as an AAC file named .mp3.
void requireFormatContent(const core::AudioFormat& promised, const std::string& source,
                          const AVFormatContext& format, const AVStream& stream) {
  const std::string_view container = format.iformat->name;
  if (container != promised.container) {
    throw DecodeFailure("not " + std::string(promised.label) + " but a " + std::string(container) +
                        " file");
  }
  const AVCodecParameters& codec = *stream.codecpar;
  // iTunes' FairPlay keeps the AAC description under the sample entry "drms" (or "drmi").
  if (codec.codec_tag == MKTAG('d', 'r', 'm', 's') || codec.codec_tag == MKTAG('d', 'r', 'm', 'i'))
    throw DecodeProtected("the audio is protected by DRM (FairPlay)");
  const std::string_view name = avcodec_get_name(codec.codec_id);
  if (!core::formatAllowsCodec(promised, name)) {
    throw DecodeFailure("not " + std::string(promised.label) + " audio but " + std::string(name));
  }
  if (const int score = probeScoreAfterTags(source, format); score <= AVPROBE_SCORE_RETRY) {
    throw DecodeFailure("the data is not audio (probe score " + std::to_string(score) + ")");
  }
}

// The first audio stream: a video's sound track, never its pictures (a cover is a video stream).
int firstAudioStream(const AVFormatContext& format) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
      return static_cast<int>(i);
  }
  return AVERROR_STREAM_NOT_FOUND;
}

class Decoder {
 public:
  Decoder(const std::string& source, const std::string& destination, DecodeWatch& watch)
      : watch_(watch),
        format_(openSource(source, watch)) {
    const AVCodec* codec = nullptr;
    const core::AudioFormat* promised = core::audioFormatOf(source);
    const bool newFormat = promised != nullptr && !promised->classic;
    if (newFormat) {
      streamIndex_ = firstAudioStream(*format_);
      if (streamIndex_ >= 0)
        codec = avcodec_find_decoder(format_->streams[streamIndex_]->codecpar->codec_id);
    } else {
      streamIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    }
    if (streamIndex_ < 0) throw DecodeFailure("no audio stream");
    stream_ = format_->streams[streamIndex_];
    if (newFormat) {
      requireFormatContent(*promised, source, *format_, *stream_);
    } else {
      requirePromisedAudio(promisedAudio(source), source, *format_, *stream_);
    }
    if (codec == nullptr) throw DecodeFailure("no decoder for the audio stream");
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
    }
    duration_ = durationSeconds(*format_, *stream_);
    if (!(duration_ > 0.0)) throw DecodeFailure("the duration is 0 or unknown");
    startPts_ = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;

    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) throw DecodeFailure("out of memory");
    int result = avcodec_parameters_to_context(codec_.get(), stream_->codecpar);
    if (result < 0) throw DecodeFailure("bad codec parameters: " + ffmpegError(result));
    codec_->pkt_timebase = stream_->time_base;
    result = avcodec_open2(codec_.get(), codec, nullptr);
    if (result < 0) throw DecodeFailure("cannot open the decoder: " + ffmpegError(result));

    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) throw DecodeFailure("out of memory");
    if (newFormat) readFirstPacket();
    writer_ = std::make_unique<WavWriter>(destination, tempo_api::kWorkSampleRate,
                                          tempo_api::kWorkChannels);
  }
  ~Decoder() { av_channel_layout_uninit(&inLayout_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  DecodeOutcome run() {
    watch_.progress(0.0);
    lastReport_ = std::chrono::steady_clock::now();
    for (;;) {
      if (watch_.stopRequested()) return DecodeOutcome::stopped;
      const int read = havePacket_ ? 0 : av_read_frame(format_.get(), packet_.get());
      havePacket_ = false;
      if (read == AVERROR_EXIT && watch_.stopRequested()) return DecodeOutcome::stopped;
      if (read < 0) {
        // Like players, the end of readable input ends the decode; only an empty result fails.
        if (read != AVERROR_EOF)
          platform::logWarning("decode: reading stopped: ", ffmpegError(read));
        break;
      }
      PacketUse use(packet_.get());
      if (packet_->stream_index != streamIndex_) continue;
      if (packet_->pts != AV_NOPTS_VALUE) position_ = packet_->pts + packet_->duration;
      decodePacket(packet_.get());
      reportProgress();
    }
    decodePacket(nullptr);  // drains the decoder
    drainResampler();
    if (writer_->framesWritten() == 0) throw DecodeFailure("no samples decoded");
    if (skippedPackets_ > 0)
      platform::logInfo("decode: skipped ", skippedPackets_, " damaged packets");
    writer_->finish();
    return DecodeOutcome::finished;
  }

 private:
  // Reads up to the stream's first packet, kept for run(), before anything is reported: common
  // encryption (an MP4 "enca" entry) shows only on the packets, and a protected file must end
  // with no progress, as any file that cannot be decoded does.
  void readFirstPacket() {
    for (;;) {
      const int read = av_read_frame(format_.get(), packet_.get());
      if (read == AVERROR_EXIT && watch_.stopRequested()) throw DecodeStopped();
      if (read < 0) throw DecodeFailure("no audio packets: " + ffmpegError(read));
      if (packet_->stream_index != streamIndex_) {
        av_packet_unref(packet_.get());
        continue;
      }
      if (av_packet_get_side_data(packet_.get(), AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr) {
        av_packet_unref(packet_.get());
        throw DecodeProtected("the audio is encrypted (DRM)");
      }
      havePacket_ = true;
      return;
    }
  }

  void decodePacket(const AVPacket* packet) {
    const int sent = avcodec_send_packet(codec_.get(), packet);
    if (sent < 0 && sent != AVERROR_EOF) {
      ++skippedPackets_;
      return;
    }
    for (;;) {
      const int received = avcodec_receive_frame(codec_.get(), frame_.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      if (received < 0) {
        ++skippedPackets_;
        return;
      }
      convert(*frame_);
      av_frame_unref(frame_.get());
    }
  }

  void convert(const AVFrame& frame) {
    if (!resampler_ || frame.format != inFormat_ || frame.sample_rate != inRate_ ||
        av_channel_layout_compare(&frame.ch_layout, &inLayout_) != 0) {
      if (resampler_) drainResampler();
      openResampler(frame);
    }
    const int room = swr_get_out_samples(resampler_.get(), frame.nb_samples);
    if (room <= 0) return;
    auto* out = reinterpret_cast<std::uint8_t*>(writer_->reserve(static_cast<std::size_t>(room)));
    const int made =
        swr_convert(resampler_.get(), &out, room,
                    const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (made < 0) throw DecodeFailure("resampling failed: " + ffmpegError(made));
    writer_->commit(static_cast<std::size_t>(made));
  }

  void drainResampler() {
    if (!resampler_) return;
    for (;;) {
      const int room = std::max(swr_get_out_samples(resampler_.get(), 0), 0) + 64;
      auto* out = reinterpret_cast<std::uint8_t*>(writer_->reserve(static_cast<std::size_t>(room)));
      const int made = swr_convert(resampler_.get(), &out, room, nullptr, 0);
      if (made <= 0) return;
      writer_->commit(static_cast<std::size_t>(made));
    }
  }

  void openResampler(const AVFrame& frame) {
    inFormat_ = frame.format;
    inRate_ = frame.sample_rate;
    av_channel_layout_uninit(&inLayout_);
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels <= 0) {
      av_channel_layout_default(&inLayout_, std::max(frame.ch_layout.nb_channels, 1));
    } else if (av_channel_layout_copy(&inLayout_, &frame.ch_layout) < 0) {
      throw DecodeFailure("out of memory");
    }
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, tempo_api::kWorkChannels);
    std::unique_ptr<AVChannelLayout, ChannelLayoutReleaser> releaseOut(&outLayout);
    SwrContext* raw = nullptr;
    int result = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16,
                                     tempo_api::kWorkSampleRate, &inLayout_,
                                     static_cast<AVSampleFormat>(inFormat_), inRate_, 0, nullptr);
    resampler_.reset(raw);
    if (result < 0 || !resampler_)
      throw DecodeFailure("cannot set up resampling: " + ffmpegError(result));
    // Half the default filter length: the work file feeds a tempo detector, not a listener, and
    // resampling is a fifth of the decode's time at the default.
    av_opt_set_int(resampler_.get(), "filter_size", 16, 0);
    result = swr_init(resampler_.get());
    if (result < 0) throw DecodeFailure("cannot set up resampling: " + ffmpegError(result));
  }

  void reportProgress() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport_ < kProgressInterval) return;
    lastReport_ = now;
    const double seconds = static_cast<double>(position_ - startPts_) * av_q2d(stream_->time_base);
    watch_.progress(std::clamp(seconds / duration_ * 100.0, 0.0, 100.0));
  }

  DecodeWatch& watch_;
  FormatHandle format_;
  CodecHandle codec_;
  PacketHandle packet_;
  FrameHandle frame_;
  ResamplerHandle resampler_;
  AVStream* stream_ = nullptr;
  int streamIndex_ = -1;
  double duration_ = 0.0;
  std::int64_t startPts_ = 0;
  std::int64_t position_ = 0;
  int inFormat_ = -1;
  int inRate_ = 0;
  AVChannelLayout inLayout_{};
  std::unique_ptr<WavWriter> writer_;
  std::chrono::steady_clock::time_point lastReport_;
  long skippedPackets_ = 0;
  bool havePacket_ = false;  // packet_ holds a packet read ahead (readFirstPacket)
};

// A FIFO, a device or a folder would block or mislead the demuxer; an empty file is no audio.
void requireRegularFile(const std::string& source) {
  const platform::RegularFileCheck size = platform::checkRegularFile(source);
  if (!size.bytes) throw DecodeFailure(size.problem);
  if (*size.bytes == 0) throw DecodeFailure("the file is empty");
}

}  // namespace

PromisedAudio promisedAudio(const std::string& path) {
  if (path.size() < 4) return PromisedAudio::any;
  std::string suffix = path.substr(path.size() - 4);
  for (char& c : suffix) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (suffix == ".mp3") return PromisedAudio::mpeg;
  if (suffix == ".wma") return PromisedAudio::windowsMedia;
  return PromisedAudio::any;
}

DecodeOutcome decodeToWorkFile(const std::string& source, const std::string& destination,
                               DecodeWatch& watch) {
  routeFfmpegLog();
  try {
    requireRegularFile(source);
    Decoder decoder(source, destination, watch);
    return decoder.run();
  } catch (const DecodeStopped&) {
    return DecodeOutcome::stopped;
  } catch (const DecodeProtected& failure) {
    platform::logWarning("decode of ", source, " refused: ", failure.what());
    return DecodeOutcome::protectedAudio;
  } catch (const std::exception& failure) {
    platform::logWarning("decode of ", source, " failed: ", failure.what());
    return DecodeOutcome::failed;
  }
}

}  // namespace pulsewright::scan
