#pragma once
// The version of the system the web engines come with, which tells a caller which engine it
// may use. Thread-safe.
//
// Linux has no such number: the kernel's release says nothing about web engines. So it is a
// setting: 9.0.0, the first version with the modern engine, until the host or a test sets
// another (an older one selects the legacy engine where a caller asks).
#include <compare>
#include <optional>
#include <string_view>

namespace platform {

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
  auto operator<=>(const OperatingSystemVersion&) const = default;

  // "8.4.1", "9.0", "10": leading numbers split by "."; missing or non-numeric parts are 0
  // ("6.1.0-18-amd64" gives 6.1.0).
  static OperatingSystemVersion parse(std::string_view text);
};

class WebPlatform {
 public:
  static constexpr OperatingSystemVersion kDefaultSystemVersion{9, 0, 0};

  static OperatingSystemVersion systemVersion();
  // std::nullopt goes back to the default.
  static void setSystemVersion(std::optional<OperatingSystemVersion> version);
};

}  // namespace platform
