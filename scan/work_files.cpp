/*
 * Goes through the data folder itself, not its subfolders, and removes the regular files whose
 * names show that their writer is gone. The name alone decides: a process id in it is checked
 * against the running processes, and a name without one depends on holdsDataFolder. A file that
 * cannot be removed is logged and the walk goes on.
 */
#include "scan/work_files.h"

#include <filesystem>
#include <regex>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/utf8_path.h"

namespace pulsewright::scan {
namespace {

// A process of this id runs (or runs under another user, which still makes the file not ours
// to remove).
bool processRuns(const std::string& digits) {
  // False makes the name stale. Nine digits fit even a 32-bit long, so std::stol cannot throw for
  // overflow.
  if (digits.size() > 9) return false;
  const long id = std::stol(digits);
  if (id <= 0) return false;
  return platform::processRuns(static_cast<std::uint64_t>(id));
}

}  // namespace

bool isStaleWorkFileName(const std::string& name, bool holdsDataFolder) {
  // mkstemp's six characters are letters and digits.
  static const std::regex withProcess(
      R"(oldrate-(?:measure-([0-9]+)-[0-9]+|console-([0-9]+))\.dat(?:\.[A-Za-z0-9]{6})?)");
  static const std::regex mainTemporary(R"(oldrate\.dat\.[A-Za-z0-9]{6})");
  std::smatch match;
  if (std::regex_match(name, match, withProcess)) {
    const std::string id = match[1].matched ? match[1].str() : match[2].str();
    // This process's own id also counts as stale: before its first decode, such a file can only
    // come from an earlier process with the same id.
    return !processRuns(id) || std::to_string(platform::currentProcessId()) == id;
  }
  return holdsDataFolder && std::regex_match(name, mainTemporary);
}

std::size_t removeStaleWorkFiles(const std::string& dataDir, bool holdsDataFolder) {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(platform::utf8Path(dataDir), error), end;
       !error && it != end; it.increment(error)) {
    std::error_code typeError;
    // is_regular_file follows links, so a link to a file needs the second test.
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    const std::string name = platform::utf8Text(it->path().filename());
    if (!isStaleWorkFileName(name, holdsDataFolder)) continue;
    std::error_code removeError;
    if (std::filesystem::remove(it->path(), removeError)) {
      ++removed;
    } else if (removeError) {
      platform::logWarning("cannot remove the stale work file ", platform::utf8Text(it->path()),
                           ": ", removeError.message());
    }
  }
  if (removed > 0) platform::logInfo("removed ", removed, " work files that an earlier run left");
  return removed;
}

}  // namespace pulsewright::scan
