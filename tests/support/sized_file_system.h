#pragma once
// A small file system of its own for tests that must run out of room at a chosen moment: a tmpfs
// of the given size where mounting is allowed (root, or a user namespace), else an ext4 image
// through fuse2fs. Or a FAT image, as players and phones have (no owners, no permissions), mounted
// by the kernel or through fusefat. Unmounted and removed on destruction.

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace pulsewright::test {

class SizedFileSystem {
 public:
  enum class Kind { sized, fat };
  explicit SizedFileSystem(std::uint64_t bytes, Kind kind = Kind::sized);
  ~SizedFileSystem();
  SizedFileSystem(const SizedFileSystem&) = delete;
  SizedFileSystem& operator=(const SizedFileSystem&) = delete;

  // False when neither way works here; why() says what was tried (for GTEST_SKIP).
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return mount_; }
  std::filesystem::path operator/(const std::string& name) const { return mount_ / name; }

  // Fills the file system with a hidden filler file until `bytes` (rounded down to its block
  // size) are free to an ordinary writer; returns the bytes free afterwards.
  std::uint64_t leaveFree(std::uint64_t bytes);
  std::uint64_t freeBytes() const;
  std::uint64_t blockSize() const;

 private:
  TempDir base_;
  std::filesystem::path mount_;
  bool mounted_ = false;
  bool fuse_ = false;
  std::string why_;
};

}  // namespace pulsewright::test
