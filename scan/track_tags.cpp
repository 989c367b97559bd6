#include "scan/track_tags.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include <taglib/aifffile.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "core/audio_formats.h"
#include "core/field_record.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "scan/asf_header_check.h"
#include "scan/leading_id3v2.h"
#include "scan/mpeg_content.h"
#include "scan/read_only_tag_stream.h"
#include "scan/tag_tempo_read.h"

namespace pulsewright::scan {
namespace {

struct TagValues {
  std::string artist;
  std::string title;
  std::string year;
  std::string genre;
  std::string album;
};

std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

std::string yearText(unsigned int year) { return year == 0 ? std::string() : std::to_string(year); }

// The text of the first frame with this identifier, or empty text.
std::string frameText(const TagLib::ID3v2::Tag& tag, const char* frameId) {
  const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
  const auto it = frames.find(frameId);
  if (it == frames.end() || it->second.isEmpty()) return {};
  return utf8(it->second.front()->toString());
}

void fillEmpty(std::string& value, const std::string& fallback) {
  if (value.empty()) value = fallback;
}

// ID3v2 as MP3 files have it, also in the ID3v2 chunk of a WAV or AIFF file.
TagValues readId3v2(const TagLib::ID3v2::Tag* v2) {
  TagValues values;
  if (v2 == nullptr) return values;
  values.artist = utf8(v2->artist());
  values.title = utf8(v2->title());
  values.year = frameText(*v2, "TDRC");
  values.genre = utf8(v2->genre());
  values.album = utf8(v2->album());
  return values;
}

TagValues readMpeg(TagLib::MPEG::File& file) {
  TagValues values = readId3v2(file.ID3v2Tag(false));
  if (const TagLib::ID3v1::Tag* v1 = file.ID3v1Tag(false)) {
    fillEmpty(values.artist, utf8(v1->artist()));
    fillEmpty(values.title, utf8(v1->title()));
    fillEmpty(values.year, yearText(v1->year()));
    fillEmpty(values.genre, utf8(v1->genre()));
    fillEmpty(values.album, utf8(v1->album()));
  }
  return values;
}

// An ASF attribute as text: the first value when it is of text type, else empty text.
std::string asfText(const TagLib::ASF::Tag& tag, const char* name) {
  const TagLib::ASF::AttributeList values = tag.attribute(name);
  if (values.isEmpty() || values.front().type() != TagLib::ASF::Attribute::UnicodeType) return {};
  return utf8(values.front().toString());
}

TagValues readAsf(TagLib::ASF::File& file) {
  TagValues values;
  const TagLib::ASF::Tag* tag = file.tag();
  if (tag == nullptr) return values;
  values.artist = utf8(tag->artist());  // the content description's "Author"
  values.title = utf8(tag->title());
  values.year = asfText(*tag, "WM/Year");
  values.genre =
      tag->contains("WM/GenreID") ? asfText(*tag, "WM/GenreID") : asfText(*tag, "WM/Genre");
  values.album = asfText(*tag, "WM/AlbumTitle");
  return values;
}

// The year of the formats beyond MP3 is their date as written ("2003", "2003-05-01"), as TDRC is
// read for MP3, so that the same tags give the same identity in every format.
TagValues readMp4(TagLib::MP4::File& file) {
  TagValues values;
  const TagLib::MP4::Tag* tag = file.tag();
  if (tag == nullptr) return values;
  values.artist = utf8(tag->artist());
  values.title = utf8(tag->title());
  values.album = utf8(tag->album());
  values.genre = utf8(tag->genre());
  if (tag->contains("\251day")) values.year = utf8(tag->item("\251day").toStringList().toString());
  return values;
}

// Vorbis comments: FLAC, Ogg Vorbis, Ogg Opus, Ogg FLAC. A field given more than once counts by
// its first value.
std::string firstField(const TagLib::Ogg::XiphComment& tag, const char* name) {
  const TagLib::Ogg::FieldListMap& fields = tag.fieldListMap();
  const auto it = fields.find(name);
  if (it == fields.end() || it->second.isEmpty()) return {};
  return utf8(it->second.front());
}

TagValues readXiph(const TagLib::Ogg::XiphComment* tag) {
  TagValues values;
  if (tag == nullptr) return values;
  values.artist = firstField(*tag, "ARTIST");
  values.title = firstField(*tag, "TITLE");
  values.album = firstField(*tag, "ALBUM");
  values.year = firstField(*tag, "DATE");
  values.genre = firstField(*tag, "GENRE");
  return values;
}

TagLib::Ogg::XiphComment* xiphCommentOf(TagLib::File* file) {
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file))
    return flac->hasXiphComment() ? flac->xiphComment(false) : nullptr;
  if (dynamic_cast<TagLib::Ogg::File*>(file) != nullptr)
    return dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag());
  return nullptr;
}

// WAV: its ID3v2 chunk (what most tools write), then RIFF INFO for each field ID3v2 lacks.
TagValues readWav(TagLib::RIFF::WAV::File& file) {
  TagValues values = file.hasID3v2Tag() ? readId3v2(file.ID3v2Tag()) : TagValues{};
  if (file.hasInfoTag()) {
    const TagLib::RIFF::Info::Tag* info = file.InfoTag();
    fillEmpty(values.artist, utf8(info->artist()));
    fillEmpty(values.title, utf8(info->title()));
    fillEmpty(values.album, utf8(info->album()));
    fillEmpty(values.year, utf8(info->fieldText("ICRD")));
    fillEmpty(values.genre, utf8(info->genre()));
  }
  return values;
}

TagValues readGeneric(const TagLib::Tag* tag) {
  TagValues values;
  if (tag == nullptr) return values;
  values.artist = utf8(tag->artist());
  values.title = utf8(tag->title());
  values.year = yearText(tag->year());
  values.genre = utf8(tag->genre());
  values.album = utf8(tag->album());
  return values;
}

// TagLib parses almost anything under an audio name without complaint (random bytes named .mp3
// open "valid"); only a file with a found audio stream of some length counts as audio.
bool holdsAudio(TagLib::FileRef& file) {
  if (file.isNull() || !file.file()->isValid()) return false;
  const TagLib::AudioProperties* properties = file.audioProperties();
  return properties != nullptr && properties->lengthInMilliseconds() > 0 &&
         properties->sampleRate() > 0 && properties->channels() > 0;
}

// The file as TagLib sees it when its leading ID3v2 tags are left out: everything from `skip`
// bytes on, read-only. TagLib then reads the rest of the file (its ID3v1 tag, its audio) as usual.
class SkippedPrefixStream final : public TagLib::IOStream {
 public:
  SkippedPrefixStream(TagLib::IOStream& file, long skip) : file_(file), skip_(skip) {
    file_.seek(skip_);
  }
  TagLib::FileName name() const override { return file_.name(); }
  TagLib::ByteVector readBlock(unsigned long length) override { return file_.readBlock(length); }
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return file_.isOpen(); }
  void seek(long offset, Position position) override {
    if (position == Beginning) {
      file_.seek(skip_ + std::max(offset, 0L), Beginning);
    } else {
      file_.seek(offset, position);
      if (file_.tell() < skip_) file_.seek(skip_, Beginning);
    }
  }
  void clear() override { file_.clear(); }
  long tell() const override { return file_.tell() - skip_; }
  long length() override { return std::max(file_.length() - skip_, 0L); }
  void truncate(long) override {}

 private:
  TagLib::IOStream& file_;
  long skip_;
};

TagValues valuesOf(TagLib::FileRef& file) {
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file.file())) return readMpeg(*mpeg);
  if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file.file())) return readAsf(*asf);
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file.file())) return readMp4(*mp4);
  if (const TagLib::Ogg::XiphComment* xiph = xiphCommentOf(file.file())) return readXiph(xiph);
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file.file())) return readWav(*wav);
  if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file.file()))
    return readId3v2(aiff->hasID3v2Tag() ? aiff->tag() : nullptr);
  return readGeneric(file.tag());
}

class LogDebugListener final : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String& message) override {
    std::string line = utf8(message);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    platform::logDebug("taglib: ", line);
  }
};

}  // namespace

TagLibReader::TagLibReader() {
  static std::once_flag once;
  static LogDebugListener listener;
  std::call_once(once, [] { TagLib::setDebugListener(&listener); });
}

std::string artistFromFileName(std::string_view path) {
  const std::size_t slash = platform::lastFolderSeparator(path);
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) {
    if (c == '_') c = ' ';
  }
  // MP3 and WMA, and any unknown name, lose their last 4 bytes as they always have; the other
  // formats lose their whole extension (".flac" is 5 bytes).
  std::size_t extension = 4;
  for (const core::AudioFormat& format : core::audioFormats()) {
    // The name ".flac" is no longer than its extension: audioFormatOf does not name it.
    if (!format.classic && core::audioFormatOf("x" + name) == &format)
      extension = format.extension.size();
  }
  if (name.size() > extension) name.resize(name.size() - extension);
  return name;
}

namespace {

// The whole reading of one file: opened once, read-only, parsed by TagLib once; the checks before
// TagLib read through the same stream.
core::TagReader::ScannedTags readFile(const std::string& path, bool withAlbum) {
  // A folder, a pipe or a device is not opened at all (opening a pipe would block the reader), and
  // a file of no bytes holds no audio.
  ReadOnlyTagStream stream(path);
  if (!stream.isOpen() || stream.length() == 0) return {};
  if (!asfTagObjectsFit(stream)) {
    platform::logWarning("tags: ", path,
                         " has a damaged header (its tag objects declare more than they hold)");
    return {};
  }
  // A leading ID3v2 tag with more frames than any real one is left unread: TagLib's time grows
  // with the frames, and a crafted tag of 100,000 costs seconds.
  std::unique_ptr<SkippedPrefixStream> withoutTags;
  const LeadingId3v2 tags = measureLeadingId3v2(readerOf(stream));
  if (tags.frames > kMostId3v2Frames && tags.bytes <= static_cast<std::uint64_t>(LONG_MAX)) {
    platform::logWarning("tags: ", path, " begins with ID3v2 tags of more than ", kMostId3v2Frames,
                         " frames; they are not read");
    withoutTags = std::make_unique<SkippedPrefixStream>(stream, static_cast<long>(tags.bytes));
  }
  // An MPEG file is judged before TagLib reads it, and TagLib then reads its tags only: its own
  // search for the first frame would read the whole of a file without one (scan/mpeg_content.h).
  const bool mpegName = readAsMpeg(path);
  const MpegContent content = mpegName ? inspectMpegFile(stream) : MpegContent::audio;
  if (content == MpegContent::notAudio) return {};
  TagValues values;
  core::TagReader::ScannedTags scanned;
  // Tags left unread with nothing but zeros behind them leave TagLib nothing to read, and its
  // search through the zeros for a tag or a frame would cost as much as the zeros are long.
  if (!(withoutTags && content == MpegContent::tagsOnly)) {
    const bool readProperties = !mpegName;
    TagLib::IOStream* from = withoutTags ? static_cast<TagLib::IOStream*>(withoutTags.get())
                                         : static_cast<TagLib::IOStream*>(&stream);
    // TagLib begins where the stream is (RIFF and ASF read on from there): at its start.
    from->seek(0, TagLib::IOStream::Beginning);
    TagLib::FileRef file(from, readProperties, TagLib::AudioProperties::Fast);
    // The tempo of a file judged tags only is not taken: nothing says it belongs to any audio.
    if (!mpegName) {
      scanned.tagTempo = tagTempoOf(file);
    } else if (content == MpegContent::audio) {
      scanned.tagTempo = mpegTagTempoOf(file.file());
    }
    if (mpegName ? file.isNull() : !holdsAudio(file)) return scanned;
    values = valuesOf(file);
  }
  if (values.artist.empty()) values.artist = artistFromFileName(path);

  core::FieldWriter record;
  record.add('a', core::withoutFieldSeparators(std::move(values.artist)))
      .add('t', core::withoutFieldSeparators(std::move(values.title)))
      .add('y', core::withoutFieldSeparators(std::move(values.year)))
      .add('g', core::withoutFieldSeparators(std::move(values.genre)));
  if (withAlbum) record.add('A', core::withoutFieldSeparators(std::move(values.album)));
  scanned.record = std::move(record).text();
  return scanned;
}

}  // namespace

std::string TagLibReader::readTrackTags(const std::string& path, bool withAlbum) const {
  return readFile(path, withAlbum).record;
}

core::TagReader::ScannedTags TagLibReader::readScannedTags(const std::string& path) const {
  return readFile(path, false);
}

}  // namespace pulsewright::scan
