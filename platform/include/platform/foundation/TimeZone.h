#pragma once
// The device's local time zone. Thread-safe.
#include <optional>
#include <string>

namespace platform {

class TimeZone {
 public:
  // The identifier of the local time zone ("Europe/Paris"): the host's override, else $TZ,
  // else /etc/timezone, else the target of the /etc/localtime link, else "UTC".
  static std::string localIdentifier();
  // Host and tests: a fixed identifier; std::nullopt goes back to the system's.
  static void setLocalIdentifierOverride(std::optional<std::string> identifier);

  // The lookup above with its inputs given (tests): the TZ value (absent when unset), the
  // contents of the timezone file (absent when unreadable), the localtime link's target.
  static std::string identifierFrom(const std::optional<std::string>& tzVariable,
                                    const std::optional<std::string>& timezoneFile,
                                    const std::optional<std::string>& localtimeLinkTarget);
};

}  // namespace platform
