#pragma once
// A shared library loaded at run time by path (dlopen on Linux, LoadLibraryW on Windows), closed
// when the object goes. Loading names the file exactly; nothing is looked up on a search path.

#include <memory>
#include <string>

namespace pulsewright::platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  // Loads the library at path; on failure the object is empty and error() says why.
  explicit DynamicLibrary(const std::string& path);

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

}  // namespace pulsewright::platform
