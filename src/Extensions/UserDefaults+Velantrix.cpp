#include "Extensions/UserDefaults+Velantrix.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

namespace velantrix {

std::optional<double> getDate(const platform::UserDefaults& defaults, const std::string& key) {
  // A value of another type (a number, a text) reads as no date.
  return defaults.date(key);
}

std::optional<double> getAppInstallDate(const platform::UserDefaults& defaults) {
  return getDate(defaults, appInstallDateDefaultsKey);
}

std::optional<double> getAppLastUpdateDate(const platform::UserDefaults& defaults) {
  return getDate(defaults, appLastUpdateDateDefaultsKey);
}

void saveAppInstallDateIfNeeded(platform::UserDefaults& defaults) {
  if (getAppInstallDate(defaults)) return;
  // A failed write keeps the value in memory for this run; nothing to report.
  (void)defaults.setDate(appInstallDateDefaultsKey, platform::Clock::wallNow());
}

std::optional<std::string> hostAppVersion() { return platform::Bundle::main().shortVersion(); }

void saveAppVersion(platform::UserDefaults& defaults) {
  if (auto version = hostAppVersion()) (void)defaults.setString(appVersionDefaultsKey, std::move(*version));
}

}  // namespace velantrix
