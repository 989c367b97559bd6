#pragma once
// Packs the export file into a ZIP archive with exactly one deflated member, feeding the
// compressor block by block so that an observer hears of every block and can stop the packing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pulsewright::submit {

// Told of each block that the archive writer reads from the input file. Called on the thread
// that runs packSubmission, from inside it.
class PackProgress {
 public:
  virtual ~PackProgress() = default;
  // bytes: how many bytes the read just brought in (never 0). Returns true to stop: nothing more
  // is read, and the block just read is not added to the member.
  virtual bool advance(std::size_t bytes) = 0;
};

enum class PackResult {
  packed,             // the archive holds the whole input as its one member
  stopped,            // advance asked to stop; the member holds only part of the input
  archiveNotCreated,  // nothing was written
  inputNotOpened,     // the archive holds no member
  inputReadFailed,    // the member holds the data read before the failure
  writeFailed,        // the compressor or the archive file failed
};

std::string_view describe(PackResult result);

// The size of the first block read from the input, and of every later one. A short input is
// thus read (and reported) in one block.
inline constexpr std::size_t kFirstPackBlock = 65536;
inline constexpr std::size_t kLaterPackBlock = 32768;

// Writes the archive at archivePath (replacing any file there) with one member named memberName,
// holding inputPath's bytes deflated at level 8 and stamped with inputPath's modification time.
// Any thread; blocking.
PackResult packSubmission(const std::string& archivePath, const std::string& memberName,
                          const std::string& inputPath, PackProgress& progress);

}  // namespace pulsewright::submit
