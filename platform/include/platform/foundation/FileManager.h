#pragma once
// File system access. Thread-safe (stateless apart from the search-path settings).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace platform {

class FileManager {
 public:
  static FileManager& defaultManager();

  bool fileExists(const std::string& path) const;
  bool fileExists(const std::string& path, bool& isDirectory) const;
  // Creates the folder; with parents, its missing parents too. Fails when a file is in the way.
  ErrorPtr createDirectory(const std::string& path, bool withIntermediateDirectories = true) const;
  // Removes a file or a folder tree; symbolic links are removed, never followed.
  ErrorPtr removeItem(const std::string& path) const;
  // Atomic write: a temporary file in the same folder, then rename. A reader sees the old
  // content or the new, never a torn file. The parent folder must exist.
  ErrorPtr writeAtomically(const std::string& path, const Data& data) const;
  // Creates (or truncates) a file with the contents; false on failure.
  bool createFile(const std::string& path, const Data& contents = {}) const;
  std::optional<Data> contents(const std::string& path) const;
  // Every entry below path, relative to it, depth first, in the file system's order
  // (folders listed before their contents). Absent when path cannot be enumerated.
  std::optional<std::vector<std::string>> enumerate(const std::string& path) const;
  // Free bytes of the file system holding path.
  std::optional<std::uint64_t> freeSpace(const std::string& path) const;

  // $XDG_CACHE_HOME, else $HOME/.cache: the user's cache folder, shared by every app.
  std::string cachesDirectory() const;
  // The host app's own Caches folder, as the OS gives each app one: cachesDirectory() + "/" +
  // the bundle identifier of Settings (like the user defaults' folder). Empty when the
  // identifier names no single folder (empty, ".", "..", or holding "/" or a control byte).
  std::string applicationCachesDirectory() const;
  // $XDG_DOCUMENTS_DIR, else $HOME/Documents.
  std::string documentsDirectory() const;
  // $XDG_CONFIG_HOME, else $HOME/.config.
  std::string configDirectory() const;
};

}  // namespace platform
