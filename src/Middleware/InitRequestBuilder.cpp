/*
 * Builds the JSON body that describes the app, the user, the device and the host's own parameters
 * for one request. The body starts with fields that are set on every call, then gains optional
 * ones, whose keys are left out when the value is absent instead of being sent as null. The
 * helpers above the builder filter the host's parameters by type and turn stored dates into
 * whole-second milliseconds. Calls share no state of this code except the mutex around the battery
 * readings, because those switch a setting on the shared device object.
 */
#include "Middleware/InitRequestBuilder.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <variant>

#include "Extensions/UIDevice+Velantrix.h"
#include "Extensions/UserDefaults+Velantrix.h"
#include "platform/adsupport/AdvertisingIdentifier.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioSession.h"
#include "platform/telephony/Telephony.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"

namespace velantrix {

namespace {

// Descriptions are built on any thread (configure, and the error reporter anywhere). Without
// this, one builder's "off" could land between another's "on" and its battery readings.
std::mutex& batteryReadingMutex() {
  // A function-local static is constructed once, on first use, even when several threads arrive
  // together.
  static std::mutex mutex;
  return mutex;
}

// Whole seconds times 1000; absent for a date that does not fit (a corrupt store).
std::optional<std::int64_t> milliseconds(std::optional<double> secondsSince1970) {
  if (!secondsSince1970 || !std::isfinite(*secondsSince1970)) return std::nullopt;
  // Truncation goes toward zero, so 12.9 gives 12 and then 12000, and -1.5 gives -1 and then
  // -1000.
  const double whole = std::trunc(*secondsSince1970);
  // Both bounds are exact doubles; the cast is defined only inside them. The limit itself is
  // checked in integers: as a double, INT64_MAX / 1000 rounds up to a value whose product
  // overflows.
  if (!(whole >= -0x1p63 && whole < 0x1p63)) return std::nullopt;
  const auto seconds = static_cast<std::int64_t>(whole);
  // Integer division gives 9223372036854775, whose product with 1000 still fits; one second more
  // would overflow. The same limit serves negative values.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return seconds * 1000;
}

// Copies a value only when the variant holds exactly the expected type; otherwise the key is
// skipped without an error. An age held as text, for example, is not converted and never reaches
// the body.
void addHostValues(platform::Json& body, const VelantrixParameters& parameters) {
  if (const auto gender = parameters.find(genderKey); gender != parameters.end()) {
    if (const auto* text = std::get_if<std::string>(&gender->second)) body[genderKey] = *text;
  }
  if (const auto age = parameters.find(ageKey); age != parameters.end()) {
    if (const auto* whole = std::get_if<std::int64_t>(&age->second)) body[ageKey] = *whole;
  }
  if (const auto birth = parameters.find(dateOfBirthdayKey); birth != parameters.end()) {
    if (const auto* date = std::get_if<ParameterDate>(&birth->second)) {
      // Sent as formatted text, unlike the install and update dates, which go out as millisecond
      // numbers.
      body[dateOfBirthdayKey] = platform::DateFormatter::format(date->secondsSince1970, "yyyy/MM/dd");
    }
  }
}

}  // namespace

platform::Json InitRequestBuilder::requestBody(const std::string& appID, const std::string& userID,
                                               const std::optional<VelantrixParameters>& parameters) {
  platform::Device& device = platform::Device::current();
  const platform::Screen::Bounds bounds = platform::Screen::main().bounds();

  platform::Json body = platform::Json::object();
  body["appId"] = appID;
  body["userId"] = userID;
  body["osVersion"] = device.systemVersion();
  body["manufacturer"] = "apple";
  body["sWidth"] = static_cast<double>(bounds.width);
  body["sHeight"] = static_cast<double>(bounds.height);
  body["platform"] = device.model();
  body["model"] = hardware(device);
  body["rooted"] = isJailbroken(device);
  body["timezone"] = platform::TimeZone::localIdentifier();
  body["volumeLevel"] = static_cast<double>(platform::AudioSession::sharedInstance().outputVolume());
  {
    // Both readings share one on/off window, and the lock is held until monitoring is off again.
    // Any further battery reading belongs inside this block.
    std::lock_guard lock(batteryReadingMutex());
    device.setBatteryMonitoringEnabled(true);
    body["batteryLevel"] = static_cast<double>(device.batteryLevel());
    body["batteryState"] = batteryStateString(device);
    device.setBatteryMonitoringEnabled(false);
  }

  if (parameters) addHostValues(body, *parameters);

  const platform::Bundle mainBundle = platform::Bundle::main();
  if (auto package = mainBundle.identifier()) body["package"] = *package;
  if (const auto kit = platform::Bundle::withIdentifier(platform::Bundle::kKitIdentifier)) {
    if (const auto version = kit->objectForInfoDictionaryKey("CFBundleShortVersionString");
        version && version->is_string()) {
      body["sdkVersion"] = *version;
    }
  }
  auto& advertising = platform::AdvertisingIdentifierManager::sharedManager();
  // The identifier is read and sent only while advertising tracking is enabled.
  if (advertising.isAdvertisingTrackingEnabled()) body["idfa"] = advertising.advertisingIdentifier();
  if (const auto carrier = platform::TelephonyNetworkInfo().subscriberCellularProvider()) {
    if (const auto& name = carrier->carrierName()) body["carrier"] = *name;
  }
  // The emptiness check must come first, since front() on an empty list is undefined.
  if (const auto languages = platform::Locale::preferredLanguages(); !languages.empty()) {
    body["locale"] = languages.front();
  }
  // Sent as a decimal string, not as a JSON number like the volume and battery levels.
  if (const auto free = remainingFreeSpace(device)) body["diskFreeSize"] = std::to_string(*free);
  if (auto version = mainBundle.shortVersion()) body["appVersion"] = *version;

  const auto defaults = platform::UserDefaults::standard();
  // A date that is missing, not finite or out of range leaves its key out, and the rest of the
  // body is still returned.
  if (const auto installed = milliseconds(getAppInstallDate(*defaults))) body["firstInstallTime"] = *installed;
  if (const auto updated = milliseconds(getAppLastUpdateDate(*defaults))) body["lastUpdateTime"] = *updated;
  return body;
}

}  // namespace velantrix
