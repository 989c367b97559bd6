/*
 * Gives tests a private folder and small helpers to fill, read and list files and to run shell
 * commands. TempDir and writeFile report failure by throwing, while runShell returns a status for
 * the test to check.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace pulsewright::test {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "pulsewright-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a null.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restores the owner's rights on the top folder, without which its entries couldn't be removed.
  // Both calls take an error code, so the destructor doesn't throw on a file system error.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  // A bare file name has an empty parent path, and there is no folder to create for it.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that can't be opened reads as an empty string, the same as an empty file.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

int runShell(const std::string& command) {
  int status = std::system(command.c_str());
  // Kept apart because WEXITSTATUS would turn -1 into 255, which looks like a command's own exit
  // status.
  if (status == -1) return -1;
  return WEXITSTATUS(status);
}

}  // namespace pulsewright::test
