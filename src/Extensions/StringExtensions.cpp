/*
 * Percent-encodes text for a URL query, giving no value when the input is not valid UTF-8.
 */
#include "velantrix/StringExtensions.h"

#include "platform/foundation/JSON.h"
#include "platform/foundation/URL.h"

namespace velantrix {

std::optional<std::string> urlEncodedString(std::string_view text) {
  if (!platform::isValidUTF8(text)) return std::nullopt;
  return platform::percentEncodeQueryAllowed(text);
}

}  // namespace velantrix
