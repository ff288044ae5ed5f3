#pragma once
// The connection type that the campaigns and native-ad requests send. Worked out afresh on
// every call, on the caller's thread; touches no state of the kit.
#include <string>

namespace platform {
class Reachability;
}

namespace velantrix {

// "None" when not reachable, "WIFI" when reachable through WiFi, "None" when not running on a
// device, else from the current radio access technology: "2G" (GPRS, Edge, CDMA 1x), "3G"
// (WCDMA, HSDPA, HSUPA, CDMA EV-DO 0/A/B, eHRPD), "4G" (LTE); with no technology or another
// one, the monitor's status text read again now ("Cellular", or "No Connection" / "WiFi" when
// the network changed meanwhile).
std::string currentReachabilityTechnologyString(const platform::Reachability& reachability);

}  // namespace velantrix
