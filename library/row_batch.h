#pragma once
// Rows handed from a worker to the window thread many at a time: one sent message carries a batch
// of rows, and the window thread gives them to the page one by one in the order they were added.
// The page sees the same calls as with one message per row; the worker waits once per batch
// instead of once per row. A row is any bytes: each is kept with its length in front.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/host.h"

namespace pulsewright::library {

class RowBatch {
 public:
  void add(std::string_view row);
  std::size_t rows() const { return rows_; }
  // The batch as one text for a message; the batch is empty afterwards.
  std::string take();

 private:
  std::string text_;
  std::size_t rows_ = 0;
};

// Hands each row of a batch's text to deliver, in order, until deliver returns false. A text
// that is not a whole batch ends at its first broken row.
void forEachRow(std::string_view batchText, const std::function<bool(std::string_view)>& deliver);

// A worker's side: collects rows and sends them as messageId with w = 1 every kRows rows, and the
// rest at flush. Worker thread only.
class BatchedRowSender {
 public:
  static constexpr std::size_t kRows = 256;

  BatchedRowSender(core::Host& host, unsigned messageId) : host_(host), messageId_(messageId) {}
  // Adds a row, sending the batch once it is full; false once the window thread has stopped.
  bool add(std::string_view row);
  // Sends what is collected and waits until the window thread has handled it.
  bool flush();

 private:
  core::Host& host_;
  unsigned messageId_;
  RowBatch batch_;
};

}  // namespace pulsewright::library
