/*
 * Checks how routing tables and interface files are turned into one of three network statuses. The
 * first test parses table text directly; the others point Reachability at a fake tree, rewrite its
 * files and ask the same monitor again, which reads them afresh at each query. A status override
 * wins over the files, and the ad server address in Settings matters when there is no default
 * route. Paths, override and flags are static state shared by all monitors, so the fixture resets
 * them around each test.
 */
#include <gtest/gtest.h>

#include "FakeTree.h"
#include "platform/foundation/Settings.h"
#include "platform/network/Reachability.h"

namespace {

using platform::Reachability;
using Status = Reachability::NetworkStatus;

// As the kernel prints it: a header, then tab-separated columns padded with spaces.
constexpr const char* kRouteTable =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0                \n"
    "eth1\t00000000\t0100A8C0\t0002\t0\t0\t1\t00000000\t0\t0\t0\n"       // not up
    "*\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n"          // reject
    "tun0\t00000000\t00000000\t0001\t0\t0\t600\t00000000\t0\t0\t0\n"     // ties with wlan0
    "broken line\n";

// Unlike the IPv4 table this one has no header. The second column is the prefix length in hex, the
// sixth the metric, the ninth the flags and the last the interface. The first row is a network
// route (prefix 40 hex, 64 bits), and the lo row has a zero destination but carries the reject
// flag 0200, so wwan0 is the one usable default route.
constexpr const char* kIPv6RouteTable =
    "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00000003   wwan0\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";

TEST(RouteTableTest, DefaultRoutesAreListedBestFirst) {
  // Rows count when destination and mask are zero, the up flag (1) is set and the reject flag
  // (0200) is not. That leaves wlan0 at metric 600, eth0 at 100 and tun0 at 600. The lowest metric
  // goes first and the tie keeps table order. eth1 would win with metric 1 if its missing up flag
  // were ignored.
  EXPECT_EQ(platform::defaultRouteInterfacesIPv4(kRouteTable), (std::vector<std::string>{"eth0", "wlan0", "tun0"}));
  EXPECT_EQ(platform::defaultRouteInterfacesIPv6(kIPv6RouteTable), (std::vector<std::string>{"wwan0"}));
  EXPECT_TRUE(platform::defaultRouteInterfacesIPv4("").empty());
  // A header alone, or a malformed line, yields no routes and no error.
  EXPECT_TRUE(platform::defaultRouteInterfacesIPv4("Iface\tDestination\n").empty());
  EXPECT_TRUE(platform::defaultRouteInterfacesIPv6("garbage\n\n").empty());
}

class ReachabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reachability::resetForTesting();
    // Set after the reset, so that the fake files answer and not the tables of the machine running
    // the test.
    Reachability::setPaths({tree.path("proc/route"), tree.path("proc/ipv6_route"), tree.path("sys/class/net")});
  }
  void TearDown() override { Reachability::resetForTesting(); }

  // Replaces the whole table with a single default route through the given interface; flags 0003
  // mean up and via a gateway. Routes from earlier calls are gone.
  void route(const std::string& iface) {
    tree.write("proc/route", std::string("Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n") + iface +
                                 "\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\n");
  }
  // Writes the link state that decides whether a route over this interface counts.
  void interface(const std::string& iface, const std::string& operstate = "up") {
    tree.write("sys/class/net/" + iface + "/operstate", operstate + "\n");
  }

  devicetest::FakeTree tree;
};

TEST_F(ReachabilityTest, KernelStateMapsToTheThreeStatuses) {
  // Created before any file exists, then reused throughout: later answers change because the files
  // do, not because a new monitor is made.
  auto monitor = Reachability::reachabilityForInternetConnection();
  ASSERT_TRUE(monitor);

  // No route table at all, then a table without a default route.
  EXPECT_EQ(monitor->currentReachabilityStatus(), Status::NotReachable);
  tree.write("proc/route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n");
  EXPECT_EQ(monitor->currentReachabilityStatus(), Status::NotReachable);

  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture and are given the tree as an
    // argument.
    void (*prepare)(devicetest::FakeTree&);
    Status status;
  };
  const Case cases[] = {
      {"wlp2s0", [](devicetest::FakeTree& t) { t.mkdir("sys/class/net/wlp2s0/wireless"); }, Status::ReachableViaWiFi},
      {"wlx1", [](devicetest::FakeTree& t) { t.mkdir("sys/class/net/wlx1/phy80211"); }, Status::ReachableViaWiFi},
      {"enp3s0", [](devicetest::FakeTree&) {}, Status::ReachableViaWiFi},  // wired counts as a local network
      {"wwan0", [](devicetest::FakeTree&) {}, Status::ReachableViaWWAN},
      {"usb0", [](devicetest::FakeTree& t) { t.write("sys/class/net/usb0/uevent", "INTERFACE=usb0\nDEVTYPE=wwan\n"); },
       Status::ReachableViaWWAN},
  };
  for (const auto& c : cases) {
    // Interface folders from earlier rows stay in the tree, but route() leaves just this row's
    // interface in the table, so they cannot affect the answer.
    c.prepare(tree);
    interface(c.name);
    route(c.name);
    EXPECT_EQ(monitor->currentReachabilityStatus(), c.status) << c.name;
  }

  // A default route over an interface whose link is down does not count.
  route("eth9");
  interface("eth9", "down");
  // The route to eth9 is valid in the table; the "down" link state alone rules it out.
  EXPECT_EQ(monitor->currentReachabilityStatus(), Status::NotReachable);
}

TEST_F(ReachabilityTest, FallsBackToTheNextRouteAndToIPv6) {
  auto monitor = Reachability::reachabilityForInternetConnection();
  ASSERT_TRUE(monitor);
  tree.write("proc/route", kRouteTable);   // eth0 first, then wlan0
  interface("eth0", "lowerlayerdown");     // cable out
  interface("wlan0");
  tree.mkdir("sys/class/net/wlan0/wireless");
  tree.write("proc/ipv6_route", kIPv6RouteTable);
  // eth0 has the better metric but no link, so wlan0 is next and its wireless folder makes it
  // WiFi. The IPv6 table is present as well and would give WWAN, so this also shows that IPv4
  // routes are tried first.
  EXPECT_EQ(monitor->currentReachabilityStatus(), Status::ReachableViaWiFi);

  // IPv6-only: the IPv6 default route over the modem.
  tree.write("proc/route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n");
  // No operstate file was written for wwan0 in this test, so a missing file must not be taken as a
  // link that is down.
  EXPECT_EQ(monitor->currentReachabilityStatus(), Status::ReachableViaWWAN);
}

TEST_F(ReachabilityTest, AnswersAndTextsFollowTheStatus) {
  auto monitor = Reachability::reachabilityForInternetConnection();
  ASSERT_TRUE(monitor);
  struct Case {
    Status status;
    bool reachable, wifi, wwan;
    const char* text;
  };
  // Reachable is true for both kinds of connection, while the WiFi and WWAN answers exclude each
  // other.
  const Case cases[] = {
      {Status::NotReachable, false, false, false, "No Connection"},
      {Status::ReachableViaWiFi, true, true, false, "WiFi"},
      {Status::ReachableViaWWAN, true, false, true, "Cellular"},
  };
  for (const auto& c : cases) {
    Reachability::setStatusOverride(c.status);
    EXPECT_EQ(monitor->isReachable(), c.reachable) << c.text;
    EXPECT_EQ(monitor->isReachableViaWiFi(), c.wifi) << c.text;
    EXPECT_EQ(monitor->isReachableViaWWAN(), c.wwan) << c.text;
    EXPECT_EQ(monitor->currentReachabilityString(), c.text);
  }
  // The override wins over the kernel; clearing it goes back to the kernel's answer.
  route("wwan0");
  // The table says wwan0 at this point, so a WiFi answer can come from the override alone.
  Reachability::setStatusOverride(Status::ReachableViaWiFi);
  EXPECT_TRUE(monitor->isReachableViaWiFi());
  Reachability::setStatusOverride(std::nullopt);
  EXPECT_TRUE(monitor->isReachableViaWWAN());
}

// A machine with only loopback (offline, a container, a network namespace) still reaches an ad
// server on that loopback; any other server needs a default route.
TEST_F(ReachabilityTest, AnAdServerOnLoopbackIsReachableWithoutADefaultRoute) {
  auto monitor = Reachability::reachabilityForInternetConnection();
  ASSERT_TRUE(monitor);
  struct Case {
    const char* baseURL;
    Status status;
  };
  // The host has to be loopback as a whole: the entire 127 block, localhost in any letter case,
  // the IPv6 loopback and its IPv4-mapped form. Names that merely start with "127.0.0.1." or
  // "localhost." are ordinary remote hosts, so a prefix match would fail here.
  const Case cases[] = {
      {"https://127.0.0.1:8443", Status::ReachableViaWiFi},
      {"https://127.45.6.7", Status::ReachableViaWiFi},
      {"https://localhost:8443", Status::ReachableViaWiFi},
      {"https://LocalHost", Status::ReachableViaWiFi},
      {"https://[::1]:8443", Status::ReachableViaWiFi},
      {"https://[::ffff:127.0.0.1]", Status::ReachableViaWiFi},
      {"https://ads.velantrix.com", Status::NotReachable},
      {"https://128.0.0.1", Status::NotReachable},
      {"https://10.0.0.1", Status::NotReachable},
      {"https://127.0.0.1.example.com", Status::NotReachable},
      {"https://localhost.example.com", Status::NotReachable},
      {"https://[::2]", Status::NotReachable},
      {"not a url", Status::NotReachable},
  };
  interface("lo", "unknown");  // how the kernel shows an up loopback
  for (const auto& c : cases) {
    // Settings are changed by taking a copy, editing it and setting it back; the other fields keep
    // their values.
    auto settings = platform::Settings::get();
    settings.adServerBaseURL = c.baseURL;
    platform::Settings::set(settings);
    EXPECT_EQ(monitor->currentReachabilityStatus(), c.status) << c.baseURL;
  }

  auto settings = platform::Settings::get();
  settings.adServerBaseURL = "https://127.0.0.1:8443";
  platform::Settings::set(settings);
  // Loopback down (a fresh network namespace): nothing is reachable.
  interface("lo", "down");
  // The server address is still loopback, so the link state of lo is what changed the answer.
  EXPECT_EQ(monitor->currentReachabilityStatus(), Status::NotReachable);
  // A default route keeps its own answer.
  interface("lo", "unknown");
  interface("wwan0");
  route("wwan0");
  // Loopback is a fallback used without a default route; with one over the modem the status is
  // WWAN, even for a loopback server.
  EXPECT_EQ(monitor->currentReachabilityStatus(), Status::ReachableViaWWAN);
  // The fixture resets Reachability but not Settings, so the changed server address is undone
  // here.
  platform::Settings::reset();
}

TEST_F(ReachabilityTest, CreationFailureAndDeviceFlagAreSettableAndReset) {
  EXPECT_TRUE(Reachability::reachabilityForInternetConnection()->isRunningOnDevice());
  Reachability::setCreationFails(true);
  // Failure is reported as a null monitor, which is why the other tests assert the pointer before
  // using it.
  EXPECT_EQ(Reachability::reachabilityForInternetConnection(), nullptr);
  Reachability::setCreationFails(false);
  auto monitor = Reachability::reachabilityForInternetConnection();
  ASSERT_TRUE(monitor);
  Reachability::setRunningOnDevice(false);
  // The monitor already existed when the flag changed, so the flag is read at the call.
  EXPECT_FALSE(monitor->isRunningOnDevice());

  // Together with the device flag above, three settings are now off their defaults, and the single
  // reset must undo them all.
  Reachability::setCreationFails(true);
  Reachability::setStatusOverride(Status::ReachableViaWWAN);
  Reachability::resetForTesting();
  EXPECT_TRUE(monitor->isRunningOnDevice());
  ASSERT_TRUE(Reachability::reachabilityForInternetConnection());
  // The status override is gone: the (empty) fake tables answer again.
  Reachability::setPaths({tree.path("proc/route"), tree.path("proc/ipv6_route"), tree.path("sys/class/net")});
  EXPECT_EQ(monitor->currentReachabilityStatus(), Status::NotReachable);
}

}  // namespace
