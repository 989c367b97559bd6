/*
 * Makes GUID text with libuuid, whose 36 characters and terminating null fill the buffer.
 */
#include "platform/guid.h"

#include <uuid/uuid.h>

namespace pulsewright::platform {

std::string newGuidText() {
  uuid_t id;
  uuid_generate(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return "{" + std::string(text) + "}";
}

}  // namespace pulsewright::platform
