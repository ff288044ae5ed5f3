#include "velantrix/FileManagerExtensions.h"

#include "platform/foundation/FileManager.h"

namespace velantrix {

void createDirectoryIfNeeded(const std::string& path) noexcept {
  try {
    auto& fileManager = platform::FileManager::defaultManager();
    if (fileManager.fileExists(path)) return;
    // Dropped on purpose: a concurrent creator may have won, or the caller's write will fail.
    (void)fileManager.createDirectory(path, /*withIntermediateDirectories=*/true);
  } catch (...) {
    // Allocation failure while building paths: nothing to report, as with any creation error.
  }
}

}  // namespace velantrix
