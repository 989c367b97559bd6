/*
 * Streams one input file through minizip into a fresh archive, reporting each block to the
 * observer before compressing it. Archive, input and open member each have an owner declared in
 * that order, so an early return closes the member first and the archive last, and even a partial
 * archive gets its directory. On the way to success, member and archive are closed by hand
 * instead, because a destructor could not report that the final writes failed.
 */
#include "submit/zip_packing.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>

#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/system_thread.h"
#include "platform/zip_archive.h"

namespace pulsewright::submit {

namespace {

// zipFile is an opaque pointer; closing it writes the central directory and the end record.
struct ZipCloser {
  void operator()(void* archive) const noexcept {
    zipClose(static_cast<zipFile>(archive), nullptr);
  }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Closes the open member (filling in its CRC-32 and sizes) when the packing leaves early.
class OpenMember {
 public:
  explicit OpenMember(zipFile archive) : archive_(archive) {}
  ~OpenMember() {
    if (archive_ != nullptr) zipCloseFileInZip(archive_);
  }
  OpenMember(const OpenMember&) = delete;
  OpenMember& operator=(const OpenMember&) = delete;
  // Closes the member now; false when finishing the deflate stream or its header failed.
  bool close() {
    const int result = zipCloseFileInZip(archive_);
    // Cleared whatever the result, so the destructor does not close the member a second time.
    archive_ = nullptr;
    return result == ZIP_OK;
  }

 private:
  zipFile archive_;
};

zip_fileinfo memberInfo(std::time_t modified) {
  zip_fileinfo info{};
  const std::tm local = platform::localTime(modified);
  if (local.tm_mday != 0) {  // 0 only when the time could not be converted
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    // tm_year counts from 1900 but minizip takes the calendar year: 124 becomes 2024. Both count
    // months from 0, so tm_mon passes unchanged.
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  }
  // Regular file, rw-r--r--, in the high half as Unix tools expect.
  info.external_fa = static_cast<uLong>(0100644) << 16;
  return info;
}

constexpr int kCompressionLevel = 8;

}  // namespace

std::string_view describe(PackResult result) {
  switch (result) {
    case PackResult::packed: return "packed";
    case PackResult::stopped: return "stopped on request";
    case PackResult::archiveNotCreated: return "the archive cannot be created";
    case PackResult::inputNotOpened: return "the export file cannot be opened";
    case PackResult::inputReadFailed: return "reading the export file failed";
    case PackResult::writeFailed: return "writing the archive failed";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

PackResult packSubmission(const std::string& archivePath, const std::string& memberName,
                          const std::string& inputPath, PackProgress& progress) {
  // APPEND_STATUS_CREATE truncates: an archive left by an earlier run is replaced.
  ZipHandle archive(platform::createZipArchive(archivePath));
  if (!archive) {
    platform::logWarning("cannot create the archive ", archivePath);
    return PackResult::archiveNotCreated;
  }
  const auto zip = static_cast<zipFile>(archive.get());

  // Opened after the archive, so a missing input has already replaced an earlier archive with one
  // that has no members.
  FileHandle input(platform::openFile(inputPath, "rb"));
  platform::OpenFileFacts status;
  if (!input || !platform::describeOpenFile(input.get(), status)) {
    platform::logWarning("cannot open ", inputPath, " for packing");
    return PackResult::inputNotOpened;
  }

  const zip_fileinfo info = memberInfo(status.modified);
  // Chosen before any data is written, from the size at opening. 0xffffffff itself marks a size
  // kept in the Zip64 field, hence >=: 4294967294 bytes gives 0, 4294967295 gives 1.
  const int zip64 = status.size >= 0xffffffffULL ? 1 : 0;
  // Negative window bits give raw deflate without the zlib header, as ZIP members require.
  if (zipOpenNewFileInZip3_64(zip, memberName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, kCompressionLevel, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY, nullptr, 0, zip64) != ZIP_OK) {
    return PackResult::writeFailed;
  }
  OpenMember member(zip);

  std::vector<char> block(kFirstPackBlock);
  std::size_t blockSize = kFirstPackBlock;
  for (;;) {
    // A 100000-byte file arrives as 65536, 32768 and 1696 bytes, then 0. An empty one gives 0 at
    // once: advance is not called and the member stays empty.
    const std::size_t got = std::fread(block.data(), 1, blockSize, input.get());
    if (got == 0) {
      // A zero read means either end or error; only ferror tells them apart.
      if (std::ferror(input.get())) return PackResult::inputReadFailed;
      break;
    }
    if (progress.advance(got)) return PackResult::stopped;
    if (zipWriteInFileInZip(zip, block.data(), static_cast<unsigned>(got)) != ZIP_OK) {
      return PackResult::writeFailed;
    }
    blockSize = kLaterPackBlock;
  }

  if (!member.close()) return PackResult::writeFailed;
  // release() comes first so that ZipCloser cannot close the handle again. The central directory
  // is written here, so a full disk may show only now.
  if (zipClose(static_cast<zipFile>(archive.release()), nullptr) != ZIP_OK) {
    return PackResult::writeFailed;
  }
  return PackResult::packed;
}

}  // namespace pulsewright::submit
