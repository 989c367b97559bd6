/*
 * Packs rows into one text as length, colon and bytes, so that many travel in one window message
 * and any character may occur in a row: "ab" and "c:d" become "2:ab3:c:d".
 */
#include "library/row_batch.h"

#include <charconv>
#include <string>
#include <utility>

namespace pulsewright::library {

void RowBatch::add(std::string_view row) {
  text_ += std::to_string(row.size());
  text_ += ':';
  text_ += row;
  ++rows_;
}

std::string RowBatch::take() {
  rows_ = 0;
  return std::exchange(text_, {});
}

void forEachRow(std::string_view batchText, const std::function<bool(std::string_view)>& deliver) {
  while (!batchText.empty()) {
    std::size_t length = 0;
    const char* end = batchText.data() + batchText.size();
    const auto [colon, error] = std::from_chars(batchText.data(), end, length);
    if (error != std::errc() || colon == end || *colon != ':') return;
    const std::size_t start = static_cast<std::size_t>(colon - batchText.data()) + 1;
    // Comparing with what remains, instead of adding start and length, avoids overflow for a huge
    // length.
    if (length > batchText.size() - start) return;
    if (!deliver(batchText.substr(start, length))) return;
    batchText.remove_prefix(start + length);
  }
}

// Sends only when kRows is reached, so the caller must flush the remainder at the end.
bool BatchedRowSender::add(std::string_view row) {
  batch_.add(row);
  return batch_.rows() < kRows || flush();
}

bool BatchedRowSender::flush() {
  if (batch_.rows() == 0) return true;
  return host_.window().send(platform::Message{messageId_, 1, 0, batch_.take()});
}

}  // namespace pulsewright::library
