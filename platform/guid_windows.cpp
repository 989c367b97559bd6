#include <objbase.h>

#include <stdexcept>

#include "platform/guid.h"
#include "platform/utf16.h"

namespace pulsewright::platform {

std::string newGuidText() {
  GUID id;
  if (CoCreateGuid(&id) != S_OK) throw std::runtime_error("CoCreateGuid failed");
  wchar_t text[40];
  // StringFromGUID2 writes the braces and upper-case digits: the form the header promises.
  const int length = StringFromGUID2(id, text, 40);
  return narrow(std::wstring_view(text, static_cast<std::size_t>(length > 0 ? length - 1 : 0)));
}

}  // namespace pulsewright::platform
