/*
 * Lists a directory with opendir and readdir, and examines single paths with stat and lstat. The
 * constructor's directory stream lives in state_, and identity() and next() both work on it,
 * giving nullopt when the open failed. next() takes an entry's type from readdir alone, leaving
 * links to isFolder() and so to pathStatus().
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/folder_listing.h"

namespace pulsewright::platform {

struct FolderListing::State {
  DIR* dir = nullptr;
  // State is created only after opendir succeeded, so dir is not null here.
  ~State() { ::closedir(dir); }
};

FolderListing::FolderListing(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    error_ = std::strerror(errno);
    return;
  }
  state_ = std::make_unique<State>();
  state_->dir = dir;
}

FolderListing::~FolderListing() = default;

std::optional<FolderIdentity> FolderListing::identity() const {
  struct stat self {};
  // Asks the open stream, not the path, so a folder renamed meanwhile still gives its own
  // identity.
  if (!state_ || ::fstat(::dirfd(state_->dir), &self) != 0) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(self.st_dev),
                        static_cast<std::uint64_t>(self.st_ino)};
}

std::optional<FolderEntry> FolderListing::next() {
  if (!state_) return std::nullopt;
  for (;;) {
    const dirent* entry = ::readdir(state_->dir);
    if (entry == nullptr) return std::nullopt;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry::Type type = FolderEntry::Type::notFolder;
    if (entry->d_type == DT_DIR) {
      type = FolderEntry::Type::folder;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      type = FolderEntry::Type::unresolved;
    }
    return FolderEntry{std::move(name), type};
  }
}

PathStatus pathStatus(const std::string& path) {
  struct stat info {};
  // Every failure reads as Kind::none, a dangling link included.
  if (::stat(path.c_str(), &info) != 0) return {};
  if (S_ISDIR(info.st_mode)) return {PathStatus::Kind::folder, 0};
  if (S_ISREG(info.st_mode))
    return {PathStatus::Kind::regularFile, static_cast<std::uint64_t>(info.st_size)};
  return {PathStatus::Kind::other, 0};
}

bool sameEntry(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  // lstat keeps a link distinct from its target.
  return ::lstat(first.c_str(), &a) == 0 && ::lstat(second.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace pulsewright::platform
