/*
 * Opens a new zip for writing, its path handed to minizip byte for byte.
 */
#include <minizip/zip.h>

#include "platform/zip_archive.h"

namespace pulsewright::platform {

void* createZipArchive(const std::string& path) {
  return zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
}

}  // namespace pulsewright::platform
