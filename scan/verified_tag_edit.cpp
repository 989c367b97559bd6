#include "scan/verified_tag_edit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/scratch_file.h"

namespace pulsewright::scan {
namespace {

using platform::OpenedFile;

constexpr std::size_t kCompareChunk = std::size_t{1} << 20;

std::string systemText(const std::error_code& error) { return error.message(); }

std::string folderOf(const std::string& path) {
  const std::size_t slash = platform::lastFolderSeparator(path);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// A work file beside the user's file, removed when it goes out of scope unless renamed away or
// kept on purpose (the only copy of content that could not be put back). Only its name is
// made here: the copy put in its place fills it.
class WorkFile {
 public:
  explicit WorkFile(const std::string& beside)
      : file_(platform::ScratchFile::NameStart{
            folderOf(beside) + platform::folderSeparator() + platform::kTagWorkPrefix +
            std::to_string(platform::currentProcessId()) + "-"}) {
    file_.close();
    owned_ = !file_.path().empty();
  }
  ~WorkFile() {
    if (owned_) file_.remove();
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  bool made() const { return owned_; }
  std::error_code error() const { return file_.errorCode(); }
  const std::string& path() const { return file_.path(); }
  // In one step: the file at destination is the old one or this one at every moment.
  bool renameOver(const std::string& destination) {
    if (!file_.replaceAtomically(destination)) return false;
    owned_ = false;
    return true;
  }
  std::string keep() {
    owned_ = false;
    return file_.path();
  }

 private:
  platform::ScratchFile file_;
  bool owned_ = false;
};

// True when length bytes of a from aFrom equal those of b from bFrom.
bool sameBytes(OpenedFile& a, std::uint64_t aFrom, OpenedFile& b, std::uint64_t bFrom,
               std::uint64_t length) {
  std::vector<char> left(kCompareChunk);
  std::vector<char> right(kCompareChunk);
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, length - done));
    if (a.readAt(left.data(), want, aFrom + done) != want ||
        b.readAt(right.data(), want, bFrom + done) != want ||
        std::memcmp(left.data(), right.data(), want) != 0) {
      return false;
    }
    done += want;
  }
  return true;
}

// Whether the edited copy holds the original's untouched bytes in full and only a changed tag
// before them; empty text, or why not.
std::string compareAfterLeadingBlock(const UntouchedFrom& untouchedFrom,
                                     const std::string& original, const std::string& copy) {
  const std::optional<std::uint64_t> originalFrom = untouchedFrom(original);
  const std::optional<std::uint64_t> copyFrom = untouchedFrom(copy);
  OpenedFile in(original, OpenedFile::Access::read);
  OpenedFile out(copy, OpenedFile::Access::read);
  if (!in || !out || !originalFrom || !copyFrom) return "the written copy could not be read back";
  const std::optional<std::uint64_t> originalSize = in.size();
  const std::optional<std::uint64_t> copySize = out.size();
  if (!originalSize || !copySize || *originalSize < *originalFrom)
    return "the written copy could not be read back";
  const std::uint64_t audio = *originalSize - *originalFrom;
  if (*copySize != *copyFrom + audio || !sameBytes(in, *originalFrom, out, *copyFrom, audio)) {
    return "the written copy came out incomplete (is the disk full?)";
  }
  return {};
}

std::error_code ioError() { return std::make_error_code(std::errc::io_error); }

// Writes the whole content of the file at source into file from its start and cuts file to it;
// nothing, or the system's error of the failure.
std::error_code overwriteWith(OpenedFile& file, const std::string& source) {
  OpenedFile in(source, OpenedFile::Access::read);
  if (!in) return in.error();
  const std::optional<std::uint64_t> size = in.size();
  if (!size) return in.error();
  std::vector<char> buffer(kCompareChunk);
  for (std::uint64_t done = 0; done < *size;) {
    const std::optional<std::size_t> got = in.readAt(buffer.data(), buffer.size(), done);
    if (!got) return in.error();
    if (*got == 0) return ioError();
    if (const std::error_code error = file.writeAt(buffer.data(), *got, done)) return error;
    done += *got;
  }
  if (const std::error_code error = file.truncate(*size)) return error;
  if (const std::error_code error = file.flush()) return error;
  OpenedFile check(source, OpenedFile::Access::read);
  const std::optional<std::uint64_t> now = file.size();
  if (!check || !now || *now != *size || !sameBytes(file, 0, check, 0, *size)) return ioError();
  return {};
}

std::string whyNotReplaced(const platform::EntryStatus& original) {
  if (original.names > 1) {
    return "it has " + std::to_string(original.names) +
           " names (hard links), which only an edit in place keeps";
  }
  return "it belongs to another user, which only an edit in place keeps";
}

// Puts the verified copy's content into the file itself: its identity, and with it every name,
// its owner, group and mode, stays. A pristine copy is taken first, so a failure half way can put
// the file back.
TagEditResult editInPlace(const std::string& path, const platform::EntryStatus& original,
                          const std::string& edited) {
  const std::string why = whyNotReplaced(original);
  WorkFile pristine(path);
  if (!pristine.made()) {
    return {TagEditOutcome::refused,
            why + ", and there is no room for the copy that keeps it safe meanwhile: " +
                systemText(pristine.error())};
  }
  const platform::CopyResult saved = platform::copyFile(
      path, pristine.path(), [](std::uint64_t) { return platform::CopyDecision::proceed; });
  if (saved.outcome != platform::CopyOutcome::copied) {
    return {
        TagEditOutcome::refused,
        why + ", and there is no room for the copy that keeps it safe meanwhile: " + saved.error};
  }
  OpenedFile file(path, OpenedFile::Access::readWrite);
  const std::optional<platform::FileIdentity> now =
      file ? file.identity() : std::optional<platform::FileIdentity>();
  if (!now || *now != original.identity) {
    return {TagEditOutcome::failed, "the file changed while its tag was written"};
  }
  const std::optional<std::uint64_t> newSize = platform::regularFileSize(edited);
  if (!newSize) return {TagEditOutcome::failed, "the written copy could not be read back"};
  // Reserve the room first: running out half way would leave the file to be put back.
  if (*newSize > original.bytes) {
    if (const std::error_code error = file.reserve(*newSize)) {
      return {TagEditOutcome::refused, "there is no room for the longer tag: " + systemText(error)};
    }
  }
  const std::error_code error = overwriteWith(file, edited);
  if (!error) return {TagEditOutcome::written, {}};
  if (!overwriteWith(file, pristine.path())) {
    return {TagEditOutcome::failed, "the tag could not be written into the file (" +
                                        systemText(error) + "); it was put back as it was"};
  }
  const std::string kept = pristine.keep();
  return {TagEditOutcome::failed,
          "the tag could not be written into the file (" + systemText(error) +
              ") and it could not be put back; its earlier content is in " + kept};
}

std::optional<std::uint64_t> readLeading(const std::string& path, char* into, std::size_t size) {
  OpenedFile file(path, OpenedFile::Access::read);
  if (!file) return std::nullopt;
  const std::optional<std::size_t> got = file.readAt(into, size, 0);
  if (!got) return std::nullopt;
  return static_cast<std::uint64_t>(*got);
}

}  // namespace

std::function<std::string(const std::string&, const std::string&)> unchangedAfter(
    UntouchedFrom untouchedFrom) {
  return [untouchedFrom = std::move(untouchedFrom)](const std::string& original,
                                                    const std::string& copy) {
    return compareAfterLeadingBlock(untouchedFrom, original, copy);
  };
}

std::optional<std::uint64_t> id3v2TagEnd(const std::string& path) {
  std::array<unsigned char, 10> header{};
  const auto got = readLeading(path, reinterpret_cast<char*>(header.data()), header.size());
  if (!got) return std::nullopt;
  if (*got < header.size() || std::memcmp(header.data(), "ID3", 3) != 0) return 0;
  std::uint64_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if ((header[i] & 0x80) != 0) return std::nullopt;  // not a sync-safe size: not a tag
    size = (size << 7) | header[i];
  }
  const bool footer = (header[5] & 0x10) != 0 && header[3] >= 4;
  return 10 + size + (footer ? 10 : 0);
}

std::optional<std::uint64_t> asfHeaderEnd(const std::string& path) {
  std::array<unsigned char, 24> header{};
  const auto got = readLeading(path, reinterpret_cast<char*>(header.data()), header.size());
  if (!got || *got < header.size()) return std::nullopt;
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < 8; ++i) size |= std::uint64_t{header[16 + i]} << (8 * i);
  return size;
}

TagEditResult applyVerifiedTagEdit(const std::string& path, const TagEdit& edit) {
  const std::optional<platform::EntryStatus> original = platform::entryStatus(path);
  if (!original || original->kind != platform::EntryKind::file)
    return {TagEditOutcome::failed, "it is not a regular file"};
  // What an earlier, killed edit or copy left beside the file goes first.
  platform::removeStaleWorkFiles(folderOf(path));
  WorkFile copy(path);
  if (!copy.made())
    return {TagEditOutcome::failed, "no room for a working copy: " + systemText(copy.error())};
  const platform::CopyResult copied = platform::copyFile(
      path, copy.path(), [](std::uint64_t) { return platform::CopyDecision::proceed; });
  if (copied.outcome != platform::CopyOutcome::copied)
    return {TagEditOutcome::failed, copied.error};
  if (std::optional<std::string> failure = edit.write(copy.path()))
    return {TagEditOutcome::failed, std::move(*failure)};
  if (const std::error_code error = platform::flushToDisk(copy.path()))
    return {TagEditOutcome::failed, "cannot write the working copy: " + systemText(error)};
  if (std::string wrong = edit.sameAudio(path, copy.path()); !wrong.empty())
    return {TagEditOutcome::failed, std::move(wrong)};
  if (!edit.readsBack(copy.path()))
    return {TagEditOutcome::failed, "the written tag did not read back"};

  if (original->names == 1 && platform::giveAccess(copy.path(), original->access)) {
    if (!copy.renameOver(path))
      return {TagEditOutcome::failed, "cannot replace the file: " + systemText(copy.error())};
    return {TagEditOutcome::written, {}};
  }
  return editInPlace(path, *original, copy.path());
}

}  // namespace pulsewright::scan
