#pragma once
// What the two headless web engines share: the record of every load they were asked for, and
// the error domain of their own failures. Plain values.
#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kWebKitErrorDomain = "WebKitErrorDomain";
namespace webkiterror {
inline constexpr long kFrameLoadInterruptedByPolicyChange = 102;
}  // namespace webkiterror

// The engine-neutral navigation kinds; each engine maps them to its own raw values.
enum class WebNavigationKind { LinkActivated, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

// One load an engine was asked for, in the order of the calls.
struct WebLoad {
  enum class Kind { FileURL, Request, HTMLString };
  Kind kind = Kind::Request;
  // FileURL: the page's file URL; Request: the request's URL; HTMLString: the base URL ("" for none).
  std::string url;
  // FileURL: the folder the page may read from.
  std::optional<std::string> readAccessURL;
  // HTMLString: the text.
  std::string html;
  bool operator==(const WebLoad&) const = default;
};

}  // namespace platform
