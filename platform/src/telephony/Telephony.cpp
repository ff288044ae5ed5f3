/*
 * Keeps one process-wide carrier and radio technology, written by the Telephony functions and read
 * through TelephonyNetworkInfo. Both sides lock the same mutex, so they may run on different
 * threads.
 */
#include "platform/telephony/Telephony.h"

#include <mutex>

namespace platform {

namespace {
struct TelephonyState {
  std::mutex mutex;
  std::optional<Telephony::CarrierInfo> carrier;
  std::optional<std::string> technology;
};
// The local static is built on first use, and the language makes that initialization thread-safe.
TelephonyState& state() {
  static TelephonyState s;
  return s;
}
}  // namespace

std::shared_ptr<const Carrier> TelephonyNetworkInfo::subscriberCellularProvider() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // No carrier gives null; otherwise each call builds a new Carrier, so pointers from two calls
  // differ.
  if (!s.carrier) return nullptr;
  return std::make_shared<const Carrier>(s.carrier->name);
}

std::optional<std::string> TelephonyNetworkInfo::currentRadioAccessTechnology() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.technology;
}

namespace Telephony {

void setCarrier(std::optional<CarrierInfo> carrier) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.carrier = std::move(carrier);
}

void setRadioAccessTechnology(std::optional<std::string> technology) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.technology = std::move(technology);
}

void resetForTesting() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.carrier.reset();
  s.technology.reset();
}

}  // namespace Telephony

}  // namespace platform
