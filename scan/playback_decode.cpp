/*
 * Decodes one audio file with FFmpeg into 44.1 kHz stereo 16-bit frames addressed by their number
 * from the start of the audio. A read either goes on from the decoded frames still held or seeks
 * first; then packets go through the codec and the resampler into pending, and the read copies
 * from there. The rule that ties the steps together is that pending[0] is frame pendingAt, so
 * whatever removes or adds samples must keep the two in step. After a seek that holds only once a
 * decoded frame has set the position.
 */
#include "scan/playback_decode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include "scan/ffmpeg_handles.h"
#include "scan/ffmpeg_log.h"
#include "scan/leading_id3v2.h"

namespace pulsewright::scan {

struct PlaybackStream::State {
  FormatHandle format;
  CodecHandle codec;
  PacketHandle packet;
  FrameHandle frame;
  ResamplerHandle resampler;
  // Points into format, which owns it.
  AVStream* stream = nullptr;
  int streamIndex = -1;
  double seconds = 0.0;
  // In the stream's time base; taken off every timestamp so that frame 0 is the stream's first
  // moment even when its clock starts later.
  std::int64_t startPts = 0;
  // Decoded frames not handed out yet; pending[0] is frame `pendingAt` of the file.
  std::vector<std::int16_t> pending;
  std::uint64_t pendingAt = 0;
  bool positioned = false;  // false after a seek until a frame says where decoding stands
  // The first packet sent after a seek. Its audio is what the first decoded frame holds: a
  // decoder that needs a few packets before it gives anything (WMA: two) labels that frame with
  // the time of the packet it came out at, which is later.
  std::int64_t firstPacketPts = AV_NOPTS_VALUE;
  // Set once the decoder has been drained; fill then decodes nothing more until a seek clears it.
  bool ended = false;

  explicit State(const std::string& source) {
    routeFfmpegLog();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    if (const LeadingId3v2 tags = measureLeadingId3v2(source, 0); tags.bytes > 0)
      av_dict_set(&options, "skip_initial_bytes", std::to_string(tags.bytes).c_str(), 0);
    AVFormatContext* raw = nullptr;
    // With the explicit prefix a colon in the file name is not taken for a protocol.
    const std::string url = "file:" + source;
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) throw std::runtime_error("cannot open: " + ffmpegError(opened));
    format.reset(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
      throw std::runtime_error("cannot read the stream layout");
    const AVCodec* decoder = nullptr;
    streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || decoder == nullptr) throw std::runtime_error("no audio stream");
    stream = format->streams[streamIndex];
    // Packets of other streams, such as a cover picture, would only be read to be thrown away.
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
    // The container's duration counts in AV_TIME_BASE units, the stream's in its own time base;
    // the second is used only when the first is missing.
    seconds = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE
              : stream->duration > 0
                  ? static_cast<double>(stream->duration) * av_q2d(stream->time_base)
                  : 0.0;
    if (!(seconds > 0.0)) throw std::runtime_error("the duration is unknown");
    startPts = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0)
      throw std::runtime_error("bad codec parameters");
    codec->pkt_timebase = stream->time_base;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
      throw std::runtime_error("cannot open the decoder");
    packet.reset(av_packet_alloc());
    frame.reset(av_frame_alloc());
    if (!packet || !frame) throw std::runtime_error("out of memory");
    positioned = true;  // decoding starts at frame 0
  }

  // Frame 441000 is second 10; with a time base of 1/1000 and startPts 0 the target is 10000. The
  // backward flag asks for a place at or before the target, from which fill decodes forward and
  // drops the surplus. If that seek fails, decoding restarts from the beginning of the stream.
  void seekTo(std::uint64_t start) {
    const double at = static_cast<double>(start) / kPlaybackSampleRate;
    const auto target = startPts + static_cast<std::int64_t>(at / av_q2d(stream->time_base));
    if (av_seek_frame(format.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(format.get(), streamIndex, startPts, AVSEEK_FLAG_BACKWARD);
    // Besides dropping frames of the old place, this lets a decoder that was drained at the end
    // accept packets again. The resampler goes too, since it may hold back samples from before the
    // seek.
    avcodec_flush_buffers(codec.get());
    resampler.reset();
    pending.clear();
    positioned = false;
    firstPacketPts = AV_NOPTS_VALUE;
    ended = false;
  }

  // Decodes on until pending holds the frames of [start, start + frames) or the audio ends.
  void fill(std::uint64_t start, std::size_t frames) {
    // pending counts samples, two to a frame. Until a frame has set the position, pendingAt still
    // belongs to the place before the seek, so the loop must go on whatever it says.
    while (!ended &&
           (!positioned || pendingAt + pending.size() / kPlaybackChannelCount < start + frames)) {
      const int read = av_read_frame(format.get(), packet.get());
      if (read < 0) {
        // A null packet starts draining: the decoder gives out the frames it was still holding
        // back.
        avcodec_send_packet(codec.get(), nullptr);
        receiveFrames();
        ended = true;
        break;
      }
      if (packet->stream_index == streamIndex) {
        if (!positioned && firstPacketPts == AV_NOPTS_VALUE) firstPacketPts = packet->pts;
        // A packet the decoder rejects is skipped and decoding goes on with the next. Taking out
        // all ready frames after each packet keeps the decoder able to accept another.
        if (avcodec_send_packet(codec.get(), packet.get()) >= 0) receiveFrames();
      }
      av_packet_unref(packet.get());
      // Dropping after each packet, not just at the end, keeps pending small when the seek landed
      // long before start.
      dropBefore(start);
    }
    dropBefore(start);
  }

  void receiveFrames() {
    while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
      // Only the first frame after a seek is placed by time; from there positions follow from
      // counting converted frames. With startPts 1000, a timestamp of 3000 and a time base of
      // 1/1000 it lies at 2 seconds, frame 88200. A time before the stream's start counts as frame
      // 0.
      if (!positioned) {
        const std::int64_t pts =
            firstPacketPts != AV_NOPTS_VALUE ? firstPacketPts : frame->best_effort_timestamp;
        const double at = pts == AV_NOPTS_VALUE
                              ? 0.0
                              : static_cast<double>(pts - startPts) * av_q2d(stream->time_base);
        pendingAt = static_cast<std::uint64_t>(std::max(0.0, std::round(at * kPlaybackSampleRate)));
        positioned = true;
      }
      convert();
      av_frame_unref(frame.get());
    }
  }

  void convert() {
    if (!resampler) openResampler();
    // An upper bound that includes samples the resampler holds back. pending grows by that much
    // and is then cut to what was made: 1152 frames at 48 kHz give about 1058. The output pointer
    // is taken after the resize, which may move the buffer.
    const int room = swr_get_out_samples(resampler.get(), frame->nb_samples);
    if (room <= 0) return;
    const std::size_t before = pending.size();
    pending.resize(before + static_cast<std::size_t>(room) * kPlaybackChannelCount);
    auto* out = reinterpret_cast<std::uint8_t*>(pending.data() + before);
    const int made =
        swr_convert(resampler.get(), &out, room,
                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    pending.resize(before + static_cast<std::size_t>(std::max(made, 0)) * kPlaybackChannelCount);
  }

  void openResampler() {
    AVChannelLayout in{};
    // A frame that gives only a channel count, or none, gets the default layout for that count,
    // with at least one channel.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
      av_channel_layout_default(&in, std::max(frame->ch_layout.nb_channels, 1));
    else av_channel_layout_copy(&in, &frame->ch_layout);
    std::unique_ptr<AVChannelLayout, ChannelLayoutReleaser> releaseIn(&in);
    AVChannelLayout out{};
    av_channel_layout_default(&out, kPlaybackChannelCount);
    std::unique_ptr<AVChannelLayout, ChannelLayoutReleaser> releaseOut(&out);
    SwrContext* raw = nullptr;
    const int result = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_S16, kPlaybackSampleRate, &in,
                                           static_cast<AVSampleFormat>(frame->format),
                                           frame->sample_rate, 0, nullptr);
    resampler.reset(raw);
    if (result < 0 || !resampler || swr_init(resampler.get()) < 0)
      throw std::runtime_error("cannot set up resampling");
  }

  // With pendingAt 1000, 500 frames held and start 1200, 200 go and pendingAt becomes 1200. With
  // start 2000 all 500 go and pendingAt stops at 1500, where the next decoded frame belongs.
  void dropBefore(std::uint64_t start) {
    if (start <= pendingAt) return;
    const std::uint64_t drop =
        std::min<std::uint64_t>(start - pendingAt, pending.size() / kPlaybackChannelCount);
    pending.erase(pending.begin(),
                  pending.begin() + static_cast<std::ptrdiff_t>(drop * kPlaybackChannelCount));
    pendingAt += drop;
  }
};

PlaybackStream::PlaybackStream(const std::string& source)
    : state_(std::make_unique<State>(source)) {}
// Defined here because the unique_ptr needs the complete State to delete it.
PlaybackStream::~PlaybackStream() = default;

double PlaybackStream::seconds() const { return state_->seconds; }

std::size_t PlaybackStream::read(std::uint64_t start, std::int16_t* out, std::size_t frames) {
  State& s = *state_;
  // Reading on (or a little back or ahead, as a player's next range is) needs no seek.
  constexpr std::uint64_t kNearby = 2 * kPlaybackSampleRate;
  const std::uint64_t decodedEnd = s.pendingAt + s.pending.size() / kPlaybackChannelCount;
  // With frames 441000 to 445410 held, a start of 500000 is reached by decoding on, since it is
  // within 88200 of the end; 540000 seeks, and so does anything before 441000.
  if (start < s.pendingAt || start > decodedEnd + kNearby) s.seekTo(start);
  s.fill(start, frames);
  std::size_t made = 0;
  // With start 44100, pendingAt 44200 and 500 frames wanted, 100 are silence and 400 come from
  // pending.
  if (s.pendingAt > start) {
    // The seek landed after the place asked for: the gap is silence.
    made = static_cast<std::size_t>(std::min<std::uint64_t>(s.pendingAt - start, frames));
    std::fill(out, out + made * kPlaybackChannelCount, std::int16_t{0});
  }
  // The frames are copied, not removed, so the same range can be read again without a seek; the
  // next fill drops what lies before its start. Past the end of the audio nothing is held and the
  // result is 0.
  const std::size_t available = std::min(frames - made, s.pending.size() / kPlaybackChannelCount);
  std::copy_n(s.pending.begin(), available * kPlaybackChannelCount,
              out + made * kPlaybackChannelCount);
  return made + available;
}

}  // namespace pulsewright::scan
