#include "library/track_listing.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <vector>

#include "core/c_format.h"
#include "core/field_record.h"
#include "library/schema.h"
#include "library/track_records.h"
#include "platform/log.h"

namespace pulsewright::library {

namespace {

// Every row, with whether its tempo was taken from the file's tag (library/track_records.h) and
// how it was set (library/tempo_source.h), each from its table once that exists.
std::string selectAll(TrackLibrary& library) {
  const bool tags = hasTable(library, kTagTempoTable);
  const bool sources = hasTable(library, "tempo_source");
  return std::string(
             "SELECT t.id, t.Artist, t.Title, t.BPM, t.LastPath, t.PlayLen, t.Detection, ") +
         (tags ? "CASE WHEN t.Detection = 2 AND g.BPM = t.BPM THEN '1' ELSE '' END, " : "'', ") +
         (sources ? "s.SetBy" : "NULL") + " FROM tracks t" +
         (tags ? " LEFT JOIN tag_tempos g ON g.Path = t.LastPath" : "") +
         (sources ? " LEFT JOIN tempo_source s ON s.Path = t.LastPath" : "") + " ORDER BY t.id";
}

// Appends "|" letter value, with any "|" of the value written as ":". Reads the column in place:
// a listing of 100,000 rows makes no string per value.
void appendField(std::string& batch, char letter, const LibraryQuery& row, int column) {
  batch += '|';
  batch += letter;
  const std::optional<std::string_view> value = row.text(column);
  if (!value) return;
  const std::size_t start = batch.size();
  batch.append(*value);
  std::replace(batch.begin() + static_cast<std::ptrdiff_t>(start), batch.end(), '|', ':');
}

void appendRow(std::string& batch, const LibraryQuery& row) {
  appendField(batch, 'i', row, 0);
  appendField(batch, 'a', row, 1);
  appendField(batch, 't', row, 2);
  appendField(batch, 'b', row, 3);
  appendField(batch, 'p', row, 4);
  appendField(batch, 'l', row, 5);
  appendField(batch, 'd', row, 6);
  if (row.text(7).value_or("") == "1") batch += "|f1";
  if (row.text(8)) appendField(batch, 'h', row, 8);
}

struct RowBatch {
  std::string rows;
  std::size_t count = 0;
  bool last = false;  // no row follows
};

// Up to `limit` rows from the cursor.
RowBatch readBatch(LibraryQuery& row, std::size_t limit) {
  RowBatch batch;
  while (!row.atEnd() && batch.count < limit) {
    appendRow(batch.rows, row);
    ++batch.count;
    row.next();
  }
  batch.last = row.atEnd();
  return batch;
}

std::string batchHead(const ListRequest& request, std::size_t sent, bool last) {
  core::FieldWriter head;
  head.add('r', core::withoutFieldSeparators(request.request))
      .add('n', std::to_string(sent))
      .add('x', last ? "1" : "0");
  return std::move(head).text();
}

}  // namespace

ListRequest readListRequest(std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  ListRequest request;
  request.request = args['r'];
  if (!args['n'].empty()) {
    const std::int32_t rows = core::readWhole(args['n']);
    request.batchRows = static_cast<std::size_t>(
        std::clamp<std::int32_t>(rows, 1, static_cast<std::int32_t>(kMaxListBatch)));
  }
  return request;
}

void sendTrackList(TrackLibrary& library, const ListRequest& request,
                   const std::atomic<bool>& cancel, const RowSink& sendBatch) {
  std::size_t sent = 0;
  std::string failure;
  try {
    LibraryQuery row = library.query(selectAll(library));
    const auto readNext = [&row, &request] {
      return std::async(std::launch::async, readBatch, std::ref(row), request.batchRows);
    };
    // The next batch is read while the page takes this one, so the page never waits for the
    // library and the library never waits for the page. A future's destructor waits for its
    // read, so no read outlives the cursor, whichever way this ends.
    std::future<RowBatch> next = readNext();
    while (true) {
      RowBatch batch = next.get();
      if (cancel) break;
      if (!batch.last) next = readNext();
      sent += batch.count;
      if (!sendBatch(batchHead(request, sent, batch.last) + batch.rows)) return;
      if (batch.last) return;
    }
  } catch (const std::exception& e) {
    platform::logError("track listing stopped: ", e.what());
    failure = core::withoutFieldSeparators(e.what());
  }
  std::string last = batchHead(request, sent, true);
  if (!failure.empty()) last += "|e" + failure;
  else last += "|c1";
  sendBatch(last);
}

void removeTracks(TrackLibrary& library, std::string_view arguments) {
  const core::FieldRecord args = core::parseFieldRecord(arguments);
  std::vector<std::int32_t> ids;
  core::TextSplitter splitter{args['l'], ","};
  std::string item;
  while (splitter.nextToken(item)) {
    const std::int32_t id = core::readWhole(item);
    if (id > 0) ids.push_back(id);
  }
  if (ids.empty()) return;
  // One statement, so the removal is whole or nothing without a transaction on the shared
  // connection (which workers use at the same time). The list holds only numbers written here.
  std::string list = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  library.execute("DELETE FROM tracks WHERE id IN (SELECT value FROM json_each(?1))",
                  {std::string_view(list)});
}

}  // namespace pulsewright::library
