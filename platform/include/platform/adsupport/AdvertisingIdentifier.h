#pragma once
// The advertising identifier and whether the user allows advertising tracking. Linux has no
// system-wide advertising identifier: both are host settings, with the OS's answers for a
// user who has not opted in (the all-zero identifier, tracking off). Thread-safe.
#include <mutex>
#include <string>

namespace platform {

class AdvertisingIdentifierManager {
 public:
  static constexpr const char* kZeroIdentifier = "00000000-0000-0000-0000-000000000000";

  static AdvertisingIdentifierManager& sharedManager();

  AdvertisingIdentifierManager(const AdvertisingIdentifierManager&) = delete;
  AdvertisingIdentifierManager& operator=(const AdvertisingIdentifierManager&) = delete;

  // The identifier as UUID text, upper-case, 36 characters.
  std::string advertisingIdentifier() const;
  bool isAdvertisingTrackingEnabled() const;

  // Takes a UUID text in either case; anything else is refused (returns false, nothing changes).
  bool setAdvertisingIdentifier(const std::string& uuidText);
  void setAdvertisingTrackingEnabled(bool enabled);
  // The all-zero identifier, tracking off.
  void resetForTesting();

 private:
  AdvertisingIdentifierManager() = default;

  mutable std::mutex mutex_;
  std::string identifier_ = kZeroIdentifier;
  bool trackingEnabled_ = false;
};

}  // namespace platform
