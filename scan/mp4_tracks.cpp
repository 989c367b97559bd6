#include "scan/mp4_tracks.h"

#include <filesystem>

#include <taglib/mp4atom.h>
#include <taglib/tfilestream.h>

#include "platform/utf8_path.h"

namespace pulsewright::scan {
namespace {

// TagLib's atom walk needs a TagLib::File; this one only opens the stream.
class RawFile final : public TagLib::File {
 public:
  explicit RawFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
  TagLib::Tag* tag() const override { return nullptr; }
  TagLib::AudioProperties* audioProperties() const override { return nullptr; }
  bool save() override { return false; }
};

}  // namespace

bool mp4HoldsVideo(const std::string& path) {
  // The system's own form of the name: wide on Windows, where a narrow one is in the ANSI page.
  const std::filesystem::path name = platform::utf8Path(path);
  TagLib::FileStream stream(name.c_str(), true);
  if (!stream.isOpen()) return false;
  RawFile file(&stream);
  TagLib::MP4::Atoms atoms(&file);
  TagLib::MP4::Atom* movie = atoms.find("moov");
  if (movie == nullptr) return false;
  for (TagLib::MP4::Atom* track : movie->findall("trak")) {
    TagLib::MP4::Atom* handler = track->find("mdia", "hdlr");
    if (handler == nullptr || handler->length < 20) continue;
    // size, "hdlr", version and flags, pre-defined, then the handler type.
    file.seek(handler->offset + 16);
    if (file.readBlock(4) == "vide") return true;
  }
  return false;
}

}  // namespace pulsewright::scan
