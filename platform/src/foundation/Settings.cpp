/*
 * Holds the process-wide settings as one value behind a mutex. Readers get their own copy, so
 * later changes do not reach it; writers replace the whole value or, from the environment, single
 * fields.
 */
#include "platform/foundation/Settings.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {
// Never destroyed: background threads (the URL session's) may still read the settings while
// the process runs its exit handlers.
std::mutex& settingsMutex() {
  static auto* m = new std::mutex;
  return *m;
}
SettingsValues& storage() {
  static auto* values = new SettingsValues;
  return *values;
}
void overrideFromEnv(const char* name, std::string& field) {
  if (const char* value = std::getenv(name); value && *value) field = value;
}
}  // namespace

SettingsValues Settings::get() {
  std::lock_guard lock(settingsMutex());
  return storage();
}

void Settings::set(const SettingsValues& values) {
  std::lock_guard lock(settingsMutex());
  storage() = values;
}

// Takes no lock here, as set() locks the same non-recursive mutex.
void Settings::reset() { set(SettingsValues{}); }

void Settings::applyEnvironment() {
  // One lock spans the five fields, so get() cannot see a half-applied environment.
  std::lock_guard lock(settingsMutex());
  auto& values = storage();
  overrideFromEnv("VELANTRIX_BASE_URL", values.adServerBaseURL);
  overrideFromEnv("VELANTRIX_OFFERWALL_HOST", values.offerWallHost);
  overrideFromEnv("VELANTRIX_CA_BUNDLE", values.caBundlePath);
  overrideFromEnv("VELANTRIX_DEVICE_ROOT", values.deviceRoot);
  overrideFromEnv("VELANTRIX_BUNDLE_ID", values.bundleIdentifier);
}

}  // namespace platform
