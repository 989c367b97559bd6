#include "submit/export_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/row_walk.h"
#include "library/track_library.h"
#include "platform/file_system.h"

namespace pulsewright::submit {

namespace {

// Every line feed becomes CR LF; a carriage return alone stays as it is.
void appendWithCrLf(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

// Writes one line per row of the statement's selection; returns the rows written.
std::vector<RowTexts> exportSelection(library::TrackLibrary& library, std::string_view statement,
                                      std::string_view tag, std::string_view letters,
                                      ExportFileWriter& file, const std::atomic<bool>& cancel,
                                      std::uint64_t& lines, const LineWritten& lineWritten) {
  // Every row is read before the first line is written: lineWritten may change the library (a
  // tempo corrected from inside onSubmitProgress), which must neither bring a row into the file
  // twice nor leave one out (see library/row_walk.h).
  std::vector<RowTexts> rows = library::readAllRows(library, statement);
  for (RowTexts& row : rows) {
    row.resize(letters.size());
    file.write(exportLine(tag, letters, row, cancel));
    ++lines;
    if (lineWritten) lineWritten(lines);
  }
  return rows;
}

}  // namespace

std::string exportValue(std::optional<std::string_view> column) {
  if (!column) return {};
  return core::withoutFieldSeparators(core::trimCSpace(*column));
}

std::string exportLine(std::string_view tag, std::string_view letters, const RowTexts& row,
                       const std::atomic<bool>& cancel) {
  std::string line(tag);
  for (std::size_t position = 0; position < letters.size(); ++position) {
    if (cancel.load()) break;
    std::optional<std::string_view> column;
    if (position < row.size() && row[position]) column = *row[position];
    line += '|';
    line += letters[position];
    appendWithCrLf(line, exportValue(column));
  }
  line += "\r\n";
  return line;
}

ExportFileWriter::ExportFileWriter(const std::string& path)
    : path_(path),
      file_(platform::openFile(path, "wb")) {
  if (!file_) {
    throw ExportFileError("cannot create " + path + ": " + std::strerror(errno));
  }
}

void ExportFileWriter::write(std::string_view bytes) {
  if (!file_) throw ExportFileError("the export file is closed");
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
    throw ExportFileError("cannot write " + path_ + ": " + std::strerror(errno));
  }
  length_ += bytes.size();
}

std::uint64_t ExportFileWriter::close() {
  if (!file_) return length_;
  std::FILE* file = file_.release();
  const bool flushed = std::fflush(file) == 0;
  const int flushError = errno;
  if (std::fclose(file) != 0 || !flushed) {
    throw ExportFileError("cannot write " + path_ + ": " +
                          std::strerror(flushed ? errno : flushError));
  }
  return length_;
}

ExportResult writeSubmissionFile(library::TrackLibrary& library, const std::string& path,
                                 const std::atomic<bool>& cancel, const LineWritten& lineWritten) {
  ExportFileWriter file(path);
  ExportResult result;
  result.tracks = exportSelection(library, kUnsentTracks, kTrackTag, kTrackLetters, file, cancel,
                                  result.lines, lineWritten);
  result.playlists = exportSelection(library, kUnsentPlaylists, kPlaylistTag, kPlaylistLetters,
                                     file, cancel, result.lines, lineWritten);
  result.length = file.close();
  return result;
}

}  // namespace pulsewright::submit
