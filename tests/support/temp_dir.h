#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace pulsewright::test {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, creating its parent folders.
void writeFile(const std::filesystem::path& file, const std::string& bytes);
std::string readFile(const std::filesystem::path& file);
// The names in a folder, sorted; hidden (temporary) files included.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

// Runs a shell command and returns its exit status; the output goes to the test log. POSIX
// shells only (defined in processes.cpp, which Windows builds leave out).
int runShell(const std::string& command);

}  // namespace pulsewright::test
