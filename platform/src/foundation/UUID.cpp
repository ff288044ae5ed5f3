/*
 * Makes a random UUID in uppercase text, dropping libuuid's closing null byte.
 */
#include "platform/foundation/UUID.h"

#include <uuid/uuid.h>

namespace platform {

std::string makeUUIDString() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_upper(raw, text);
  return std::string(text, 36);
}

}  // namespace platform
