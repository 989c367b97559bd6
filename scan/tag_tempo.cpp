#include "scan/tag_tempo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "platform/file_system.h"
#include "scan/audio_payload.h"
#include "scan/mpeg_content.h"
#include "scan/read_only_tag_stream.h"
#include "scan/tag_tempo_read.h"
#include "scan/verified_tag_edit.h"

namespace pulsewright::scan {
namespace {

// The result is a view into the caller's text, so it must not outlive it. NUL counts as blank
// because tag text may end in one, and a leftover blank would make the number parser refuse the
// text.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> tempoOfFrameText(const TagLib::String& text) {
  return parseTagTempo(text.to8Bit(true));
}

// An unusable TBPM, such as "0", does not end the search: the TXXX frames are still tried. Of
// several TBPM frames just the first is looked at.
std::optional<double> readId3v2Tempo(TagLib::ID3v2::Tag& tag) {
  const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
  if (const auto it = frames.find("TBPM"); it != frames.end() && !it->second.isEmpty()) {
    if (auto tempo = tempoOfFrameText(it->second.front()->toString())) return tempo;
  }
  if (const auto it = frames.find("TXXX"); it != frames.end()) {
    for (TagLib::ID3v2::Frame* frame : it->second) {
      // The frame list holds base-class pointers, so the cast can yield null for a frame not held
      // as user text; such a frame is skipped.
      const auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
      if (user == nullptr || user->description().upper() != "BPM") continue;
      const TagLib::StringList fields = user->fieldList();  // description, then the values
      // A frame with a description but no value has one field, and fields[1] would be out of
      // range.
      if (fields.size() < 2) continue;
      if (auto tempo = tempoOfFrameText(fields[1])) return tempo;
    }
  }
  return std::nullopt;
}

// Whole numbers are turned into text so that they meet the same limits as typed text: a stored 0
// or 500 is refused, 128 passes. Only the first value of the attribute is considered.
std::optional<double> readAsfTempo(const TagLib::ASF::Tag& tag) {
  const TagLib::ASF::AttributeList values = tag.attribute("WM/BeatsPerMinute");
  if (values.isEmpty()) return std::nullopt;
  const TagLib::ASF::Attribute& value = values.front();
  switch (value.type()) {
    case TagLib::ASF::Attribute::UnicodeType: return tempoOfFrameText(value.toString());
    case TagLib::ASF::Attribute::DWordType: return parseTagTempo(std::to_string(value.toUInt()));
    case TagLib::ASF::Attribute::QWordType:
      return parseTagTempo(std::to_string(value.toULongLong()));
    case TagLib::ASF::Attribute::WordType: return parseTagTempo(std::to_string(value.toUShort()));
    default: return std::nullopt;
  }
}

// MP4: the "tmpo" atom, a whole number.
std::optional<double> readMp4Tempo(const TagLib::MP4::Tag& tag) {
  if (!tag.contains("tmpo")) return std::nullopt;
  return parseTagTempo(std::to_string(tag.item("tmpo").toInt()));
}

// Vorbis comments: "BPM", then "TEMPO" (written by some taggers), each by its first value.
std::optional<double> readXiphTempo(const TagLib::Ogg::XiphComment& tag) {
  const TagLib::Ogg::FieldListMap& fields = tag.fieldListMap();
  for (const char* name : {"BPM", "TEMPO"}) {
    const auto it = fields.find(name);
    if (it == fields.end() || it->second.isEmpty()) continue;
    if (auto tempo = tempoOfFrameText(it->second.front())) return tempo;
  }
  return std::nullopt;
}

// Also fills info, whose mode bits writeTagTempo hands to isWritable later. Empty files are turned
// away here, before TagLib opens them.
bool isRegularFile(const std::string& path, struct stat& info) {
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// The tag layout of a file by its content; core/audio_formats.h names the same layouts by the
// file's extension.
enum class Kind { mpeg, asf, mp4, flac, ogg, wav, aiff, other };

// By content, as the tag reader decides it: TagLib's own type detection, and an audio stream of
// some length (TagLib opens random bytes under an audio name as "valid").
bool opensAsAudio(TagLib::FileRef& file) {
  if (file.isNull() || !file.file()->isValid()) return false;
  const TagLib::AudioProperties* properties = file.audioProperties();
  return properties != nullptr && properties->lengthInMilliseconds() > 0 &&
         properties->sampleRate() > 0;
}

Kind kindOf(TagLib::FileRef& file) {
  if (!opensAsAudio(file)) return Kind::other;
  if (dynamic_cast<TagLib::MPEG::File*>(file.file()) != nullptr) return Kind::mpeg;
  if (dynamic_cast<TagLib::ASF::File*>(file.file()) != nullptr) return Kind::asf;
  if (dynamic_cast<TagLib::MP4::File*>(file.file()) != nullptr) return Kind::mp4;
  if (dynamic_cast<TagLib::FLAC::File*>(file.file()) != nullptr) return Kind::flac;
  if (dynamic_cast<TagLib::Ogg::File*>(file.file()) != nullptr &&
      dynamic_cast<TagLib::Ogg::XiphComment*>(file.file()->tag()) != nullptr)
    return Kind::ogg;
  if (dynamic_cast<TagLib::RIFF::WAV::File*>(file.file()) != nullptr) return Kind::wav;
  if (dynamic_cast<TagLib::RIFF::AIFF::File*>(file.file()) != nullptr) return Kind::aiff;
  return Kind::other;
}

// An MPEG file is judged by scan/mpeg_content.h: TagLib's own search for its stream would read
// the whole of a file that holds no frames.
Kind kindOf(const std::string& path) {
  if (readAsMpeg(path))
    return inspectMpegFile(path) == MpegContent::audio ? Kind::mpeg : Kind::other;
  TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Fast);
  return kindOf(file);
}

std::string folderOf(const std::string& path) {
  const std::string folder = platform::folderOfPath(path);
  return folder.empty() ? std::string(".") : folder;
}

std::string systemText(int error) { return std::strerror(error); }

TagWriteResult outcome(TagWriteOutcome kind, std::string error) { return {kind, std::move(error)}; }

// The ID3v2 version a tempo goes into: the file's own, 3 for a file without a tag; 2 cannot be
// written back.
unsigned id3v2Version(TagLib::MPEG::File& file) {
  return file.hasID3v2Tag() ? file.ID3v2Tag(false)->header()->majorVersion() : 3;
}

bool isId3v22(const std::string& path) {
  TagLib::MPEG::File file(path.c_str(), false);
  return file.isValid() && id3v2Version(file) < 3;
}

// Adds the ID3v2 TBPM frame in place of any other (MP3, and the ID3v2 chunk of WAV and AIFF).
void setId3v2Tempo(TagLib::ID3v2::Tag& tag, const std::string& text) {
  tag.removeFrames("TBPM");
  auto frame =
      std::make_unique<TagLib::ID3v2::TextIdentificationFrame>("TBPM", TagLib::String::Latin1);
  frame->setText(TagLib::String(text, TagLib::String::Latin1));
  tag.addFrame(frame.release());  // the tag owns its frames
}

// Writes TBPM into an MP3 file in the ID3v2 version it already has; nullopt on success, else why.
std::optional<std::string> writeMpegTempo(const std::string& path, const std::string& text) {
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid()) return "the copy could not be opened";
  const unsigned major = id3v2Version(file);
  if (major < 3) return "its ID3v2.2 tag cannot be written back in its own version";
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  setId3v2Tempo(*tag, text);
  const auto version = major == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
  // Only the ID3v2 tag is written: ID3v1 and APE stay byte for byte, nothing is duplicated.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version,
                 TagLib::File::DoNotDuplicate)) {
    return "TagLib could not save the tag";
  }
  return std::nullopt;
}

std::optional<std::string> writeMp4Tempo(const std::string& path, const std::string& text) {
  TagLib::MP4::File file(path.c_str(), false);
  if (!file.isValid() || file.tag() == nullptr) return "the copy could not be opened";
  file.tag()->setItem("tmpo", TagLib::MP4::Item(std::stoi(text)));
  if (!file.save()) return "TagLib could not save the tag";
  return std::nullopt;
}

// BPM, and TEMPO too when the file already has it, so that no reader of either sees the old one.
void setXiphTempo(TagLib::Ogg::XiphComment& tag, const std::string& text) {
  const TagLib::String value(text, TagLib::String::UTF8);
  tag.addField("BPM", value, true);
  if (tag.contains("TEMPO")) tag.addField("TEMPO", value, true);
}

std::optional<std::string> writeFlacTempo(const std::string& path, const std::string& text) {
  TagLib::FLAC::File file(path.c_str(), false);
  if (!file.isValid()) return "the copy could not be opened";
  setXiphTempo(*file.xiphComment(true), text);
  if (!file.save()) return "TagLib could not save the tag";
  return std::nullopt;
}

// Ogg Vorbis, Opus and Ogg FLAC: the stream type is TagLib's choice by content.
std::optional<std::string> writeOggTempo(const std::string& path, const std::string& text) {
  TagLib::FileRef file(path.c_str(), false);
  auto* ogg = file.isNull() ? nullptr : dynamic_cast<TagLib::Ogg::File*>(file.file());
  auto* tag = ogg == nullptr ? nullptr : dynamic_cast<TagLib::Ogg::XiphComment*>(ogg->tag());
  if (tag == nullptr || !ogg->isValid()) return "the copy could not be opened";
  setXiphTempo(*tag, text);
  if (!ogg->save()) return "TagLib could not save the tag";
  return std::nullopt;
}

// WAV: TBPM in the ID3v2 chunk; the RIFF INFO chunk is left as it is.
std::optional<std::string> writeWavTempo(const std::string& path, const std::string& text) {
  TagLib::RIFF::WAV::File file(path.c_str(), false);
  if (!file.isValid()) return "the copy could not be opened";
  const bool hadTag = file.hasID3v2Tag();
  TagLib::ID3v2::Tag& tag = *file.ID3v2Tag();
  const unsigned major = hadTag ? tag.header()->majorVersion() : 3;
  if (major < 3) return "its ID3v2.2 tag cannot be written back in its own version";
  setId3v2Tempo(tag, text);
  const auto version = major == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
  if (!file.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, version))
    return "TagLib could not save the tag";
  return std::nullopt;
}

std::optional<std::string> writeAiffTempo(const std::string& path, const std::string& text) {
  TagLib::RIFF::AIFF::File file(path.c_str(), false);
  if (!file.isValid() || file.tag() == nullptr) return "the copy could not be opened";
  const bool hadTag = file.hasID3v2Tag();
  TagLib::ID3v2::Tag& tag = *file.tag();
  const unsigned major = hadTag ? tag.header()->majorVersion() : 3;
  if (major < 3) return "its ID3v2.2 tag cannot be written back in its own version";
  setId3v2Tempo(tag, text);
  if (!file.save(major == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4))
    return "TagLib could not save the tag";
  return std::nullopt;
}

std::optional<std::string> writeAsfTempo(const std::string& path, const std::string& text) {
  TagLib::ASF::File file(path.c_str(), false);
  if (!file.isValid() || file.tag() == nullptr) return "the copy could not be opened";
  file.tag()->setAttribute("WM/BeatsPerMinute",
                           TagLib::ASF::Attribute(TagLib::String(text, TagLib::String::UTF8)));
  if (!file.save()) return "TagLib could not save the tag";
  return std::nullopt;
}

// One small writer per tag layout; each changes the tempo field(s) alone, in place, in the file
// it is given (the verified edit hands it a copy).
std::optional<std::string> writeTempoOfKind(Kind kind, const std::string& path,
                                            const std::string& text) {
  switch (kind) {
    case Kind::mpeg: return writeMpegTempo(path, text);
    case Kind::asf: return writeAsfTempo(path, text);
    case Kind::mp4: return writeMp4Tempo(path, text);
    case Kind::flac: return writeFlacTempo(path, text);
    case Kind::ogg: return writeOggTempo(path, text);
    case Kind::wav: return writeWavTempo(path, text);
    case Kind::aiff: return writeAiffTempo(path, text);
    case Kind::other: break;
  }
  return "it is not an audio file with a tag to write";
}

// What of a file of kind the tempo edit must leave as it is, as the verified edit checks it.
std::function<std::string(const std::string&, const std::string&)> sameAudioOf(Kind kind) {
  switch (kind) {
    // Only the leading ID3v2 tag (MP3), the header object (WMA) or the metadata blocks (FLAC) are
    // rewritten; the audio and an ID3v1 or APE tag at the end stay byte for byte.
    case Kind::mpeg: return unchangedAfter(id3v2TagEnd);
    case Kind::asf: return unchangedAfter(asfHeaderEnd);
    case Kind::flac: return unchangedAfter(flacMetadataEnd);
    // The others may move or repage their audio: its bytes are compared where they are.
    case Kind::mp4: return sameMp4MediaData;
    case Kind::ogg: return sameOggAudioPages;
    case Kind::wav: return sameWavSamples;
    case Kind::aiff: return sameAiffSamples;
    case Kind::other: break;
  }
  return [](const std::string&, const std::string&) { return std::string("no audio check"); };
}

// The tempo edit of a file of kind, for the one verified path every tag write takes.
TagEdit tempoEdit(Kind kind, const std::string& text) {
  TagEdit edit;
  edit.write = [kind, text](const std::string& copy) { return writeTempoOfKind(kind, copy, text); };
  edit.readsBack = [text](const std::string& copy) {
    const std::optional<double> back = readTagTempo(copy);
    return back && tagTempoText(*back) == text;
  };
  edit.sameAudio = sameAudioOf(kind);
  return edit;
}

// Mode 0444 has none of the write bits in 0222, so it fails at once; 0644 goes on to access(),
// which answers for the calling process.
bool isWritable(const std::string& path, const struct stat& info) {
  // The mode bits as well as access(): a privileged user passes access() on a read-only file.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

std::optional<double> parseTagTempo(std::string_view text) {
  std::string number(trimmed(text));
  if (number.empty()) return std::nullopt;
  // The text is copied into number so that commas can be rewritten: "128,5" becomes "128.5". A
  // thousands mark does not survive this: "1,280.5" becomes "1.280.5" and is refused below.
  for (char& c : number) {
    if (c == ',') c = '.';
  }
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
  // The number must use up the whole text. "128 bpm" stops at the blank and, as fixed format takes
  // no exponent, "1e2" stops at the "e"; both give no tempo.
  if (error != std::errc() || stop != end) return std::nullopt;
  // from_chars accepts "inf" and "nan" as numbers, so they have to be ruled out here.
  if (!std::isfinite(value) || value <= 0 || value > kMaxTagTempo) return std::nullopt;
  return value;
}

std::optional<double> mpegTagTempoOf(TagLib::File* file) {
  auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file);
  TagLib::ID3v2::Tag* tag = mpeg != nullptr && mpeg->isValid() ? mpeg->ID3v2Tag(false) : nullptr;
  return tag != nullptr ? readId3v2Tempo(*tag) : std::nullopt;
}

std::optional<double> tagTempoOf(TagLib::FileRef& file) {
  switch (kindOf(file)) {
    case Kind::mpeg: return mpegTagTempoOf(file.file());
    case Kind::asf: {
      const TagLib::ASF::Tag* tag = dynamic_cast<TagLib::ASF::File*>(file.file())->tag();
      return tag != nullptr ? readAsfTempo(*tag) : std::nullopt;
    }
    case Kind::mp4: {
      const TagLib::MP4::Tag* tag = dynamic_cast<TagLib::MP4::File*>(file.file())->tag();
      return tag != nullptr ? readMp4Tempo(*tag) : std::nullopt;
    }
    case Kind::flac: {
      auto* flac = dynamic_cast<TagLib::FLAC::File*>(file.file());
      return flac->hasXiphComment() ? readXiphTempo(*flac->xiphComment(false)) : std::nullopt;
    }
    case Kind::ogg: return readXiphTempo(*dynamic_cast<TagLib::Ogg::XiphComment*>(file.tag()));
    case Kind::wav: {
      auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file.file());
      return wav->hasID3v2Tag() ? readId3v2Tempo(*wav->ID3v2Tag()) : std::nullopt;
    }
    case Kind::aiff: {
      auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file.file());
      return aiff->hasID3v2Tag() ? readId3v2Tempo(*aiff->tag()) : std::nullopt;
    }
    case Kind::other: break;
  }
  return std::nullopt;
}

std::optional<double> readTagTempo(const std::string& path) {
  // One read-only open (of a regular file only) serves the content check and TagLib.
  ReadOnlyTagStream stream(path);
  if (!stream.isOpen() || stream.length() == 0) return std::nullopt;
  if (readAsMpeg(path)) {
    if (inspectMpegFile(stream) != MpegContent::audio) return std::nullopt;
    stream.seek(0, TagLib::IOStream::Beginning);  // TagLib reads on from where the stream is
    TagLib::MPEG::File mpeg(&stream, TagLib::ID3v2::FrameFactory::instance(), false);  // tags only
    return mpegTagTempoOf(&mpeg);
  }
  TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Fast);
  return tagTempoOf(file);
}

// Halves round away from zero: 128.5 gives "129" and 127.4 gives "127".
std::string tagTempoText(double bpm) { return std::to_string(std::lround(bpm)); }

TagWriteResult writeTagTempo(const std::string& givenPath, double bpm) {
  // The file a link points to is the one to change; renaming over the link would replace it.
  std::error_code resolveError;
  const std::string path = std::filesystem::canonical(givenPath, resolveError).string();
  if (resolveError)
    return outcome(TagWriteOutcome::failed, "cannot find the file: " + resolveError.message());
  if (!std::isfinite(bpm) || std::lround(bpm) < 1 || bpm > kMaxTagTempo) {
    return outcome(TagWriteOutcome::failed, "the tempo is not one a tag can hold");
  }
  struct stat info {};
  if (!isRegularFile(path, info))
    return outcome(TagWriteOutcome::unsupported, "it is not an audio file");
  const Kind kind = kindOf(path);
  if (kind == Kind::other)
    return outcome(TagWriteOutcome::unsupported, "it is not an audio file with a tag to write");
  if (!isWritable(path, info)) return outcome(TagWriteOutcome::readOnly, "the file is read-only");
  const std::string folder = folderOf(path);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return outcome(TagWriteOutcome::readOnly, "its folder is read-only: " + systemText(errno));
  }

  if (kind == Kind::mpeg && isId3v22(path)) {
    return outcome(TagWriteOutcome::unsupported,
                   "its ID3v2.2 tag cannot be written back in its own version");
  }
  const TagEditResult result = applyVerifiedTagEdit(path, tempoEdit(kind, tagTempoText(bpm)));
  switch (result.outcome) {
    case TagEditOutcome::written: break;
    case TagEditOutcome::refused:
    case TagEditOutcome::failed: return outcome(TagWriteOutcome::failed, result.error);
  }
  return {TagWriteOutcome::written, {}};
}

}  // namespace pulsewright::scan
