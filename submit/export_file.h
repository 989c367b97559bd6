#pragma once
// The submission export file: one "|TT" line per unsent track with a tempo, then one "|TP" line
// per unsent playlist, each a field record whose values are trimmed and cannot hold "|". Every
// line feed in the file, those inside values included, is stored as CR LF. 8-bit text, bytes as
// the library holds them; no header, no trailer, no blank lines.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pulsewright::library {
class TrackLibrary;
}

namespace pulsewright::submit {

inline constexpr std::string_view kTrackTag = "|TT";
inline constexpr std::string_view kPlaylistTag = "|TP";
// One letter per selected column, in selection order.
inline constexpr std::string_view kTrackLetters = "IatAygdbl";
inline constexpr std::string_view kPlaylistLetters = "ingdto";

inline constexpr std::string_view kUnsentTracks =
    "SELECT id,Artist,Title,Album,Year,Genre,Detection,BPM,PlayLen FROM tracks "
    "WHERE bpm>0 AND Submitted=0;";
inline constexpr std::string_view kUnsentPlaylists =
    "SELECT id,Name,Genre,Description,Playlen,TracksOrder FROM playlists WHERE Submitted=0;";

// One selected row: each column's text as the library returned it, nullopt for NULL.
using RowTexts = std::vector<std::optional<std::string>>;

// A column's value as written: white space trimmed at both ends, every "|" made ":". NULL is
// empty text.
std::string exportValue(std::optional<std::string_view> column);

// One line of the file, its line end included and every line feed as CR LF. The cancel flag is
// read before each field; once it is set the line gets no more fields.
std::string exportLine(std::string_view tag, std::string_view letters, const RowTexts& row,
                       const std::atomic<bool>& cancel);

// The file could not be created or written.
class ExportFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The open export file; counts the bytes it has written. Closed (and flushed) by close() or,
// silently, by destruction.
class ExportFileWriter {
 public:
  // Creates the file, replacing any earlier one. Throws ExportFileError.
  explicit ExportFileWriter(const std::string& path);
  ~ExportFileWriter() = default;
  ExportFileWriter(const ExportFileWriter&) = delete;
  ExportFileWriter& operator=(const ExportFileWriter&) = delete;

  // Throws ExportFileError when the bytes cannot be written.
  void write(std::string_view bytes);
  // Flushes and closes; throws ExportFileError when that fails. Returns the file's length.
  std::uint64_t close();
  std::uint64_t length() const { return length_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };
  std::string path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::uint64_t length_ = 0;
};

struct ExportResult {
  std::uint64_t length = 0;  // bytes in the file, two for every line end
  std::uint64_t lines = 0;   // track and playlist lines together
  // The rows written, in file order, as the library returned them (so that exactly these rows,
  // unchanged since, can be marked as sent).
  std::vector<RowTexts> tracks;
  std::vector<RowTexts> playlists;
};

// Called after each line with the number of lines written so far (1, 2, 3, ...).
using LineWritten = std::function<void(std::uint64_t lines)>;

// Writes the export file at path from the unsent rows of the library. When cancel is set the
// walk still reads every row, but writes each further one as its tag alone. Worker thread.
// Throws library::CppSQLite3Exception when a selection fails and ExportFileError when the file
// cannot be written; the file may then be partly written.
ExportResult writeSubmissionFile(library::TrackLibrary& library, const std::string& path,
                                 const std::atomic<bool>& cancel, const LineWritten& lineWritten);

}  // namespace pulsewright::submit
