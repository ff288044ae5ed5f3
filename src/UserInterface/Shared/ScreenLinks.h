#pragma once
// What the kit's screens may load into their web view or hand to the application to open, one
// rule for all of them. Any thread.
#include <string_view>

#include "platform/foundation/URL.h"

namespace velantrix {

class ScreenLinks {
 public:
  // The schemes of the links by which the kit's pages talk to their screens ("closead",
  // "click", "reportclick", "replay", "reportfinished"); scheme as platform::URL gives it.
  static bool isKitScheme(std::string_view scheme);

  // Whether a URL from the server or a page may be loaded or opened. Refused: the kit's own
  // schemes (they would come back into a bridge, or reach whatever else answers them),
  // "file:" (the device's files), "javascript:" and "data:" (a script or document the server
  // writes, run with the page's rights), and a URL without a scheme (it would resolve against
  // the page, a file). Every other scheme may go: web pages, the store, mail, phone, messages.
  static bool mayLoadOrOpen(const platform::URL& url);
};

}  // namespace velantrix
