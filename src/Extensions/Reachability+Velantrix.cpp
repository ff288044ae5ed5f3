#include "Extensions/Reachability+Velantrix.h"

#include <array>
#include <optional>
#include <string_view>

#include "platform/network/Reachability.h"
#include "platform/telephony/Telephony.h"

namespace velantrix {

namespace {

struct TechnologyText {
  const char* technology;
  const char* text;
};

// Compared for exact equality, in this order.
constexpr std::array<TechnologyText, 11> technologyTexts{{
    {platform::CTRadioAccessTechnologyGPRS, "2G"},
    {platform::CTRadioAccessTechnologyEdge, "2G"},
    {platform::CTRadioAccessTechnologyCDMA1x, "2G"},
    {platform::CTRadioAccessTechnologyWCDMA, "3G"},
    {platform::CTRadioAccessTechnologyHSDPA, "3G"},
    {platform::CTRadioAccessTechnologyHSUPA, "3G"},
    {platform::CTRadioAccessTechnologyCDMAEVDORev0, "3G"},
    {platform::CTRadioAccessTechnologyCDMAEVDORevA, "3G"},
    {platform::CTRadioAccessTechnologyCDMAEVDORevB, "3G"},
    {platform::CTRadioAccessTechnologyeHRPD, "3G"},
    {platform::CTRadioAccessTechnologyLTE, "4G"},
}};

}  // namespace

std::string currentReachabilityTechnologyString(const platform::Reachability& reachability) {
  using Status = platform::Reachability::NetworkStatus;
  // One reading for both questions, so "not reachable" and "WiFi" cannot contradict each other.
  const Status status = reachability.currentReachabilityStatus();
  if (status == Status::NotReachable) return "None";
  if (status == Status::ReachableViaWiFi) return "WIFI";
  if (!reachability.isRunningOnDevice()) return "None";

  const std::optional<std::string> technology =
      platform::TelephonyNetworkInfo().currentRadioAccessTechnology();
  if (technology) {
    for (const auto& entry : technologyTexts) {
      if (*technology == std::string_view(entry.technology)) return entry.text;
    }
  }
  // No known radio: the monitor's own text for the state now.
  return reachability.currentReachabilityString();
}

}  // namespace velantrix
