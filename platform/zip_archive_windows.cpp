#include <windows.h>
// windows.h and zip.h first: iowin32.h needs their types.
#include <minizip/zip.h>
// clang-format off
#include <minizip/iowin32.h>
// clang-format on

#include "platform/utf16.h"
#include "platform/zip_archive.h"

namespace pulsewright::platform {

void* createZipArchive(const std::string& path) {
  // The wide functions take the name as a wide string behind minizip's untyped file name.
  zlib_filefunc64_def functions{};
  fill_win32_filefunc64W(&functions);
  const std::wstring name = widen(path);
  return zipOpen2_64(name.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
}

}  // namespace pulsewright::platform
