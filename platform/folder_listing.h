#pragma once
// The entries of one folder, in the order the file system lists them, for a walk down a tree
// (the folder scan). Names are UTF-8: on Linux the stored bytes as they are (they need not be
// UTF-8), on Windows converted from UTF-16, so no name goes through the ANSI code page.
//
// A walk meets a folder again through a link: a symbolic link on Linux; a junction or symbolic
// link (a reparse point) on Windows. Each folder has an identity (device and inode on Linux,
// volume serial number and file index from GetFileInformationByHandle on Windows, links followed)
// so a walk that enters every folder once ends however the links loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pulsewright::platform {

struct FolderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FolderIdentity&) const = default;
  bool operator<(const FolderIdentity& other) const {
    return volume != other.volume ? volume < other.volume : file < other.file;
  }
};

struct FolderEntry {
  // folder: a folder; notFolder: anything else that is not a link; unresolved: a link, or an
  // entry the listing does not type, which isFolder() settles.
  enum class Type { folder, notFolder, unresolved };
  std::string name;
  Type type = Type::unresolved;
};

class FolderListing {
 public:
  // Opens folder (links followed); on failure the listing is empty (false) and error() is the
  // system's reason.
  explicit FolderListing(const std::string& folder);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  explicit operator bool() const { return static_cast<bool>(state_); }
  const std::string& error() const { return error_; }
  // The folder's identity, nullopt when the system does not give it.
  std::optional<FolderIdentity> identity() const;
  // The next entry ("." and ".." left out), nullopt at the end.
  std::optional<FolderEntry> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string error_;
};

// What is at path, links followed.
struct PathStatus {
  enum class Kind { none, folder, regularFile, other };
  Kind kind = Kind::none;
  std::uint64_t bytes = 0;  // of a regular file
};
PathStatus pathStatus(const std::string& path);

inline bool isFolder(const std::string& path) {
  return pathStatus(path).kind == PathStatus::Kind::folder;
}

// True when the two paths name one entry of the file system (links not followed): two spellings
// of a name on a file system that ignores case, say.
bool sameEntry(const std::string& first, const std::string& second);

}  // namespace pulsewright::platform
