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
  // What a write must survive besides the end of the process.
  enum class Durability {
    // A power loss or a crash of the machine: the file and then its folder are synced before
    // the call returns. For what must outlive the process (settings, user defaults).
    PowerLoss,
    // Nothing more: no sync. For a cache that is wiped at every start anyway; the rename still
    // keeps a half-written file out of sight.
    ProcessEnd,
  };
  // Atomic write: a temporary file in the same folder, then rename. A reader sees the old
  // content or the new, never a torn file. The parent folder must exist.
  ErrorPtr writeAtomically(const std::string& path, const Data& data,
                           Durability durability = Durability::PowerLoss) const;
  // Renames from to to, replacing a file or link there (a link is replaced, never followed);
  // both on one file system. A reader of `to` sees the old file or the new one, never a torn one.
  ErrorPtr moveReplacing(const std::string& from, const std::string& to) const;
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
  // The host app's own folders, as the OS gives each app its own: the shared folder + "/" + the
  // bundle identifier of Settings. Both follow one rule: empty when the identifier names no
  // single folder (empty, ".", "..", or holding "/" or a control byte), so that no app writes
  // beside the shared folder, above it, or into a folder that another app shares.
  std::string applicationCachesDirectory() const;  // below cachesDirectory()
  std::string applicationConfigDirectory() const;  // below configDirectory(): the user defaults
  // $XDG_DOCUMENTS_DIR, else $HOME/Documents.
  std::string documentsDirectory() const;
  // $XDG_CONFIG_HOME, else $HOME/.config.
  std::string configDirectory() const;
};

}  // namespace platform
