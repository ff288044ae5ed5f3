/*
 * Parses dotted version texts and keeps one process-wide version override, which systemVersion
 * prefers to the default. A mutex guards the override, so it can be set and read from different
 * threads.
 */
#include "platform/webkit/WebPlatform.h"

#include <atomic>
#include <cctype>
#include <algorithm>
#include <climits>
#include <mutex>

namespace platform {

namespace {
std::mutex gMutex;
std::optional<OperatingSystemVersion> gVersion;
}  // namespace

// Parsing stops at the first part without digits, and parts not reached stay 0: "16.4b" gives 16,
// 4, 0 and "x" gives 0, 0, 0.
OperatingSystemVersion OperatingSystemVersion::parse(std::string_view text) {
  int parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    long value = 0;
    bool digits = false;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      value = std::min<long>(INT_MAX, value * 10 + (text[at] - '0'));
      digits = true;
      ++at;
    }
    if (!digits) break;
    parts[i] = static_cast<int>(value);
    if (at >= text.size() || text[at] != '.') break;
    ++at;
  }
  return OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

OperatingSystemVersion WebPlatform::systemVersion() {
  std::lock_guard lock(gMutex);
  return gVersion.value_or(kDefaultSystemVersion);
}

// Passing nullopt brings the default back.
void WebPlatform::setSystemVersion(std::optional<OperatingSystemVersion> version) {
  std::lock_guard lock(gMutex);
  gVersion = version;
}

}  // namespace platform
