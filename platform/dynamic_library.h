#pragma once
// A shared library loaded at run time by path (dlopen on Linux, LoadLibraryW on Windows), closed
// when the object goes. Loading names the file exactly; nothing is looked up on a search path.

#include <memory>
#include <string>
#include <vector>

namespace pulsewright::platform {

class DynamicLibrary {
 public:
  // untilProcessEnds: the library is never unloaded, not even when the last object goes at exit
  // (for a library whose own state, or whose threads, may outlive the program's static objects).
  enum class Lifetime { untilClosed, untilProcessEnds };

  DynamicLibrary() = default;
  // Loads the library at path; on failure the object is empty and error() says why.
  explicit DynamicLibrary(const std::string& path, Lifetime lifetime = Lifetime::untilClosed);

  explicit operator bool() const { return static_cast<bool>(handle_); }
  // The address of an exported symbol, or nullptr.
  void* symbol(const char* name) const;
  const std::string& error() const { return error_; }

 private:
  std::shared_ptr<void> handle_;
  std::string error_;
};

// The file name a module called base has on this system: "lib<base>.so" or "<base>.dll".
std::string moduleFileName(const std::string& base);

// Where a module of the program (base as moduleFileName takes it) is looked for, in order, given
// the program's folder: on Linux <exeDir>/../lib/pulsewright/, <exeDir>/lib/ and <exeDir>/../lib/
// (an installed tree, a build tree, a prefix); on Windows beside the program, where the installer
// and the build put every DLL. None for an empty exeDir.
std::vector<std::string> moduleCandidates(const std::string& exeDir, const std::string& base);

}  // namespace pulsewright::platform
