#pragma once
// What the subcommands print: tab-separated lines for people and scripts, or one JSON document
// (--json). File names are bytes: JSON carries a byte that is not UTF-8 as the lone surrogate
// U+DC80..U+DCFF, as the page protocol does; the text lines carry the bytes as they are.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pulsewright::cli {

// One JSON object built member by member; values are added already rendered.
class JsonObject {
 public:
  JsonObject& text(std::string_view name, std::string_view value);
  JsonObject& number(std::string_view name, double value);
  JsonObject& whole(std::string_view name, long long value);
  JsonObject& null(std::string_view name);
  JsonObject& raw(std::string_view name, std::string rendered);
  std::string str() const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// "[\n  item,\n  item\n]\n" for rendered items.
std::string jsonArray(const std::vector<std::string>& items);
// A JSON array of strings on one line.
std::string jsonStrings(const std::vector<std::string>& values);

// A tag or name for a tab-separated line: tabs and line breaks become blanks, so the line keeps
// its columns. (Paths are written as they are; --json carries any path.)
std::string cell(std::string text);

// A tempo for the text lines: two decimals ("120.00").
std::string tempoText(double bpm);

// One playlist entry of an extended M3U file.
struct PlaylistEntry {
  std::string path;
  std::string artist;
  std::string title;
  int seconds = -1;  // -1: unknown
};

// The UTF-8 extended M3U text: "#EXTM3U", then "#EXTINF:<seconds>,<artist> - <title>" and the path
// for each entry. Line breaks inside tag values become blanks.
std::string m3u8Text(const std::vector<PlaylistEntry>& entries);

// Writes text to path through a temporary file beside it and a rename, so a failure never leaves
// a partial playlist under that name. Empty text on success, else why it failed.
std::string writeFileAtomically(const std::string& path, std::string_view text);

}  // namespace pulsewright::cli
