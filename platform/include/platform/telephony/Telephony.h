#pragma once
// Cellular telephony: the carrier and the current radio access technology. Linux has no
// telephony service, so both are absent unless the host or a test sets them. Thread-safe.
//
// As on the OS, a TelephonyNetworkInfo is a cheap object that reads the current values when
// asked; the values themselves are process-wide (Telephony::set*).
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The OS's radio access technology constants (the texts equal the names).
inline constexpr const char* CTRadioAccessTechnologyGPRS = "CTRadioAccessTechnologyGPRS";
inline constexpr const char* CTRadioAccessTechnologyEdge = "CTRadioAccessTechnologyEdge";
inline constexpr const char* CTRadioAccessTechnologyWCDMA = "CTRadioAccessTechnologyWCDMA";
inline constexpr const char* CTRadioAccessTechnologyHSDPA = "CTRadioAccessTechnologyHSDPA";
inline constexpr const char* CTRadioAccessTechnologyHSUPA = "CTRadioAccessTechnologyHSUPA";
inline constexpr const char* CTRadioAccessTechnologyCDMA1x = "CTRadioAccessTechnologyCDMA1x";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORev0 = "CTRadioAccessTechnologyCDMAEVDORev0";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORevA = "CTRadioAccessTechnologyCDMAEVDORevA";
inline constexpr const char* CTRadioAccessTechnologyCDMAEVDORevB = "CTRadioAccessTechnologyCDMAEVDORevB";
inline constexpr const char* CTRadioAccessTechnologyeHRPD = "CTRadioAccessTechnologyeHRPD";
inline constexpr const char* CTRadioAccessTechnologyLTE = "CTRadioAccessTechnologyLTE";
inline constexpr const char* CTRadioAccessTechnologyNRNSA = "CTRadioAccessTechnologyNRNSA";
inline constexpr const char* CTRadioAccessTechnologyNR = "CTRadioAccessTechnologyNR";

// The subscriber's cellular provider. A carrier may have no name.
class Carrier {
 public:
  explicit Carrier(std::optional<std::string> carrierName) : carrierName_(std::move(carrierName)) {}
  const std::optional<std::string>& carrierName() const { return carrierName_; }

 private:
  std::optional<std::string> carrierName_;
};

class TelephonyNetworkInfo {
 public:
  TelephonyNetworkInfo() = default;
  // Null when there is no carrier (always on plain Linux).
  std::shared_ptr<const Carrier> subscriberCellularProvider() const;
  // One of the constants above, another text, or absent (always on plain Linux).
  std::optional<std::string> currentRadioAccessTechnology() const;
};

// Host and test control of what every TelephonyNetworkInfo reports.
namespace Telephony {
struct CarrierInfo {
  std::optional<std::string> name;  // absent: a carrier without a name
};
// Absent: no carrier.
void setCarrier(std::optional<CarrierInfo> carrier);
void setRadioAccessTechnology(std::optional<std::string> technology);
// No carrier, no technology.
void resetForTesting();
}  // namespace Telephony

}  // namespace platform
