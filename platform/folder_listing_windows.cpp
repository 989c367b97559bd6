// Windows: FindFirstFileExW / FindNextFileW with UTF-16 names, converted to UTF-8. A folder's
// identity is its volume serial number and file index (GetFileInformationByHandle on a handle
// opened through any junction or symbolic link), so a junction that loops back is met as a
// folder already walked, as a looping symbolic link is on Linux.

#include <windows.h>

#include <system_error>
#include <utility>

#include "platform/file_handle_windows.h"
#include "platform/folder_listing.h"
#include "platform/utf16.h"

namespace pulsewright::platform {
namespace {

using Handle = FileHandle;

// Only the attributes are asked for, which a file opened elsewhere without sharing still gives.
Handle openForAttributes(const std::string& path, bool followLinks) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return Handle(CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr));
}

std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(const std::string& path, bool followLinks) {
  const Handle file = openForAttributes(path, followLinks);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file || GetFileInformationByHandle(file.get(), &information) == 0) return std::nullopt;
  return information;
}

FolderIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  return FolderIdentity{
      information.dwVolumeSerialNumber,
      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

std::string systemText(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

}  // namespace

struct FolderListing::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found{};
  bool pending = false;  // found holds an entry not handed out yet
  std::optional<FolderIdentity> identity;
  ~State() {
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
  }
};

FolderListing::FolderListing(const std::string& folder) {
  // "\\*" would list the current drive's root; Linux lists nothing for "" either.
  if (folder.empty()) {
    error_ = systemText(ERROR_PATH_NOT_FOUND);
    return;
  }
  auto state = std::make_unique<State>();
  const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
  const std::wstring pattern = widen(folder + (separated ? "*" : "\\*"));
  state->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->found,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (state->find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A drive's root lists no "." or "..": when empty, nothing at all matches.
    if (code != ERROR_FILE_NOT_FOUND || !isFolder(folder)) {
      error_ = systemText(code);
      return;
    }
  } else {
    state->pending = true;
  }
  if (const auto information = informationOf(folder, true))
    state->identity = identityOf(*information);
  state_ = std::move(state);
}

FolderListing::~FolderListing() = default;

std::optional<FolderIdentity> FolderListing::identity() const {
  return state_ ? state_->identity : std::nullopt;
}

std::optional<FolderEntry> FolderListing::next() {
  if (!state_ || state_->find == INVALID_HANDLE_VALUE) return std::nullopt;
  for (;;) {
    if (!state_->pending && FindNextFileW(state_->find, &state_->found) == 0) return std::nullopt;
    state_->pending = false;
    const std::wstring_view wide = state_->found.cFileName;
    if (wide == L"." || wide == L"..") continue;
    const DWORD attributes = state_->found.dwFileAttributes;
    FolderEntry::Type type = FolderEntry::Type::notFolder;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      type = FolderEntry::Type::unresolved;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      type = FolderEntry::Type::folder;
    }
    return FolderEntry{narrow(wide), type};
  }
}

PathStatus pathStatus(const std::string& path) {
  const auto information = informationOf(path, true);
  if (!information) return {};
  const DWORD attributes = information->dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {PathStatus::Kind::folder, 0};
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return {PathStatus::Kind::other, 0};
  return {PathStatus::Kind::regularFile,
          (std::uint64_t{information->nFileSizeHigh} << 32) | information->nFileSizeLow};
}

bool sameEntry(const std::string& first, const std::string& second) {
  const auto a = informationOf(first, false);
  const auto b = informationOf(second, false);
  return a && b && identityOf(*a) == identityOf(*b);
}

}  // namespace pulsewright::platform
