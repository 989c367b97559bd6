/*
 * Drains the statement's cursor into strings the result owns, so the rows outlast the cursor.
 */
#include "library/row_walk.h"

namespace pulsewright::library {

std::vector<RowValues> readAllRows(TrackLibrary& library, std::string_view statement,
                                   SqlParams params) {
  std::vector<RowValues> rows;
  for (LibraryQuery cursor = library.query(statement, params); !cursor.atEnd(); cursor.next()) {
    RowValues row;
    row.reserve(static_cast<std::size_t>(cursor.columnCount()));
    for (int column = 0; column < cursor.columnCount(); ++column) {
      const auto text = cursor.text(column);
      // The view is valid only until the next step, hence the copy; NULL stays distinct from empty
      // text.
      row.push_back(text ? std::optional<std::string>(std::string(*text)) : std::nullopt);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace pulsewright::library
