/*
 * Answers from one constant table which format a file name promises, whether a scan lists it and
 * which codecs may be in it. Name questions go through audioFormatOf, which hands out a pointer
 * into the table; a codec question is then put to such an entry. The table is never written, so
 * these pointers stay good while the program runs.
 */
#include "core/audio_formats.h"

#include <array>

namespace pulsewright::core {
namespace {

constexpr std::string_view kMp4 = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr std::string_view kMp4Codecs = "aac,alac";

// MP3 and WMA keep the checks they always had in the decoder (scan/audio_decode.h); their codec
// lists say the same.
constexpr std::array kFormats{
    AudioFormat{".mp3", "MP3", "mp3", "mp1,mp2,mp3", TagKind::id3v2, true},
    AudioFormat{".wma", "WMA", "asf", "wmav1,wmav2,wmapro,wmalossless,wmavoice", TagKind::asf,
                true},
    AudioFormat{".m4a", "M4A", kMp4, kMp4Codecs, TagKind::mp4, false},
    AudioFormat{".m4b", "M4B", kMp4, kMp4Codecs, TagKind::mp4, false},
    AudioFormat{".mp4", "MP4", kMp4, kMp4Codecs, TagKind::mp4, false},
    AudioFormat{".aac", "AAC", "aac", "aac", TagKind::none, false},
    AudioFormat{".flac", "FLAC", "flac", "flac", TagKind::xiph, false},
    AudioFormat{".ogg", "Ogg", "ogg", "vorbis,opus,flac", TagKind::xiph, false},
    AudioFormat{".oga", "Ogg", "ogg", "vorbis,opus,flac", TagKind::xiph, false},
    AudioFormat{".opus", "Opus", "ogg", "opus", TagKind::xiph, false},
    AudioFormat{".wav", "WAV", "wav", "pcm_*", TagKind::riff, false},
    AudioFormat{".aif", "AIFF", "aiff", "pcm_*", TagKind::aiff, false},
    AudioFormat{".aiff", "AIFF", "aiff", "pcm_*", TagKind::aiff, false},
};

// Only A to Z are folded, so the locale plays no part and other bytes must match exactly. The
// suffix is compared as it stands and must already be lower case.
bool endsWithNoCase(std::string_view name, std::string_view lowerSuffix) {
  if (name.size() < lowerSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - lowerSuffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const AudioFormat> audioFormats() { return kFormats; }

const AudioFormat* audioFormatOf(std::string_view name) {
  // Each extension starts with its only dot, so none is the tail of another and the table's order
  // does not affect the result.
  for (const AudioFormat& format : kFormats) {
    if (name.size() > format.extension.size() && endsWithNoCase(name, format.extension))
      return &format;
  }
  return nullptr;
}

std::string audioExtensionList() {
  std::string list;
  for (const AudioFormat& format : kFormats) {
    if (!list.empty()) list += ", ";
    list += format.extension;
  }
  return list;
}

FormatScope formatScopeOf(std::string_view setting) {
  // The comparison is exact: "MP3WMA" would list every format.
  return setting == kClassicScanFormats ? FormatScope::classic : FormatScope::all;
}

bool isScannedAudioName(std::string_view name, FormatScope scope) {
  const AudioFormat* format = audioFormatOf(name);
  return format != nullptr && (format->classic || scope == FormatScope::all);
}

bool formatAllowsCodec(const AudioFormat& format, std::string_view codec) {
  std::string_view rest = format.codecs;
  while (!rest.empty()) {
    // Without a further comma, find gives npos: the item is then all that is left, and emptying
    // rest ends the loop.
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!item.empty() && item.back() == '*') {
      // For "pcm_*" the codec need only begin with "pcm_", as "pcm_s16le" does. Items without a
      // star must match whole.
      if (codec.starts_with(item.substr(0, item.size() - 1))) return true;
    } else if (item == codec) {
      return true;
    }
  }
  return false;
}

}  // namespace pulsewright::core
