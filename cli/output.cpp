/*
 * Turns results into the text the subcommands print: JSON, rows of cells, durations and playlists.
 * The typed adders of JsonObject render a value and pass it to raw(), where the members are
 * stored, so str() only joins them in the order they were added. Finished objects travel on as
 * plain strings into jsonArray(). Table keeps its rows until render(), because a column's width
 * depends on all of them.
 */
#include "cli/output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/c_format.h"
#include "json/json.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace pulsewright::cli {

JsonObject& JsonObject::text(std::string_view name, std::string_view value) {
  return raw(name, json::jsonQuote(value));
}

JsonObject& JsonObject::number(std::string_view name, double value) {
  // JSON has no spelling for NaN or infinity, so such a value becomes null and the document stays
  // valid.
  if (!std::isfinite(value)) return null(name);
  std::string rendered = core::formatF(value);
  // "120.000000" reads the same as "120.0"; the shorter form is kinder to people reading it.
  while (rendered.size() > 1 && rendered.back() == '0' && rendered[rendered.size() - 2] != '.')
    rendered.pop_back();
  return raw(name, std::move(rendered));
}

JsonObject& JsonObject::tempo(std::string_view name, double bpm) {
  if (!std::isfinite(bpm)) return null(name);
  // Trimming works on the two-decimal text: 168.899994 gives "168.90", then "168.9". For 120 the
  // loop stops at "120." because the point is no zero, and the last step makes it "120.0".
  std::string rendered = tempoText(bpm);
  while (rendered.back() == '0') rendered.pop_back();
  if (rendered.back() == '.') rendered += '0';
  return raw(name, std::move(rendered));
}

JsonObject& JsonObject::whole(std::string_view name, long long value) {
  return raw(name, core::formatD(value));
}

JsonObject& JsonObject::null(std::string_view name) { return raw(name, "null"); }

// The name is quoted here but the value goes in verbatim, so callers must pass valid JSON.
// Repeated names are not merged.
JsonObject& JsonObject::raw(std::string_view name, std::string rendered) {
  members_.emplace_back(json::jsonQuote(name), std::move(rendered));
  return *this;
}

std::string JsonObject::str() const {
  std::string out = "{";
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i > 0) out += ", ";
    out += members_[i].first + ": " + members_[i].second;
  }
  return out + "}";
}

std::string jsonArray(const std::vector<std::string>& items) {
  if (items.empty()) return "[]\n";
  std::string out = "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "  " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  }
  return out + "]\n";
}

std::string jsonStrings(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i)
    out += (i > 0 ? ", " : "") + json::jsonQuote(values[i]);
  return out + "]";
}

std::string cell(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string tempoText(double bpm) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", bpm);
  return text;
}

namespace {

// Columns on a terminal: each character of UTF-8 text counts once (its continuation bytes not).
std::size_t shownWidth(const std::string& text) {
  std::size_t width = 0;
  // UTF-8 continuation bytes look like 10xxxxxx and are skipped: "é" takes two bytes but adds one.
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

}  // namespace

std::string Table::render(bool aligned) const {
  std::vector<std::size_t> widths;
  for (const auto& row : rows_) {
    // Rows may differ in length; growing to the longest gives the second pass a width for each
    // cell.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], shownWidth(row[i]));
  }
  std::string out;
  for (const auto& row : rows_) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      // The last cell gets neither padding nor a tab, so no line ends in blanks.
      if (i + 1 == row.size()) break;
      // The width is the column's maximum, so the subtraction cannot wrap: a 3-wide cell in a
      // 5-wide column gets 4 blanks.
      if (aligned) out.append(widths[i] - shownWidth(row[i]) + 2, ' ');
      else out += '\t';
    }
    out += '\n';
  }
  return out;
}

void Table::print() const {
  const std::string text = render(platform::isTerminal(stdout));
  std::fwrite(text.data(), 1, text.size(), stdout);
}

std::string durationText(long long seconds) {
  char text[64];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

namespace {

// A line break in a tag would push its rest onto a line of its own, where a player would take it
// for a path.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::string m3u8Text(const std::vector<PlaylistEntry>& entries) {
  std::string text = "#EXTM3U\n";
  for (const PlaylistEntry& entry : entries) {
    std::string name = oneLine(entry.artist);
    const std::string title = oneLine(entry.title);
    // The dash appears only between two non-empty parts; a title without an artist stands alone.
    if (!name.empty() && !title.empty()) name += " - ";
    name += title;
    text += "#EXTINF:" + std::to_string(entry.seconds < 0 ? -1 : entry.seconds) + "," + name + "\n";
    text += entry.path + "\n";
  }
  return text;
}

std::string writeFileAtomically(const std::string& path, std::string_view text) {
  return platform::replaceFileContents(path, text);
}

}  // namespace pulsewright::cli
