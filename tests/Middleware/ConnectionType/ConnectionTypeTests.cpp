/*
 * Checks the text that describes the current connection, one table row per test. A row fixes the
 * network status, whether the code counts as running on a device, and the radio technology. The
 * test body feeds these into the platform's Reachability and Telephony overrides, asks for a
 * Reachability object and compares the resulting string. The overrides are static state, so they
 * are reset after each row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Extensions/Reachability+Velantrix.h"
#include "platform/network/Reachability.h"
#include "platform/telephony/Telephony.h"

namespace velantrix {
namespace {

using Status = platform::Reachability::NetworkStatus;

struct ConnectionCase {
  const char* name;
  Status status;
  // Decides the cellular rows: with the same LTE radio, true gives "4G" and false gives "None".
  bool onDevice;
  // Empty when the radio reports no technology.
  std::optional<std::string> technology;
  const char* expected;
};
// Test names show the case, not its bytes.
void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }

class ConnectionTypeTest : public ::testing::TestWithParam<ConnectionCase> {
 protected:
  // Runs even when the ASSERT in the test body ends it early, so no override leaks into the next
  // row.
  void TearDown() override {
    platform::Reachability::resetForTesting();
    platform::Telephony::resetForTesting();
  }
};

TEST_P(ConnectionTypeTest, TextForNetworkAndRadio) {
  const ConnectionCase& c = GetParam();
  // All three overrides are in place before the Reachability object is requested, so it can't pick
  // up the host's real state.
  platform::Reachability::setStatusOverride(c.status);
  platform::Reachability::setRunningOnDevice(c.onDevice);
  platform::Telephony::setRadioAccessTechnology(c.technology);
  auto reachability = platform::Reachability::reachabilityForInternetConnection();
  ASSERT_NE(reachability, nullptr);
  EXPECT_EQ(currentReachabilityTechnologyString(*reachability), c.expected);
}

// Held as a std::string so that the near-miss row can append a space to it.
const std::string lte = platform::CTRadioAccessTechnologyLTE;

// Status is decided first: Wi-Fi gives "WIFI" and no network gives "None", whatever the radio
// says. Only cellular on a device looks at the technology, and a missing or unlisted one gives
// "Cellular". The lambda at the end turns each row's name into the test's name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionTypeTest,
    ::testing::Values(
        ConnectionCase{"WiFiWhileCellularIsUp", Status::ReachableViaWiFi, true, lte, "WIFI"},
        ConnectionCase{"WiFiOffDevice", Status::ReachableViaWiFi, false, lte, "WIFI"},
        ConnectionCase{"LTE", Status::ReachableViaWWAN, true, lte, "4G"},
        ConnectionCase{"HSDPA", Status::ReachableViaWWAN, true, std::string(platform::CTRadioAccessTechnologyHSDPA), "3G"},
        ConnectionCase{"Edge", Status::ReachableViaWWAN, true, std::string(platform::CTRadioAccessTechnologyEdge), "2G"},
        ConnectionCase{"GPRS", Status::ReachableViaWWAN, true, std::string(platform::CTRadioAccessTechnologyGPRS), "2G"},
        ConnectionCase{"CDMA1x", Status::ReachableViaWWAN, true, std::string(platform::CTRadioAccessTechnologyCDMA1x), "2G"},
        ConnectionCase{"WCDMA", Status::ReachableViaWWAN, true, std::string(platform::CTRadioAccessTechnologyWCDMA), "3G"},
        ConnectionCase{"HSUPA", Status::ReachableViaWWAN, true, std::string(platform::CTRadioAccessTechnologyHSUPA), "3G"},
        ConnectionCase{"EVDORev0", Status::ReachableViaWWAN, true, std::string(platform::CTRadioAccessTechnologyCDMAEVDORev0), "3G"},
        ConnectionCase{"EVDORevA", Status::ReachableViaWWAN, true, std::string(platform::CTRadioAccessTechnologyCDMAEVDORevA), "3G"},
        ConnectionCase{"EVDORevB", Status::ReachableViaWWAN, true, std::string(platform::CTRadioAccessTechnologyCDMAEVDORevB), "3G"},
        ConnectionCase{"eHRPD", Status::ReachableViaWWAN, true, std::string(platform::CTRadioAccessTechnologyeHRPD), "3G"},
        ConnectionCase{"NoTechnology", Status::ReachableViaWWAN, true, std::nullopt, "Cellular"},
        ConnectionCase{"UnknownTechnology", Status::ReachableViaWWAN, true, std::string(platform::CTRadioAccessTechnologyNR), "Cellular"},
        // Exact comparison: a name that merely contains a known one is unknown.
        ConnectionCase{"NearMissTechnology", Status::ReachableViaWWAN, true, lte + " ", "Cellular"},
        ConnectionCase{"NotReachableWithLTE", Status::NotReachable, true, lte, "None"},
        ConnectionCase{"NotReachableNoRadio", Status::NotReachable, true, std::nullopt, "None"},
        ConnectionCase{"CellularNotOnDevice", Status::ReachableViaWWAN, false, lte, "None"}),
    [](const ::testing::TestParamInfo<ConnectionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velantrix
