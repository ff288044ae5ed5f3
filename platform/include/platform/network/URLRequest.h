#pragma once
// One HTTP request as the URL session sends it. A plain value: copy it freely, on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/URL.h"
#include "platform/network/HTTPHeaders.h"

namespace platform {

struct URLRequest {
  static constexpr double kDefaultTimeoutSeconds = 30.0;

  URLRequest() = default;
  explicit URLRequest(std::string urlText) : url(std::move(urlText)) {}
  explicit URLRequest(const URL& parsed) : url(parsed.absoluteString()) {}

  // The full URL text. It is sent as it stands: nothing is encoded and dot segments are kept.
  // Only "https" is served; any other scheme (or none) fails with kUnsupportedURL.
  std::string url;
  // "GET", "POST", "HEAD", or any other token (sent as a custom method). A GET or HEAD sends
  // no body even when one is set.
  std::string method = "GET";
  // Sent in this order. A field named here replaces the one curl would add (Accept, Content-Type).
  // Names must be HTTP tokens and values must hold no CR, LF or NUL, else the task fails with
  // kBadURL. Header values never appear in errors or logs (they carry the bearer token).
  HTTPHeaders headers;
  // Absent and empty both send an empty body with a POST ("Content-Length: 0").
  std::optional<Data> body;
  // Idle time-out: the task fails with kTimedOut when no byte moves for this long (connecting
  // included). It is not a cap on the whole transfer; Settings::transferCeilingSeconds is.
  // Zero, negative or NaN means the default.
  double timeoutSeconds = kDefaultTimeoutSeconds;
  // A body longer than this (counted after gzip decoding) fails with kDataLengthExceedsMaximum.
  // Taken from the settings when the request is made; creative downloads pass creativeBodyCapBytes.
  std::uint64_t maxBodyBytes = Settings::get().apiBodyCapBytes;

  // Sets a header field, replacing every field of the same name (any letter case).
  void setValue(std::string value, std::string_view field);
  // The first value of the field (any letter case).
  std::optional<std::string> value(std::string_view field) const { return headerValue(headers, field); }
};

}  // namespace platform
