// Field records and the text splitter on any bytes. Besides not crashing: a record written with
// FieldWriter from values made safe by withoutFieldSeparators reads back as written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/field_record.h"

using namespace pulsewright::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const FieldRecord parsed = parseFieldRecord(text);

  std::string token;
  for (std::string_view delimiters : {",", " \t", "|"}) {
    TextSplitter splitter(std::string(text), delimiters);
    std::size_t total = 0;
    while (splitter.nextToken(token)) {
      if (token.empty()) std::abort();  // runs of delimiters make no empty token
      total += token.size();
    }
    if (total > size) std::abort();
  }

  // Round trip: every value that parsed, made safe and written again, reads back the same.
  FieldWriter writer;
  for (int letter = 0; letter < 256; ++letter) {
    const std::string& value = parsed[static_cast<char>(letter)];
    if (!value.empty()) writer.add(static_cast<char>(letter), withoutFieldSeparators(value));
  }
  const FieldRecord again = parseFieldRecord(writer.text());
  for (int letter = 0; letter < 256; ++letter) {
    const char c = static_cast<char>(letter);
    if (again[c] != withoutFieldSeparators(parsed[c])) std::abort();
  }
  return 0;
}
