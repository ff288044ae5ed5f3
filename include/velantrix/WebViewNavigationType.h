#pragma once
// The kind of a navigation that a page of the kit's web view starts, whichever web engine runs
// it. A plain value.
#include <cstddef>
#include <functional>
#include <optional>

namespace velantrix {

// The values are the raw values.
enum class WebViewNavigationType {
  LinkClicked = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = 5,
};

// The case with that raw value; none outside 0 to 5.
constexpr std::optional<WebViewNavigationType> webViewNavigationTypeFromRawValue(int rawValue) {
  if (rawValue < 0 || rawValue > 5) return std::nullopt;
  return static_cast<WebViewNavigationType>(rawValue);
}

constexpr int rawValue(WebViewNavigationType type) { return static_cast<int>(type); }

}  // namespace velantrix

// The hash value is the raw value.
template <>
struct std::hash<velantrix::WebViewNavigationType> {
  std::size_t operator()(velantrix::WebViewNavigationType type) const noexcept {
    return static_cast<std::size_t>(velantrix::rawValue(type));
  }
};
