#pragma once
// A look at a WMA (ASF) file's header before TagLib reads it. The header's tag objects declare
// how many attributes they hold (up to 65,535 each) and how long each is; TagLib believes every
// count and length and, for each attribute that runs past the end of the file, sets aside a
// buffer as large as the whole file. A 3 KB file made that way costs it seconds and a 5 MB one
// hours. A header whose tag objects declare more than they hold is damaged: the tag reader then
// reads the file as no audio, as it does every file TagLib refuses.
//
// Thread-safe: reads the file through its own stream, or the caller's.

#include <string>

namespace TagLib {
class IOStream;
}

namespace pulsewright::scan {

// False when the file is an ASF file whose header objects, or the attributes of its Extended
// Content Description, Content Description, Metadata or Metadata Library objects, run past the
// object that holds them. True for every other file (including those that are not ASF at all).
bool asfTagObjectsFit(const std::string& path);
// The same, read through a stream the caller has open (its position is left anywhere).
bool asfTagObjectsFit(TagLib::IOStream& stream);

}  // namespace pulsewright::scan
