#pragma once
// minizip's writer opened on a UTF-8 file name: through its stdio file functions on Linux, and
// through its wide Win32 functions (iowin32) on Windows, where a narrow name would go through the
// ANSI code page and names outside it could not be created.

#include <string>

namespace pulsewright::platform {

// minizip's zipOpen2_64(path, APPEND_STATUS_CREATE, ...): a new archive in place of any file of
// that name. The result is minizip's zipFile (null on failure), closed with zipClose.
void* createZipArchive(const std::string& path);

}  // namespace pulsewright::platform
