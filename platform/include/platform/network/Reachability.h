#pragma once
// Network reachability of the default route, answered synchronously from the Linux kernel's
// routing tables on every question (nothing is cached, nothing runs in the background).
// Thread-safe: any thread may create monitors and ask them; the host and test controls are
// process-wide and take effect on the next question of every monitor.
//
// How the kernel's view maps onto the OS's three states:
//   - no usable default route (IPv4 /proc/net/route, else IPv6 /proc/net/ipv6_route; a route
//     whose interface is down does not count): NotReachable, unless the ad server
//     (Settings::adServerBaseURL) is on this machine ("localhost", 127.0.0.0/8, ::1) and the
//     loopback interface is up: the kit reaches it without a route (a local or demo server,
//     a machine offline), and that counts as ReachableViaWiFi, a local link;
//   - the route's interface is a cellular modem (uevent DEVTYPE=wwan, or a "wwan*" name):
//     ReachableViaWWAN;
//   - a wireless interface (sysfs "wireless" or "phy80211"), and also a wired or virtual one:
//     ReachableViaWiFi. The kit only tells WiFi from cellular, and a wired link is a local,
//     unmetered network as WiFi is.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Reachability {
 public:
  // The OS's raw values.
  enum class NetworkStatus { NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };

  // Where the kernel's tables are read from (tests point these into a fake tree).
  struct Paths {
    std::string ipv4RouteTable = "/proc/net/route";
    std::string ipv6RouteTable = "/proc/net/ipv6_route";
    std::string sysClassNet = "/sys/class/net";
  };

  // A monitor for the default route (the IPv4 address 0.0.0.0). Null when the platform refuses
  // to create one: on Linux only when a test forces it (setCreationFails).
  static std::shared_ptr<Reachability> reachabilityForInternetConnection();

  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // One reading; the answers below each take a reading of their own. A caller that needs two
  // answers to agree derives them from one status.
  NetworkStatus currentReachabilityStatus() const;
  bool isReachable() const;
  bool isReachableViaWiFi() const;
  bool isReachableViaWWAN() const;
  // True on Linux (there is no simulator); settable for tests.
  bool isRunningOnDevice() const;
  // "No Connection", "WiFi" or "Cellular" for the status now.
  std::string currentReachabilityString() const;
  static std::string statusText(NetworkStatus status);

  // Host and test controls.
  static void setCreationFails(bool fails);
  // Absent: read the kernel.
  static void setStatusOverride(std::optional<NetworkStatus> status);
  static void setRunningOnDevice(std::optional<bool> onDevice);
  static void setPaths(Paths paths);
  static void resetForTesting();

 private:
  Reachability() = default;
};

// The interfaces of the default routes in a /proc/net/route text (destination and mask 0, flag
// RTF_UP, not RTF_REJECT), best first: lowest metric, table order on a tie. Malformed lines are skipped.
std::vector<std::string> defaultRouteInterfacesIPv4(std::string_view routeTable);
// Likewise for /proc/net/ipv6_route (::/0, RTF_UP, not RTF_REJECT, not "lo").
std::vector<std::string> defaultRouteInterfacesIPv6(std::string_view routeTable);

}  // namespace platform
