#pragma once
// The kit's persisted settings in the host's user defaults, and the host app's version.
// Stateless; any thread (the user defaults store is thread-safe).
#include <optional>
#include <string>

namespace platform {
class UserDefaults;
}

namespace velantrix {

// The four keys; the kit never deletes them.
inline constexpr const char* appInstallDateDefaultsKey = "com.velantrix.appInstallDate";
inline constexpr const char* appVersionDefaultsKey = "com.velantrix.appVersion";
inline constexpr const char* appLastUpdateDateDefaultsKey = "com.velantrix.appLastUpdateDate";
inline constexpr const char* userIDDefaultsKey = "com.velantrix.userID";

// Dates are the platform's wall-clock dates: seconds since 1970-01-01 UTC (Clock::wallNow()),
// stored as date values.

// The date stored under the key; absent when nothing is stored or the value is not a date.
std::optional<double> getDate(const platform::UserDefaults& defaults, const std::string& key);
// "com.velantrix.appInstallDate" / "com.velantrix.appLastUpdateDate" read as above.
std::optional<double> getAppInstallDate(const platform::UserDefaults& defaults);
std::optional<double> getAppLastUpdateDate(const platform::UserDefaults& defaults);

// Configure's first step: stores now under "com.velantrix.appInstallDate" when no date is
// stored there. An install date is never replaced.
void saveAppInstallDateIfNeeded(platform::UserDefaults& defaults);

// The host app's version: the main bundle's "CFBundleShortVersionString" when it is text;
// absent when the host has none (an empty bundleShortVersion setting).
std::optional<std::string> hostAppVersion();
// Stores the host app's version under "com.velantrix.appVersion"; does nothing without one.
void saveAppVersion(platform::UserDefaults& defaults);

}  // namespace velantrix
