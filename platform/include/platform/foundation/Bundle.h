#pragma once
// Bundles: the host app's main bundle (identifier, version and name from Settings) and the
// kit's own resource bundle, found by its identifier. Values, cheap to copy; the lookups are
// thread-safe and made anew at each call (nothing is cached).
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/JSON.h"

namespace platform {

class Bundle {
 public:
  // The identifier of the kit's resource bundle.
  static constexpr const char* kKitIdentifier = "com.velantrix.Velantrix";

  // The host app: "CFBundleIdentifier", "CFBundleShortVersionString" and "CFBundleName" from
  // Settings (an empty setting leaves its entry out); resources beside the executable.
  static Bundle main();
  // The main bundle for its identifier; the kit's bundle for kKitIdentifier when its resources
  // folder exists; absent otherwise.
  static std::optional<Bundle> withIdentifier(std::string_view identifier);

  // Where the kit bundle's resources are: the override, else $VELANTRIX_RESOURCES_DIR, else the
  // folder fixed at build time: the source tree's src/Resources for the library in its build
  // tree, <prefix>/share/velantrix/Resources for the installed library.
  static std::string kitResourcesPath();
  // Host and tests; std::nullopt goes back to the default.
  static void setKitResourcesPathOverride(std::optional<std::string> path);

  // "CFBundleIdentifier" when it is text.
  std::optional<std::string> identifier() const;
  // "CFBundleShortVersionString" when it is text.
  std::optional<std::string> shortVersion() const;
  // "CFBundleName" when it is text.
  std::optional<std::string> name() const;
  // The information dictionary: a JSON object. The kit bundle's comes from "Info.json" in its
  // resources folder (a missing or unreadable file gives only "CFBundleIdentifier").
  const Json& infoDictionary() const { return info_; }
  // An entry of the information dictionary, whatever its type; absent when missing.
  std::optional<Json> objectForInfoDictionaryKey(const std::string& key) const;

  const std::string& resourcePath() const { return resourcePath_; }
  // resourcePath + "/" + name (+ "." + extension when not empty) when such a file exists.
  // A name that is empty, absolute or holds a ".." segment finds nothing.
  std::optional<std::string> pathForResource(std::string_view name, std::string_view extension = "") const;

 private:
  Bundle(Json info, std::string resourcePath) : info_(std::move(info)), resourcePath_(std::move(resourcePath)) {}
  std::optional<std::string> textEntry(const char* key) const;

  Json info_;
  std::string resourcePath_;
};

}  // namespace platform
