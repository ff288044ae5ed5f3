/*
 * Finds, replaces and reads header fields kept as a list of name and value pairs. Lookup and
 * replacement both compare names through headerNameEquals, so they agree on what counts as the
 * same field.
 */
#include "platform/network/HTTPHeaders.h"

#include <charconv>

#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLRequest.h"

namespace platform {

namespace {
char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool headerNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name) {
  for (const auto& [field, value] : headers) {
    if (headerNameEquals(field, name)) return value;
  }
  return std::nullopt;
}

void URLRequest::setValue(std::string value, std::string_view field) {
  // Drops duplicates too: setting "accept" removes each "Accept" and leaves one entry, at the end.
  std::erase_if(headers, [&](const auto& entry) { return headerNameEquals(entry.first, field); });
  headers.emplace_back(std::string(field), std::move(value));
}

std::optional<std::uint64_t> HTTPURLResponse::expectedContentLength() const {
  auto text = value("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
  // The whole text must be one number: "12, 12", "-1" and a value past 64 bits give nullopt, not a
  // partial length.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return length;
}

}  // namespace platform
