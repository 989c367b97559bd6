#pragma once
// What the fuzz targets share: a scratch folder in memory-backed storage, and writing an input
// into a file there.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pulsewright::fuzz {

// A folder made once per process (under /dev/shm when it is there, else the temporary folder)
// and removed with its content at exit.
const std::string& scratchDir();

// Sends the program's log to /dev/null: a fuzzer's output should hold its own findings only.
void silenceLog();

// Writes the bytes to scratchDir()/name, replacing the file; returns its path.
std::string writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

}  // namespace pulsewright::fuzz
