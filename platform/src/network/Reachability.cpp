/*
 * Works out from kernel files whether the machine has a network link and of which kind. A status
 * query returns the override if one is set; otherwise it reads the default routes, IPv4 before
 * IPv6, and classifies the first interface that sysfs does not report as down. With no such
 * interface, an ad server on this machine can still make the answer WiFi. Overrides and file paths
 * sit in one process-wide record, while the kernel's answer is not cached, so each such query
 * reads the files again.
 */
#include "platform/network/Reachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/foundation/Settings.h"
#include "platform/foundation/URL.h"

namespace platform {

namespace {

constexpr std::uint32_t kRouteUp = 0x0001;      // RTF_UP
constexpr std::uint32_t kRouteReject = 0x0200;  // RTF_REJECT

// Shared by all Reachability objects; hold the mutex for any access. An empty optional means that
// nothing is overridden.
struct Controls {
  std::mutex mutex;
  bool creationFails = false;
  std::optional<Reachability::NetworkStatus> status;
  std::optional<bool> onDevice;
  Reachability::Paths paths;
};

Controls& controls() {
  static Controls c;
  return c;
}

// Runs of blanks count as one separator. The fields are views into the line, so they must not
// outlive its text.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    // Trailing blanks leave start at the end of the line; without the test they would add an empty
    // field.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Passes lines without their newline. Blank lines are passed too, but a final newline adds none:
// "a\n\nb\n" gives "a", "" and "b".
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    each(text.substr(0, end));
    // The last line has no newline. Going on would compute npos + 1, which wraps to 0, and the
    // loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The whole text must be digits of the base and fit 32 bits: "0003" in base 16 gives 3, while "",
// "3x" and "0x3" give nullopt.
std::optional<std::uint32_t> parseNumber(std::string_view text, int base) {
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Compares characters because an IPv6 address of 32 hex digits does not fit parseNumber's 32 bits.
bool allZeros(std::string_view hex) {
  return !hex.empty() && std::all_of(hex.begin(), hex.end(), [](char c) { return c == '0'; });
}

// A kernel interface name that is safe to use as a sysfs path segment.
bool isInterfaceName(std::string_view name) {
  // Linux interface names have at most 15 characters. A "/" or ".." would lead the path out of the
  // sysfs folder.
  return !name.empty() && name.size() < 16 && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

struct Candidate {
  std::string interface;
  std::uint32_t metric;
};

// Lowest metric first; the stable sort keeps table order for ties. eth0 at 100, wlan0 at 50 and
// usb0 at 100 come out as wlan0, eth0, usb0.
std::vector<std::string> bestFirst(std::vector<Candidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.metric < b.metric; });
  std::vector<std::string> names;
  for (auto& c : candidates) names.push_back(std::move(c.interface));
  return names;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // Reads to the end instead of asking for a size, since files under /proc report a size of 0. An
  // empty file gives an empty string, not nullopt.
  out << in.rdbuf();
  return out.str();
}

bool pathExists(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error_code form, a path that cannot be examined counts as absent instead of throwing.
  return std::filesystem::exists(path, ec);
}

bool interfaceIsUsable(const std::filesystem::path& dir) {
  auto state = readFile((dir / "operstate").string());
  if (!state) return true;  // no sysfs entry to ask: trust the route
  std::string_view s = *state;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  // Other states pass, including "unknown", which lo and some drivers show even while they work.
  return s != "down" && s != "lowerlayerdown" && s != "notpresent";
}

// A name such as wwan0 settles it without a file read. Otherwise uevent must hold the exact
// DEVTYPE line, and a missing file means not cellular.
bool interfaceIsCellular(const std::filesystem::path& dir, const std::string& name) {
  if (name.rfind("wwan", 0) == 0) return true;
  bool cellular = false;
  if (auto uevent = readFile((dir / "uevent").string())) {
    forEachLine(*uevent, [&](std::string_view line) {
      if (line == "DEVTYPE=wwan") cellular = true;
    });
  }
  return cellular;
}

// "localhost", 127.0.0.0/8, ::1 or an IPv4-mapped 127.x address: the host's own loopback.
bool isLoopbackHost(std::string host) {
  // inet_pton takes no brackets, so "[::1]" becomes "::1" first.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host == "localhost" || host == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// An ad server on this machine is reached over the loopback link whatever the default route
// says (a developer's local server, the demo's): then the link that counts is "lo".
bool adServerOnUsableLoopback(const Reachability::Paths& paths) {
  const auto url = URL::parse(Settings::get().adServerBaseURL);
  if (!url || !isLoopbackHost(url->host())) return false;
  return interfaceIsUsable(std::filesystem::path(paths.sysClassNet) / "lo");
}

// Metrics are compared within a table, not across the two: an IPv4 route with metric 600 is tried
// before an IPv6 one with metric 1. A table that cannot be read adds no candidates.
Reachability::NetworkStatus readKernelStatus(const Reachability::Paths& paths) {
  std::vector<std::string> interfaces;
  if (auto table = readFile(paths.ipv4RouteTable)) interfaces = defaultRouteInterfacesIPv4(*table);
  if (auto table = readFile(paths.ipv6RouteTable)) {
    for (auto& name : defaultRouteInterfacesIPv6(*table)) interfaces.push_back(std::move(name));
  }
  for (const auto& name : interfaces) {
    if (!isInterfaceName(name)) continue;
    const std::filesystem::path dir = std::filesystem::path(paths.sysClassNet) / name;
    if (!interfaceIsUsable(dir)) continue;
    if (pathExists(dir / "wireless") || pathExists(dir / "phy80211")) return Reachability::NetworkStatus::ReachableViaWiFi;
    if (interfaceIsCellular(dir, name)) return Reachability::NetworkStatus::ReachableViaWWAN;
    return Reachability::NetworkStatus::ReachableViaWiFi;  // wired or virtual: a local network
  }
  // Loopback is a local, unmetered link, as a wired one is.
  if (adServerOnUsableLoopback(paths)) return Reachability::NetworkStatus::ReachableViaWiFi;
  return Reachability::NetworkStatus::NotReachable;
}

}  // namespace

std::vector<std::string> defaultRouteInterfacesIPv4(std::string_view routeTable) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT (hex except counts)
  std::vector<Candidate> candidates;
  forEachLine(routeTable, [&](std::string_view line) {
    auto f = splitFields(line);
    if (f.size() < 8 || f[0] == "Iface") return;
    auto destination = parseNumber(f[1], 16);
    auto flags = parseNumber(f[3], 16);
    auto metric = parseNumber(f[6], 10);
    auto mask = parseNumber(f[7], 16);
    if (!destination || !flags || !metric || !mask) return;
    // A default route has destination and mask 0. For example, "wlan0 00000000 0102A8C0 0003 0 0
    // 600 00000000" is kept with metric 600: flags 0x0003 contain the up bit 0x0001 and not the
    // reject bit 0x0200.
    if (*destination != 0 || *mask != 0 || !(*flags & kRouteUp) || (*flags & kRouteReject)) return;
    candidates.push_back({std::string(f[0]), *metric});
  });
  return bestFirst(std::move(candidates));
}

std::vector<std::string> defaultRouteInterfacesIPv6(std::string_view routeTable) {
  // dest dest_len src src_len next_hop metric refcnt use flags iface (all hex)
  std::vector<Candidate> candidates;
  forEachLine(routeTable, [&](std::string_view line) {
    auto f = splitFields(line);
    if (f.size() < 10 || f[0].size() != 32) return;
    auto prefix = parseNumber(f[1], 16);
    // Hexadecimal here, unlike the decimal metric of the IPv4 table: "00000400" is 1024.
    auto metric = parseNumber(f[5], 16);
    auto flags = parseNumber(f[8], 16);
    if (!allZeros(f[0]) || !prefix || !metric || !flags) return;
    // The kernel can list a zero-length prefix on lo as well, which leads nowhere outside this
    // machine.
    if (*prefix != 0 || !(*flags & kRouteUp) || (*flags & kRouteReject) || f[9] == "lo") return;
    candidates.push_back({std::string(f[9]), *metric});
  });
  return bestFirst(std::move(candidates));
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  {
    auto& c = controls();
    std::lock_guard lock(c.mutex);
    if (c.creationFails) return nullptr;
  }
  return std::shared_ptr<Reachability>(new Reachability());
}

Reachability::NetworkStatus Reachability::currentReachabilityStatus() const {
  Paths paths;
  {
    auto& c = controls();
    std::lock_guard lock(c.mutex);
    if (c.status) return *c.status;
    // Copied so that the files are read without the lock, and a slow read does not hold up the
    // setters.
    paths = c.paths;
  }
  return readKernelStatus(paths);
}

// This and the two tests below each make a query of their own, so their answers can disagree if
// the network changes in between. Take currentReachabilityStatus() once where they must match.
bool Reachability::isReachable() const { return currentReachabilityStatus() != NetworkStatus::NotReachable; }

bool Reachability::isReachableViaWiFi() const {
  return currentReachabilityStatus() == NetworkStatus::ReachableViaWiFi;
}

bool Reachability::isReachableViaWWAN() const {
  return currentReachabilityStatus() == NetworkStatus::ReachableViaWWAN;
}

bool Reachability::isRunningOnDevice() const {
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  // Counts as a device unless overridden.
  return c.onDevice.value_or(true);
}

std::string Reachability::currentReachabilityString() const { return statusText(currentReachabilityStatus()); }

std::string Reachability::statusText(NetworkStatus status) {
  switch (status) {
    case NetworkStatus::ReachableViaWiFi:
      return "WiFi";
    case NetworkStatus::ReachableViaWWAN:
      return "Cellular";
    case NetworkStatus::NotReachable:
      break;
  }
  return "No Connection";
}

void Reachability::setCreationFails(bool fails) {
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  c.creationFails = fails;
}

// nullopt goes back to reading the kernel's files.
void Reachability::setStatusOverride(std::optional<NetworkStatus> status) {
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  c.status = status;
}

void Reachability::setRunningOnDevice(std::optional<bool> onDevice) {
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  c.onDevice = onDevice;
}

void Reachability::setPaths(Paths paths) {
  auto& c = controls();
  std::lock_guard lock(c.mutex);
  c.paths = std::move(paths);
}

void Reachability::resetForTesting() {
  auto& c = controls();
  // One lock over the whole reset, so a concurrent query cannot see it half done.
  std::lock_guard lock(c.mutex);
  c.creationFails = false;
  c.status.reset();
  c.onDevice.reset();
  c.paths = Paths{};
}

}  // namespace platform
