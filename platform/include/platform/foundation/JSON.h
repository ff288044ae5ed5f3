#pragma once
// JSON reading and writing with the OS reader's rules, over nlohmann-json. No function here
// throws.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace platform {

using Json = nlohmann::json;

struct JSONParseResult {
  std::optional<Json> value;  // set on success
  ErrorPtr error;             // set on failure (Cocoa domain, code 3840)
};

namespace JSONSerialization {
// Accepts UTF-8 (with or without a BOM), UTF-16 and UTF-32 (detected as the OS does).
// The top level must be an object or array; invalid UTF-8, trailing garbage, and nesting
// deeper than 512 levels are parse errors.
JSONParseResult parse(const Data& data);
JSONParseResult parse(std::string_view utf8);

struct WriteResult {
  std::optional<std::string> text;
  ErrorPtr error;  // Cocoa domain, code 3851
};
// Refuses invalid UTF-8 in strings or keys, non-finite numbers and nesting deeper than 512
// levels. Compact text; object keys in sorted order.
WriteResult write(const Json& value);
// The same checks; the OS's pretty-printed layout: two-space indent, one member or element per
// line, "key" : value, empty containers as "{}" and "[]".
WriteResult writePrettyPrinted(const Json& value);
}  // namespace JSONSerialization

// Strict UTF-8 validation (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(std::string_view bytes);
// The bytes with each ill-formed sequence (by the rule above) replaced by U+FFFD, one per
// maximal ill-formed part as Unicode recommends; valid text comes back unchanged. For text that
// must reach a JSON writer whatever bytes it picked up.
std::string replacingInvalidUTF8(std::string_view bytes);

}  // namespace platform
