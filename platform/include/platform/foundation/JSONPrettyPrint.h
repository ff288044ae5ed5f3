#pragma once
// JSON writing with the OS writer's pretty-printing option. Stateless; no function here throws.
#include "platform/foundation/JSON.h"

namespace platform::JSONSerialization {

// As write(), with the same refusals (invalid UTF-8, non-finite numbers, nesting deeper than
// 512 levels), but indented by two spaces with one member or element per line.
WriteResult writePrettyPrinted(const Json& value);

}  // namespace platform::JSONSerialization
