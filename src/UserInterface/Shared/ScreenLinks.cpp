/*
 * Sorts URL schemes with exact, case-sensitive comparisons, relying on the spelling platform::URL
 * gives; the kit's own schemes are refused along with the listed local and script ones.
 */
#include "UserInterface/Shared/ScreenLinks.h"

namespace velantrix {

bool ScreenLinks::isKitScheme(std::string_view scheme) {
  return scheme == "closead" || scheme == "click" || scheme == "reportclick" || scheme == "replay" ||
         scheme == "reportfinished";
}

bool ScreenLinks::mayLoadOrOpen(const platform::URL& url) {
  const std::string& scheme = url.scheme();
  if (scheme.empty() || isKitScheme(scheme)) return false;
  return scheme != "file" && scheme != "javascript" && scheme != "data";
}

}  // namespace velantrix
