#pragma once
// What the server answered: status and header fields of the final response (after redirects).
// A plain value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/network/HTTPHeaders.h"

namespace platform {

struct HTTPURLResponse {
  long statusCode = 0;
  // The final response's fields in the order received, names as the server wrote them
  // (lower-case over HTTP/2). Folded continuation lines are joined to their field.
  HTTPHeaders headers;
  // The URL that answered (the last one when redirects were followed).
  std::string url;

  // The first value of the field (any letter case).
  std::optional<std::string> value(std::string_view field) const { return headerValue(headers, field); }
  // Content-Length as announced, when it is a valid number.
  std::optional<std::uint64_t> expectedContentLength() const;
};

}  // namespace platform
