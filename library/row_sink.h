#pragma once
// How a library worker hands its results to the page: one call per row, each waiting until the
// page has handled it, so rows arrive one at a time and in order.

#include <functional>
#include <string_view>

namespace pulsewright::library {

// Delivers one row text and waits until the page has taken it. Returns false when it could not
// be delivered (the host is shutting down); the worker then stops sending rows.
using RowSink = std::function<bool(std::string_view row)>;

// Delivers a run's closing notification (after the last row, a cancel or a failure).
using EndSink = std::function<void()>;

}  // namespace pulsewright::library
