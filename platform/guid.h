#pragma once
#include <string>

namespace pulsewright::platform {

// A fresh globally unique identifier in the usual text form: 38 characters, "{", 8 hexadecimal
// digits, "-", 4, "-", 4, "-", 4, "-", 12, "}", digits in upper case.
std::string newGuidText();

}  // namespace pulsewright::platform
