#include "library/row_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace pulsewright::library {

void walkRowsOnce(TrackLibrary& library, std::string_view idSelection, SqlParams params,
                  std::string_view rowById, SqlParams rowParams, const RowVisitor& visit) {
  std::vector<std::int64_t> ids;
  for (LibraryQuery cursor = library.query(idSelection, params); !cursor.atEnd(); cursor.next()) {
    // An id is an INTEGER PRIMARY KEY: its text is always a whole number.
    ids.push_back(std::strtoll(cursor.textOrEmpty(0).c_str(), nullptr, 10));
  }
  std::vector<SqlValue> bound(1 + rowParams.size());
  std::copy(rowParams.begin(), rowParams.end(), bound.begin() + 1);
  for (const std::int64_t id : ids) {
    bound[0] = id;
    const LibraryQuery row = library.query(rowById, bound);
    if (row.atEnd()) continue;
    if (!visit(row)) return;
  }
}

}  // namespace pulsewright::library
