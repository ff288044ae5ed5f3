/*
 * Holds an advertising identifier and a tracking flag behind one mutex; a set accepts only a
 * well-formed UUID, and a reset restores kZeroIdentifier with tracking off.
 */
#include "platform/adsupport/AdvertisingIdentifier.h"

#include <uuid/uuid.h>

namespace platform {

AdvertisingIdentifierManager& AdvertisingIdentifierManager::sharedManager() {
  static AdvertisingIdentifierManager manager;
  return manager;
}

std::string AdvertisingIdentifierManager::advertisingIdentifier() const {
  std::lock_guard lock(mutex_);
  return identifier_;
}

bool AdvertisingIdentifierManager::isAdvertisingTrackingEnabled() const {
  std::lock_guard lock(mutex_);
  return trackingEnabled_;
}

bool AdvertisingIdentifierManager::setAdvertisingIdentifier(const std::string& uuidText) {
  // uuid_parse reads exactly 36 characters from a C string; a longer text must not pass.
  if (uuidText.size() != 36 || uuidText.find('\0') != std::string::npos) return false;
  uuid_t bytes;
  if (uuid_parse(uuidText.c_str(), bytes) != 0) return false;
  char text[37] = {};
  // Hex digits parse in either case; writing them back in upper case makes "ab" read back as "AB".
  uuid_unparse_upper(bytes, text);
  // Locked only now, since parsing uses locals alone; a refused text has already returned, leaving
  // the stored identifier unchanged.
  std::lock_guard lock(mutex_);
  identifier_ = text;
  return true;
}

void AdvertisingIdentifierManager::setAdvertisingTrackingEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  trackingEnabled_ = enabled;
}

void AdvertisingIdentifierManager::resetForTesting() {
  std::lock_guard lock(mutex_);
  identifier_ = kZeroIdentifier;
  trackingEnabled_ = false;
}

}  // namespace platform
