#pragma once
// The outcome of one file download in a precaching batch. Written only by its own download
// operation (on that download's completion thread) until the batch's completion, which runs
// after every operation has finished; read-only afterwards. Shared as std::shared_ptr<File>.
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace velantrix {

class File {
 public:
  explicit File(std::string sourcePath) : sourcePath(std::move(sourcePath)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // True once the data arrived and was written to destinationPath.
  bool isDownloaded = false;
  // The transfer's error, or the kit's internalError when no source or destination could be
  // formed; null when the transfer reported none.
  std::shared_ptr<const platform::Error> error;
  // The remote address exactly as the caller gave it, before any percent-encoding.
  std::string sourcePath;
  // Absolute local path of the written file; set together with isDownloaded.
  std::optional<std::string> destinationPath;
};

}  // namespace velantrix
