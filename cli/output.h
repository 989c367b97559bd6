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
  // A tempo as the library keeps it: two decimals at most ("168.9", not "168.899994").
  JsonObject& tempo(std::string_view name, double bpm);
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

// Rows of cells for standard output: tab-separated when it is piped (what scripts read), and in
// columns padded to line up when it is a terminal (what people read).
class Table {
 public:
  void add(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  bool empty() const { return rows_.empty(); }
  // The rows as text: aligned when `aligned`, else one tab between cells.
  std::string render(bool aligned) const;
  // Writes the rows to standard output, aligned when it is a terminal.
  void print() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// "1:02:03" or "4:05" for a count of seconds.
std::string durationText(long long seconds);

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
