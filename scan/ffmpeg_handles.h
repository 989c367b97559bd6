/*
 * Deleters and unique_ptr aliases that release FFmpeg objects when their owner goes out of scope,
 * plus a helper that turns FFmpeg error codes into text.
 */
#pragma once
// Owners of FFmpeg's objects, for the decoders of the decoder module (audio_decode.cpp,
// playback_decode.cpp).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

namespace pulsewright::scan {

// FFmpeg's closing function takes a pointer to the pointer and nulls it. Here that is only the
// local parameter, which is enough because unique_ptr is done with its own copy.
struct FormatCloser {
  void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct ResamplerFreer {
  void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};
// Releases what the layout holds but not the AVChannelLayout itself, so it suits a layout whose
// storage belongs to someone else.
struct ChannelLayoutReleaser {
  void operator()(AVChannelLayout* layout) const noexcept { av_channel_layout_uninit(layout); }
};

using FormatHandle = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecHandle = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketHandle = std::unique_ptr<AVPacket, PacketFreer>;
using FrameHandle = std::unique_ptr<AVFrame, FrameFreer>;
using ResamplerHandle = std::unique_ptr<SwrContext, ResamplerFreer>;

// av_strerror writes a generic text even for a code it does not know, so the result is still
// usable in a log line.
inline std::string ffmpegError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace pulsewright::scan
