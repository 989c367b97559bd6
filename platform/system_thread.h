#pragma once
// What the log asks of the system: the calling thread's number as the system's tools show it,
// and the local time, both safe from every thread.

#include <ctime>

namespace pulsewright::platform {

long systemThreadNumber();
std::tm localTime(std::time_t seconds);

}  // namespace pulsewright::platform
