#pragma once
// Opens a local page in headless Chromium and gives back the document as it stands after the
// page's load event (--dump-dom). File pages may read other files, as the kit's web view grants
// a page read access to its campaign folder. Blocking, bounded; any thread.
#include <chrono>
#include <optional>
#include <string>

namespace testsupport {

// True when the "chromium" program can be run.
bool headlessBrowserAvailable();

// The serialised document, or absent when the browser could not be run or did not finish in
// time. The browser gets a fresh profile folder under the test root.
std::optional<std::string> dumpDOM(const std::string& pagePath,
                                   std::chrono::seconds timeout = std::chrono::seconds(60));

// The text of the document's first <title> element, or absent.
std::optional<std::string> titleOf(const std::string& document);

}  // namespace testsupport
