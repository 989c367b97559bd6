#pragma once
// A file as TagLib reads it, opened once and for reading only (platform/read_only_file.h): the
// tag readers, their checks before TagLib (scan/mpeg_content.h, scan/leading_id3v2.h,
// scan/asf_header_check.h) and TagLib itself all read through the one stream, so a scanned file
// is opened once and never for writing. Writes through it do nothing and readOnly() is true, so
// TagLib refuses to save.
//
// The first kHeadBytes and the last kTailBytes are read once, when first asked for: that is where
// the tags and the first frames are, and a small file is read in one go.
//
// Only a regular file is opened (platform/read_only_file.h): isOpen() is false for anything else.
//
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <taglib/tiostream.h>

#include "platform/read_only_file.h"
#include "scan/leading_id3v2.h"

namespace pulsewright::scan {

class ReadOnlyTagStream final : public TagLib::IOStream {
 public:
  static constexpr std::size_t kHeadBytes = 64 * 1024;
  static constexpr std::size_t kTailBytes = 8 * 1024;

  explicit ReadOnlyTagStream(const std::string& path);

  // The name as TagLib takes it (wide on Windows); TagLib picks a file type by its extension.
  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return file_.isOpen(); }
  void seek(long offset, Position position) override;
  long tell() const override { return position_; }
  long length() override { return length_; }
  void truncate(long) override {}

 private:
  // Copies [at, at + count) from a kept part of the file; false when no kept part holds it all.
  bool fromKept(std::uint64_t at, std::size_t count, char* into);

  std::filesystem::path name_;
  platform::ReadOnlyFile file_;
  long length_ = 0;
  long position_ = 0;
  std::vector<char> head_;
  std::vector<char> tail_;
  std::uint64_t tailStart_ = 0;
  bool headRead_ = false;
  bool tailRead_ = false;
};

// Reads at given offsets of any open TagLib stream (its position is left anywhere), for the checks
// that read that way (scan/leading_id3v2.h).
ReadAt readerOf(TagLib::IOStream& stream);

}  // namespace pulsewright::scan
