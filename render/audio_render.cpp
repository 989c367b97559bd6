/*
 * Turns lists of audio pieces into finished MP3 or M4A files. For each output, renderOutputs makes
 * an Encoder and passes the pieces in order through renderPiece, which pulls filtered frames from
 * a PieceReader, mixes in the cue and the previous piece's held end, and writes the result on.
 * Reading is driven by demand: next() asks the filter graph, and feed() decodes only when the
 * graph has run dry. The Encoder regroups samples into codec-sized frames, and the file gets its
 * final name only in finish(). Worker threads share the inputs, the cancel flag and a counter that
 * hands out outputs; reader, encoder and overlap belong to one output.
 */
#include "render/audio_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/scratch_file.h"
#include "platform/utf8_path.h"
#include "scan/ffmpeg_handles.h"
#include "scan/ffmpeg_log.h"

namespace pulsewright::render {
namespace {

constexpr double kDuckGain = 0.3;  // the music under a cue
// The linear climb back to full gain after the cue ends; the drop at the cue's start has no ramp.
constexpr double kDuckRampSeconds = 0.25;

// The decoder's owners of FFmpeg's handles; what only an encoder or a filter graph needs is here.
using scan::CodecHandle;
using scan::FrameHandle;
using scan::PacketHandle;
using InputHandle = scan::FormatHandle;

// avformat_free_context does not close the file behind pb, so that comes first. After
// Encoder::finish pb is already null and is not closed twice.
struct OutputFreer {
  void operator()(AVFormatContext* context) const noexcept {
    if (context->pb != nullptr) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
struct GraphFreer {
  void operator()(AVFilterGraph* graph) const noexcept { avfilter_graph_free(&graph); }
};
struct FifoFreer {
  void operator()(AVAudioFifo* fifo) const noexcept { av_audio_fifo_free(fifo); }
};

using OutputHandle = std::unique_ptr<AVFormatContext, OutputFreer>;
using GraphHandle = std::unique_ptr<AVFilterGraph, GraphFreer>;
using FifoHandle = std::unique_ptr<AVAudioFifo, FifoFreer>;

// FFmpeg reports failure as a negative number, so results that carry a value, such as a stream
// index or a sample count, pass through here unharmed.
void check(int code, std::string_view what) {
  if (code < 0) throw std::runtime_error(std::string(what) + ": " + scan::ffmpegError(code));
}

// Unwinds a render from inside the frame loop. It derives from std::exception, so its catch clause
// has to stand before the general one, or a cancel would be reported as an error.
class Cancelled : public std::exception {};

InputHandle openInput(const std::string& path) {
  scan::routeFfmpegLog();
  AVFormatContext* raw = nullptr;
  // On failure avformat_open_input frees the context itself, so the handle takes ownership only
  // after this check.
  check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "cannot open " + path);
  InputHandle input(raw);
  check(avformat_find_stream_info(input.get(), nullptr), "cannot read " + path);
  return input;
}

// A source decoded and sent through the stretch, cut and fade filters, giving 44.1 kHz stereo
// float planar frames.
class PieceReader {
 public:
  explicit PieceReader(const Piece& piece) : input_(openInput(piece.source)) {
    // The result is either the stream's index or a negative error code, which is why stream_
    // itself goes to check().
    stream_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    check(stream_, "no audio in " + piece.source);
    const AVCodecParameters* parameters = input_->streams[stream_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) throw std::runtime_error("no decoder for " + piece.source);
    decoder_.reset(avcodec_alloc_context3(codec));
    check(avcodec_parameters_to_context(decoder_.get(), parameters), "decoder settings");
    check(avcodec_open2(decoder_.get(), codec, nullptr), "cannot decode " + piece.source);
    // Some sources give a channel count without saying which speaker each channel is. The default
    // layout for that count is put in its place (2 channels become stereo), because buildGraph has
    // to describe the layout to the filter source.
    if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      const int channels = decoder_->ch_layout.nb_channels;
      av_channel_layout_uninit(&decoder_->ch_layout);
      av_channel_layout_default(&decoder_->ch_layout, channels);
    }
    // Last, because the graph's input is described by the opened decoder's rate, sample format and
    // layout.
    buildGraph(piece);
  }

  // The next filtered frame, or nullptr at the end.
  AVFrame* next() {
    while (true) {
      // One frame is reused for every result, so the frame returned last becomes invalid here: the
      // caller must be done with it before calling again.
      av_frame_unref(out_.get());
      const int got = av_buffersink_get_frame(sink_, out_.get());
      if (got >= 0) return out_.get();
      if (got == AVERROR_EOF) return nullptr;
      // EAGAIN only means that the graph needs more input; feed() supplies it and the sink is
      // asked again.
      if (got != AVERROR(EAGAIN)) check(got, "filter");
      feed();
    }
  }

 private:
  void buildGraph(const Piece& piece) {
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) throw std::runtime_error("out of memory");
    char layout[128] = {};
    av_channel_layout_describe(&decoder_->ch_layout, layout, sizeof layout);
    // Decoded frames keep the stream's timestamps, so the filter source is given the stream's time
    // base.
    const AVRational base = input_->streams[stream_]->time_base;
    char args[512];
    std::snprintf(args, sizeof args,
                  "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", base.num,
                  base.den, decoder_->sample_rate, av_get_sample_fmt_name(decoder_->sample_fmt),
                  layout);
    check(avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args,
                                       nullptr, graph_.get()),
          "audio source");
    check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                       nullptr, graph_.get()),
          "audio sink");
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    // The two lists are named from the side of the existing filters: the source's open output
    // feeds the chain's "in", and the chain's "out" goes to the sink's open input.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    const std::string chain = filterChain(piece);
    const int parsed =
        avfilter_graph_parse_ptr(graph_.get(), chain.c_str(), &inputs, &outputs, nullptr);
    // Freed before the result is checked, so that a chain that fails to parse does not leak them.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    check(parsed, "filters \"" + chain + "\"");
    // Settles formats and links between the filters; no frame may be sent before this succeeds.
    check(avfilter_graph_config(graph_.get(), nullptr), "filters \"" + chain + "\"");
  }

  // The order matters: the stretch comes first, so the cut and the fades are measured in output
  // seconds. With tempo 1.05, 180 seconds to play, a fade-in of 2 and a fade-out of 5, the chain
  // is the stretch at 1.05, the conversion, atrim to 180, a fade-in from 0 for 2, and a fade-out
  // from 175 for 5.
  static std::string filterChain(const Piece& piece) {
    char part[160];
    std::string chain;
    if (std::abs(piece.tempoFactor - 1.0) > 1e-6) {
      std::snprintf(part, sizeof part, "%s=tempo=%.6f,", stretchFilterName().c_str(),
                    piece.tempoFactor);
      chain += part;
    }
    // asetpts renumbers the samples from zero, so a source whose timestamps start later is still
    // cut and faded from its first sample.
    chain += "aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo,asetpts=N/SR/TB";
    if (piece.playSeconds > 0) {
      std::snprintf(part, sizeof part, ",atrim=end=%.6f", piece.playSeconds);
      chain += part;
    }
    if (piece.fadeInSeconds > 0) {
      std::snprintf(part, sizeof part, ",afade=t=in:st=0:d=%.6f", piece.fadeInSeconds);
      chain += part;
    }
    // A fade-out is placed by counting back from the end, which is known here only when
    // playSeconds is set.
    if (piece.fadeOutSeconds > 0 && piece.playSeconds > 0) {
      // A fade longer than the piece is shortened to fit: with 3 seconds to play and a fade of 5,
      // it starts at 0 and lasts 3.
      const double start = std::max(0.0, piece.playSeconds - piece.fadeOutSeconds);
      std::snprintf(part, sizeof part, ",afade=t=out:st=%.6f:d=%.6f", start,
                    piece.playSeconds - start);
      chain += part;
    }
    return chain;
  }

  // Decodes until the filters have something or the source is done.
  void feed() {
    // Once the end has been sent, the sink has to finish with EOF. A further request for input
    // would otherwise make next() loop forever.
    if (flushed_) throw std::runtime_error("the filters ended without an end");
    while (true) {
      // Frames are taken before another packet is sent, since one packet can give several frames
      // and the decoder may refuse input while output is waiting.
      const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (received >= 0) {
        // The filter source takes over the frame's reference and leaves frame_ empty for the next
        // decode.
        check(av_buffersrc_add_frame(source_, frame_.get()), "filter input");
        return;
      }
      if (received == AVERROR_EOF) {
        // A null frame marks the end of the input, which lets the filters give out what they still
        // hold before the sink reports EOF.
        check(av_buffersrc_add_frame(source_, nullptr), "filter end");
        flushed_ = true;
        return;
      }
      if (received != AVERROR(EAGAIN)) check(received, "decode");
      const int read = av_read_frame(input_.get(), packet_.get());
      if (read == AVERROR_EOF) {
        // A null packet starts draining the decoder: the following receives return its delayed
        // frames and then EOF, which ends this loop.
        check(avcodec_send_packet(decoder_.get(), nullptr), "decode end");
        continue;
      }
      check(read, "read");
      // Packets of other streams, such as embedded cover art, are dropped.
      if (packet_->stream_index == stream_) {
        const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
        // A damaged packet is passed over, as a player would.
        if (sent < 0 && sent != AVERROR_INVALIDDATA) check(sent, "decode");
      }
      // The decoder keeps its own reference to what it needs, so the packet is released on each
      // pass, used or not.
      av_packet_unref(packet_.get());
    }
  }

  InputHandle input_;
  int stream_ = -1;
  CodecHandle decoder_;
  GraphHandle graph_;
  // Both filter contexts belong to graph_ and are freed with it.
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  PacketHandle packet_{av_packet_alloc()};
  FrameHandle frame_{av_frame_alloc()};
  FrameHandle out_{av_frame_alloc()};
  bool flushed_ = false;
};

// The music's gain under a cue that starts at 0 and lasts cueSeconds, at time t of the piece.
double duckGain(double t, double cueSeconds) {
  const double before = -t;  // the duck starts at the cue
  const double after = t - cueSeconds;
  // For a cue of 4 seconds the gain is 0.3 from t = 0 to 4; at 4.1 it is 0.3 + 0.7 * 0.1 / 0.25 =
  // 0.58, and at 4.25 it is back to 1.
  if (before > 0 || after > kDuckRampSeconds) return 1.0;
  if (after > 0) return kDuckGain + (1.0 - kDuckGain) * after / kDuckRampSeconds;
  return kDuckGain;
}

// Changes the frame in place, so it must be writable stereo planar float, as renderPiece makes
// sure. firstSample is the frame's position in the piece's output, which keeps the cue continuous
// from one frame to the next.
void mixCue(AVFrame* frame, const CueAudio& cue, std::int64_t firstSample) {
  const double cueSeconds = cue.seconds();
  // The cue is interleaved stereo: two floats for each moment, with the channel's value at at * 2
  // + channel.
  const auto cueFrames = static_cast<std::int64_t>(cue.samples.size() / 2);
  for (int i = 0; i < frame->nb_samples; ++i) {
    const std::int64_t at = firstSample + i;
    const double t = static_cast<double>(at) / kRenderRate;
    // Beyond the ramp the music is untouched, so the rest of this frame and all later frames need
    // no work.
    if (t > cueSeconds + kDuckRampSeconds) return;
    const auto gain = static_cast<float>(duckGain(t, cueSeconds));
    for (int channel = 0; channel < 2; ++channel) {
      auto* data = reinterpret_cast<float*>(frame->extended_data[channel]);
      const float voice =
          at < cueFrames ? cue.samples[static_cast<std::size_t>(at * 2 + channel)] : 0.0f;
      // The sum can pass full scale: music at 0.9 under a voice at 0.9 gives 0.27 + 0.9 = 1.17,
      // which is held to 1.
      data[i] = std::clamp(data[i] * gain + voice, -1.0f, 1.0f);
    }
  }
}

// One output file being written under its partial name.
class Encoder {
 public:
  // The order of the steps is fixed by FFmpeg: the codec is opened before its parameters are
  // copied to the stream, and stream, tags and chapters are in place before the header is written.
  Encoder(const OutputFile& file, const EncodeSettings& settings) : finalPath_(file.path) {
    partialPath_ = partialName(file.path);
    // "ipod" is FFmpeg's name for its M4A muxer. Naming the muxer outright means that the file
    // name's extension does not decide the container.
    const char* muxer = settings.format == AudioFormat::mp3 ? "mp3" : "ipod";
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, muxer, partialPath_.c_str()),
          "output format");
    output_.reset(raw);
    const AVCodec* codec = settings.format == AudioFormat::mp3
                               ? avcodec_find_encoder_by_name("libmp3lame")
                               : avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) {
      throw std::runtime_error(settings.format == AudioFormat::mp3
                                   ? "this FFmpeg has no libmp3lame encoder"
                                   : "this FFmpeg has no AAC encoder");
    }
    encoder_.reset(avcodec_alloc_context3(codec));
    encoder_->sample_rate = kRenderRate;
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->bit_rate = settings.bitRate;
    // One tick is one sample, so timestamps are plain sample counts.
    encoder_->time_base = AVRational{1, kRenderRate};
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    check(av_channel_layout_copy(&encoder_->ch_layout, &stereo), "channel layout");
    // Containers with this flag keep the codec's setup data in their header rather than in the
    // packets. The encoder has to know before it is opened.
    if ((output_->oformat->flags & AVFMT_GLOBALHEADER) != 0)
      encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(encoder_.get(), codec, nullptr), "cannot open the encoder");
    AVStream* stream = avformat_new_stream(output_.get(), nullptr);
    if (stream == nullptr) throw std::runtime_error("out of memory");
    check(avcodec_parameters_from_context(stream->codecpar, encoder_.get()), "stream settings");
    stream->time_base = encoder_->time_base;
    for (const Tag& tag : file.tags)
      av_dict_set(&output_->metadata, tag.key.c_str(), tag.value.c_str(), 0);
    addChapters(file.chapters);
    check(avio_open(&output_->pb, partialPath_.c_str(), AVIO_FLAG_WRITE),
          "cannot write " + partialPath_);
    check(avformat_write_header(output_.get(), nullptr), "cannot write " + partialPath_);
    // The size is only a start: the FIFO grows when a write needs more room.
    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096));
    // An encoder that accepts frames of any length reports 0; it then gets chunks of 1152 samples.
    frameSize_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1152;
  }

  ~Encoder() {
    if (!finished_) {
      // Closes the file first, as Windows does not remove a file that is open in the usual way. A
      // failed removal is ignored because a destructor must not throw.
      output_.reset();
      std::error_code ignored;
      std::filesystem::remove(platform::utf8Path(partialPath_), ignored);
    }
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void write(AVFrame* frame) { write(frame->extended_data, frame->nb_samples); }
  void write(std::uint8_t** planes, int count) {
    // Counts need not match the encoder's frame size. With frames of 1152, writing 2000 samples to
    // an empty FIFO encodes one frame and leaves 848 for the next write.
    check(av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes), count), "buffer");
    while (av_audio_fifo_size(fifo_.get()) >= frameSize_) encodeFromFifo(frameSize_);
  }

  // Flushes, writes the trailer and renames the file to its final name; seconds written.
  double finish() {
    // Only the last frame may be shorter than the encoder's frame size, so the remainder waits
    // until here.
    if (const int left = av_audio_fifo_size(fifo_.get()); left > 0) encodeFromFifo(left);
    // A null frame makes the encoder give up its delayed packets, which must be in the file before
    // the trailer.
    encode(nullptr);
    check(av_write_trailer(output_.get()), "cannot finish " + partialPath_);
    // Closing flushes the last buffered bytes, so a full disk may show only here; hence the check
    // before the rename.
    check(avio_closep(&output_->pb), "cannot finish " + partialPath_);
    // One rename over the final name: a reader sees the old file or the whole new one.
    std::error_code error;
    std::filesystem::rename(platform::utf8Path(partialPath_), platform::utf8Path(finalPath_),
                            error);
    if (error) throw std::runtime_error("cannot rename " + partialPath_ + " to " + finalPath_);
    // Set only after the rename, so that an exception in any earlier step leaves the destructor to
    // remove the partial file.
    finished_ = true;
    return static_cast<double>(samples_) / kRenderRate;
  }

 private:
  static std::string partialName(const std::string& path) {
    const std::size_t slash = platform::lastFolderSeparator(path);
    // The partial file sits in the same folder as the final one, so the rename does not have to
    // cross file systems. A bare name such as "run.mp3" uses the current folder.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Named as the copies' partial files, so a later copy or render knows a dead process's.
    platform::ScratchFile file(folder + platform::folderSeparator() + platform::kPartialCopyPrefix +
                               std::to_string(platform::currentProcessId()) + "-" + name);
    if (!file) throw std::runtime_error("cannot make a file in " + folder + ": " + file.error());
    // Closed at once, because avio_open opens the same path itself.
    file.close();
    return file.path();
  }

  // The context frees its chapters along with itself, so they are allocated with FFmpeg's
  // allocator. The count goes up only once an entry is complete, so a failure halfway leaves
  // nothing half-made to free.
  void addChapters(const std::vector<Chapter>& chapters) {
    if (chapters.empty()) return;
    output_->chapters = static_cast<AVChapter**>(av_calloc(chapters.size(), sizeof(AVChapter*)));
    if (output_->chapters == nullptr) throw std::runtime_error("out of memory");
    for (const Chapter& chapter : chapters) {
      auto* made = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      if (made == nullptr) throw std::runtime_error("out of memory");
      made->id = output_->nb_chapters;
      made->time_base = AVRational{1, 1000};
      // Chapter times are in milliseconds: 61.5 seconds becomes 61500.
      made->start = std::llround(chapter.start * 1000);
      made->end = std::llround(chapter.end * 1000);
      av_dict_set(&made->metadata, "title", chapter.title.c_str(), 0);
      output_->chapters[output_->nb_chapters++] = made;
    }
  }

  void encodeFromFifo(int count) {
    // A new frame for each call, since the encoder may keep a reference to the previous one.
    FrameHandle frame(av_frame_alloc());
    frame->nb_samples = count;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = kRenderRate;
    check(av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout), "channel layout");
    check(av_frame_get_buffer(frame.get(), 0), "out of memory");
    check(av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), count), "buffer");
    // The timestamp is the number of samples sent before this frame: 0, 1152, 2304 and so on for
    // frames of 1152.
    frame->pts = samples_;
    samples_ += count;
    encode(frame.get());
  }

  void encode(AVFrame* frame) {
    check(avcodec_send_frame(encoder_.get(), frame), "encode");
    while (true) {
      const int got = avcodec_receive_packet(encoder_.get(), packet_.get());
      // EAGAIN means that the encoder wants more input, EOF that it is fully drained; either way
      // there is nothing more to write now.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      check(got, "encode");
      packet_->stream_index = 0;
      // Writing the header may have changed the stream's time base from the one asked for, so
      // packet times are converted from the encoder's.
      av_packet_rescale_ts(packet_.get(), encoder_->time_base, output_->streams[0]->time_base);
      // The muxer takes over the packet's reference, which leaves packet_ empty for the next
      // receive.
      check(av_interleaved_write_frame(output_.get(), packet_.get()),
            "cannot write " + partialPath_);
    }
  }

  std::string finalPath_;
  std::string partialPath_;
  OutputHandle output_;
  CodecHandle encoder_;
  FifoHandle fifo_;
  PacketHandle packet_{av_packet_alloc()};
  int frameSize_ = 1152;
  // Samples per channel sent to the encoder so far; gives both the timestamps and the length that
  // finish() returns.
  std::int64_t samples_ = 0;
  bool finished_ = false;
};

// The end of a piece held back to be mixed into the start of the next: stereo, planar.
struct Overlap {
  std::array<std::vector<float>, 2> channels;
  // Both channels have the same length, so one answers for both; 0 means that nothing is held.
  std::size_t size() const { return channels[0].size(); }
};

// Mixes the held end of the previous piece into this frame (the previous one falling, this one
// rising, linearly over the overlap); firstSample is the frame's first sample in its piece.
void mixOverlap(AVFrame* frame, const Overlap& overlap, std::int64_t firstSample) {
  const auto length = static_cast<std::int64_t>(overlap.size());
  for (int i = 0; i < frame->nb_samples && firstSample + i < length; ++i) {
    const std::int64_t at = firstSample + i;
    // With an overlap of 44100 samples, sample 11025 takes 0.25 of this piece and 0.75 of the held
    // one. The weights add up to 1, so the mix is never louder than the louder of the two.
    const auto rising = static_cast<float>(static_cast<double>(at) / static_cast<double>(length));
    for (int channel = 0; channel < 2; ++channel) {
      auto* data = reinterpret_cast<float*>(frame->extended_data[channel]);
      data[i] =
          data[i] * rising + overlap.channels[channel][static_cast<std::size_t>(at)] * (1 - rising);
    }
  }
}

// Renders a piece into the encoder. `incoming` is the previous piece's held end (mixed in and
// then cleared); when the piece cross-fades into the next, its own last crossfadeOutSeconds are
// held back in `incoming` instead of being written.
void renderPiece(const Piece& piece, double expected, std::size_t index, Encoder& encoder,
                 Overlap& incoming, const std::atomic<bool>& cancel,
                 const RenderProgressSink& progress) {
  PieceReader reader(piece);
  std::int64_t samples = 0;
  // The floor keeps the progress division below away from zero when the expected length is 0.
  const double total = std::max(expected, 0.001) * kRenderRate;
  // A cross-fade of 2 seconds holds back 88200 samples per channel.
  const int hold = static_cast<int>(std::lround(piece.crossfadeOutSeconds * kRenderRate));
  FifoHandle delay(hold > 0 ? av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, hold + 4096) : nullptr);
  std::vector<float> spill[2];
  while (AVFrame* frame = reader.next()) {
    if (cancel) throw Cancelled();
    // The frame's buffer may be shared with the filter graph, so it is made writable, by copying
    // if needed, before samples are changed in place.
    if (piece.cue != nullptr || incoming.size() > 0)
      check(av_frame_make_writable(frame), "out of memory");
    if (piece.cue != nullptr) mixCue(frame, *piece.cue, samples);
    if (incoming.size() > 0) mixOverlap(frame, incoming, samples);
    samples += frame->nb_samples;
    if (!delay) {
      encoder.write(frame);
    } else {
      check(av_audio_fifo_write(delay.get(), reinterpret_cast<void**>(frame->extended_data),
                                frame->nb_samples),
            "buffer");
      // Where the piece ends is not known until the reader says so, so the newest samples are
      // always kept back and only older ones are written. With 88200 to hold, 88000 in the FIFO
      // and a frame of 1024, 824 go out.
      const int excess = av_audio_fifo_size(delay.get()) - hold;
      if (excess > 0) {
        for (auto& channel : spill) channel.resize(static_cast<std::size_t>(excess));
        std::uint8_t* planes[2] = {reinterpret_cast<std::uint8_t*>(spill[0].data()),
                                   reinterpret_cast<std::uint8_t*>(spill[1].data())};
        check(av_audio_fifo_read(delay.get(), reinterpret_cast<void**>(planes), excess), "buffer");
        encoder.write(planes, excess);
      }
    }
    // The expected length is an estimate, so the fraction is capped at 1.
    if (progress) progress({index, std::min(1.0, static_cast<double>(samples) / total)});
  }
  // What was mixed in has been heard; what is held now is this piece's end.
  Overlap held;
  if (delay) {
    // A piece shorter than its cross-fade holds less than asked, so the FIFO's real size is used.
    const int size = av_audio_fifo_size(delay.get());
    for (auto& channel : held.channels) channel.resize(static_cast<std::size_t>(size));
    void* planes[2] = {held.channels[0].data(), held.channels[1].data()};
    check(av_audio_fifo_read(delay.get(), planes, size), "buffer");
  }
  // Without a cross-fade held is empty, so this also clears what the previous piece left.
  incoming = std::move(held);
}

}  // namespace

const char* fileExtension(AudioFormat format) {
  return format == AudioFormat::mp3 ? ".mp3" : ".m4a";
}

double sourceSeconds(const std::string& path) {
  const InputHandle input = openInput(path);
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  check(stream, "no audio in " + path);
  const AVStream* audio = input->streams[stream];
  // The audio stream's own length is preferred to the container's, which may cover other streams.
  // A length of 7938000 at a time base of 1/44100 is 180 seconds. FFmpeg marks an unknown length
  // with a negative value, which fails both tests.
  if (audio->duration > 0) return static_cast<double>(audio->duration) * av_q2d(audio->time_base);
  if (input->duration > 0) return static_cast<double>(input->duration) / AV_TIME_BASE;
  throw std::runtime_error("the length of " + path + " is not known");
}

double pieceSeconds(const Piece& piece, double source) {
  // A 200-second source at 1.25 lasts 160 seconds; with playSeconds at 120 the result is 120, with
  // 180 it stays 160. The factor must not be 0.
  const double stretched = source / piece.tempoFactor;
  return piece.playSeconds > 0 ? std::min(piece.playSeconds, stretched) : stretched;
}

std::string stretchFilterName() {
  // Both filters call their option "tempo", so filterChain can use either name in the same text.
  return avfilter_get_by_name("rubberband") != nullptr ? "rubberband" : "atempo";
}

std::vector<FileOutcome> renderOutputs(const std::vector<Piece>& pieces,
                                       const std::vector<double>& expectedSeconds,
                                       const std::vector<OutputFile>& outputs,
                                       const EncodeSettings& settings,
                                       const std::atomic<bool>& cancel,
                                       const RenderProgressSink& progress, unsigned threads) {
  // Sized once before any thread starts, so each worker writes to its own element without a lock.
  std::vector<FileOutcome> outcomes(outputs.size());
  std::mutex progressMutex;
  const RenderProgressSink serialised = [&](const RenderProgress& at) {
    if (!progress) return;
    const std::lock_guard lock(progressMutex);
    progress(at);
  };
  const auto renderOne = [&](std::size_t o) {
    const OutputFile& file = outputs[o];
    FileOutcome& outcome = outcomes[o];
    outcome.path = file.path;
    if (cancel) {
      outcome.cancelled = true;
      return;
    }
    try {
      // Made inside the try block, so that by the time a catch clause runs the encoder has been
      // destroyed and its partial file removed.
      Encoder encoder(file, settings);
      // Carries a held end from piece to piece within this file, never into another file.
      Overlap overlap;
      for (std::size_t index : file.pieces) {
        // at() turns a bad piece index into an exception, and so into this file's error.
        renderPiece(pieces.at(index), expectedSeconds.at(index), index, encoder, overlap, cancel,
                    serialised);
      }
      // A cross-fade with nothing after it: its end plays out as it is.
      if (overlap.size() > 0) {
        std::uint8_t* planes[2] = {reinterpret_cast<std::uint8_t*>(overlap.channels[0].data()),
                                   reinterpret_cast<std::uint8_t*>(overlap.channels[1].data())};
        encoder.write(planes, static_cast<int>(overlap.size()));
      }
      outcome.seconds = encoder.finish();
      outcome.written = true;
    } catch (const Cancelled&) {
      outcome.cancelled = true;
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
  };
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic counter gives each output to exactly one thread, and a free thread takes the next
    // one, so long files do not hold up the rest.
    for (std::size_t o = next++; o < outputs.size(); o = next++) renderOne(o);
  };
  // The calling thread works too: 4 threads and 3 outputs start 2 extra threads. A count of 0 is
  // taken as 1.
  const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), outputs.size());
  {
    // The pool's destructor joins the threads, so the block has to end before the outcomes are
    // returned and the captured locals go away.
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < helpers; ++t) pool.emplace_back(work);
    work();
  }  // joined here
  return outcomes;
}

}  // namespace pulsewright::render
