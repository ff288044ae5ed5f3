/*
 * Pairs an info dictionary with a resource folder, for the running program or for the kit, and
 * answers lookups against the pair. The program's info comes from Settings and its folder from the
 * executable's location. The kit's folder comes from an override, the environment or a built-in
 * path, in that order, and its info from Info.json in that folder. The override is process-wide
 * and guarded by its own mutex.
 */
#include "platform/foundation/Bundle.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Settings.h"

#include "foundation/KitResourcesPath.h"

namespace platform {

namespace {

// Function-local statics are built on first use, so the override also works during static
// initialisation of other files.
std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& resourcesOverride() {
  static std::optional<std::string> value;
  return value;
}

std::string executableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

bool isDirectory(const std::string& path) {
  bool folder = false;
  // The order matters: fileExists() fills in folder before the last operand reads it.
  return !path.empty() && FileManager::defaultManager().fileExists(path, folder) && folder;
}

}  // namespace

std::string Bundle::kitResourcesPath() {
  {
    std::lock_guard lock(overrideMutex());
    // An empty override still wins here, whereas an empty environment variable is passed over.
    if (resourcesOverride()) return *resourcesOverride();
  }
  if (auto fromEnvironment = ProcessInfo::environment("VELANTRIX_RESOURCES_DIR"); fromEnvironment && !fromEnvironment->empty())
    return *fromEnvironment;
  return builtInKitResourcesPath();
}

void Bundle::setKitResourcesPathOverride(std::optional<std::string> path) {
  std::lock_guard lock(overrideMutex());
  resourcesOverride() = std::move(path);
}

Bundle Bundle::main() {
  const SettingsValues settings = Settings::get();
  Json info = Json::object();
  // Blank settings are left out, so lookups report them as absent, not as empty text.
  if (!settings.bundleIdentifier.empty()) info["CFBundleIdentifier"] = settings.bundleIdentifier;
  if (!settings.bundleShortVersion.empty()) info["CFBundleShortVersionString"] = settings.bundleShortVersion;
  if (!settings.bundleName.empty()) info["CFBundleName"] = settings.bundleName;
  return Bundle(std::move(info), executableFolder());
}

std::optional<Bundle> Bundle::withIdentifier(std::string_view identifier) {
  if (identifier.empty()) return std::nullopt;
  if (identifier == kKitIdentifier) {
    const std::string folder = kitResourcesPath();
    if (!isDirectory(folder)) return std::nullopt;
    Json info = Json::object();
    // A missing or malformed Info.json is tolerated; the bundle then carries just its identifier.
    if (const auto data = FileManager::defaultManager().contents(folder + "/Info.json")) {
      if (auto parsed = JSONSerialization::parse(*data); parsed.value && parsed.value->is_object())
        info = std::move(*parsed.value);
    }
    // Set after parsing, so the file cannot replace the identifier that was asked for.
    info["CFBundleIdentifier"] = kKitIdentifier;
    return Bundle(std::move(info), folder);
  }
  Bundle mainBundle = main();
  if (mainBundle.identifier() == identifier) return mainBundle;
  return std::nullopt;
}

std::optional<std::string> Bundle::textEntry(const char* key) const {
  const auto it = info_.find(key);
  // A value of another type counts as absent.
  if (it == info_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> Bundle::identifier() const { return textEntry("CFBundleIdentifier"); }
std::optional<std::string> Bundle::shortVersion() const { return textEntry("CFBundleShortVersionString"); }
std::optional<std::string> Bundle::name() const { return textEntry("CFBundleName"); }

std::optional<Json> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  const auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return *it;
}

// In folder "/app", "logo" with "png" gives "/app/logo.png". Path parts are compared whole, so
// "a/../b" is refused while "a..b" passes.
std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view extension) const {
  if (name.empty() || name.front() == '/' || resourcePath_.empty()) return std::nullopt;
  std::string relative(name);
  if (!extension.empty()) {
    if (extension.find('/') != std::string_view::npos) return std::nullopt;
    relative += ".";
    relative += extension;
  }
  // Resources stay inside the bundle's folder.
  for (const auto& part : std::filesystem::path(relative))
    if (part == "..") return std::nullopt;
  const std::string path = resourcePath_ + "/" + relative;
  // Required by the call but not checked afterwards, so a directory is also a valid result.
  bool folder = false;
  if (!FileManager::defaultManager().fileExists(path, folder)) return std::nullopt;
  return path;
}

}  // namespace platform
