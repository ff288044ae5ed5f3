/*
 * Checks the facts reported by the shared device object and the free functions near it: battery
 * readings parsed from power supply files, system names taken from uname, text in fixed-width
 * fields, and device paths mapped under a configured root. The fake tree is handed over either as
 * an argument, through setSysfsRoot, or as the deviceRoot setting. Overrides win over the real
 * values until they are cleared one by one or all at once by a reset. Device and Settings are both
 * process-wide, so whatever a test changes has to be undone.
 */
#include <sys/utsname.h>

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FakeTree.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Device.h"

namespace {

using platform::BatteryReading;
using platform::Device;
using platform::DeviceBatteryState;

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { Device::current().resetForTesting(); }
  void TearDown() override {
    Device::current().resetForTesting();
    // The path test changes deviceRoot, which the device reset is not relied on to undo.
    platform::Settings::reset();
  }
  devicetest::FakeTree sys;
};

// Lays out one supply folder. An empty argument leaves that file out instead of writing an empty
// one, so the "AC" supplies below have a type and nothing else. The added newline matches how the
// kernel ends such values.
void writeSupply(const devicetest::FakeTree& sys, const std::string& name, const std::string& type,
                 const std::string& capacity, const std::string& status, const std::string& scope = "") {
  const std::string dir = "class/power_supply/" + name + "/";
  sys.write(dir + "type", type + "\n");
  if (!capacity.empty()) sys.write(dir + "capacity", capacity + "\n");
  if (!status.empty()) sys.write(dir + "status", status + "\n");
  if (!scope.empty()) sys.write(dir + "scope", scope + "\n");
}

TEST_F(DeviceTest, BatteryReadingFromSysfsMapsCapacityAndStatus) {
  struct Case {
    const char* capacity;
    const char* status;
    float level;
    DeviceBatteryState state;
  };
  // Capacity is a percentage, so 57 becomes 0.57. The two files are judged apart: a capacity out
  // of range or not fully numeric gives level -1, while the state still follows the status text.
  const Case cases[] = {
      {"57", "Charging", 0.57f, DeviceBatteryState::Charging},
      {"100", "Full", 1.0f, DeviceBatteryState::Full},
      {"0", "Discharging", 0.0f, DeviceBatteryState::Unplugged},
      {"80", "Not charging", 0.8f, DeviceBatteryState::Unplugged},
      {"42", "Unknown", 0.42f, DeviceBatteryState::Unknown},
      {"101", "Charging", -1.0f, DeviceBatteryState::Charging},  // out of range: level unknown
      {"-3", "", -1.0f, DeviceBatteryState::Unknown},
      {"5x", "Full", -1.0f, DeviceBatteryState::Full},
  };
  for (const auto& c : cases) {
    // A new tree for each row, because writeSupply does not delete files: in a shared tree the row
    // with an empty status would still find "Charging" from the row before it.
    devicetest::FakeTree tree;
    writeSupply(tree, "BAT0", "Battery", c.capacity, c.status);
    const BatteryReading r = platform::readBatteryFromSysfs(tree.root());
    EXPECT_FLOAT_EQ(r.level, c.level) << c.capacity << " " << c.status;
    EXPECT_EQ(r.state, c.state) << c.capacity << " " << c.status;
  }
}

TEST_F(DeviceTest, BatteryReadingSkipsMainsAndPeripheralsAndTakesTheFirstBatteryByName) {
  writeSupply(sys, "AC", "Mains", "", "");
  writeSupply(sys, "hidpp_battery_0", "Battery", "10", "Discharging", "Device");  // a mouse
  writeSupply(sys, "BAT1", "Battery", "20", "Discharging");
  // Written after BAT1 on purpose, so picking by creation order would give 0.2 and fail; by name
  // BAT0 comes first and gives 0.9.
  writeSupply(sys, "BAT0", "Battery", "90", "Charging");
  EXPECT_EQ(platform::readBatteryFromSysfs(sys.root()), (BatteryReading{0.9f, DeviceBatteryState::Charging}));

  devicetest::FakeTree desktop;
  writeSupply(desktop, "AC", "Mains", "", "");
  // A machine with mains only and a folder that does not exist both give the default reading, not
  // an error.
  EXPECT_EQ(platform::readBatteryFromSysfs(desktop.root()), BatteryReading{});
  EXPECT_EQ(platform::readBatteryFromSysfs(desktop.path("missing")), BatteryReading{});
}

TEST_F(DeviceTest, BatteryIsUnknownWhileMonitoringIsOff) {
  writeSupply(sys, "BAT0", "Battery", "64", "Charging");
  auto& device = Device::current();
  device.setSysfsRoot(sys.root());

  EXPECT_FALSE(device.isBatteryMonitoringEnabled());
  EXPECT_FLOAT_EQ(device.batteryLevel(), -1.0f);
  EXPECT_EQ(device.batteryState(), DeviceBatteryState::Unknown);

  device.setBatteryMonitoringEnabled(true);
  EXPECT_FLOAT_EQ(device.batteryLevel(), 0.64f);
  EXPECT_EQ(device.batteryState(), DeviceBatteryState::Charging);

  // An override replaces /sys but not the monitoring rule.
  device.setBattery(BatteryReading{0.25f, DeviceBatteryState::Full});
  EXPECT_FLOAT_EQ(device.batteryLevel(), 0.25f);
  EXPECT_EQ(device.batteryState(), DeviceBatteryState::Full);
  device.setBatteryMonitoringEnabled(false);
  // The override is still set, yet turning monitoring off hides it just as it hides the files.
  EXPECT_FLOAT_EQ(device.batteryLevel(), -1.0f);
  EXPECT_EQ(device.batteryState(), DeviceBatteryState::Unknown);
}

TEST_F(DeviceTest, OverridesReplaceRealValuesAndResetRestoresThem) {
  auto& device = Device::current();
  struct utsname info;
  std::memset(&info, 0, sizeof info);
  // The expected values come from the running kernel, so the test holds on whatever machine it
  // runs on.
  ASSERT_EQ(uname(&info), 0);
  EXPECT_EQ(device.model(), "Linux");
  EXPECT_EQ(device.systemName(), info.sysname);
  EXPECT_EQ(device.systemVersion(), info.release);
  EXPECT_EQ(device.hardwareMachine(), info.machine);
  EXPECT_EQ(device.orientation(), platform::DeviceOrientation::Portrait);

  device.setModel("Kiosk");
  device.setSystemName("Plan9");
  device.setSystemVersion("17.2");
  // The explicit length, 1 tab + 5 letters and digits + 2 NULs = 8, keeps the trailing NULs;
  // building the string from the bare literal would stop at the first one.
  device.setHardwareMachine(std::string("\tarm64\0\0", 8));
  device.setOrientation(platform::DeviceOrientation::FaceUp);
  device.setBatteryMonitoringEnabled(true);
  EXPECT_EQ(device.model(), "Kiosk");
  EXPECT_EQ(device.systemName(), "Plan9");
  EXPECT_EQ(device.systemVersion(), "17.2");
  EXPECT_EQ(device.hardwareMachine(), std::string("\tarm64\0\0", 8));  // raw: trimming is the caller's
  EXPECT_EQ(device.orientation(), platform::DeviceOrientation::FaceUp);

  // An empty optional clears just this override; the system version set above stays.
  device.setModel(std::nullopt);  // one override back to the real value
  EXPECT_EQ(device.model(), "Linux");
  EXPECT_EQ(device.systemVersion(), "17.2");

  device.resetForTesting();
  EXPECT_EQ(device.systemName(), info.sysname);
  EXPECT_EQ(device.systemVersion(), info.release);
  EXPECT_EQ(device.hardwareMachine(), info.machine);
  EXPECT_EQ(device.orientation(), platform::DeviceOrientation::Portrait);
  EXPECT_FALSE(device.isBatteryMonitoringEnabled());
}

TEST_F(DeviceTest, FixedFieldIsReadWithinItsWidth) {
  // A field with no NUL at all, on the heap with nothing after it: ASan flags any read past it.
  constexpr std::size_t width = 8;
  auto full = std::make_unique<char[]>(width);
  // Copies 8 characters and leaves out the literal's terminator, so the width is the only thing
  // that can stop the read.
  std::memcpy(full.get(), "aarch64x", width);
  EXPECT_EQ(platform::textOfFixedField(full.get(), width), "aarch64x");

  const char padded[width] = {'x', '8', '6', '_', '6', '4', '\0', '\0'};
  EXPECT_EQ(platform::textOfFixedField(padded, width), "x86_64");
  // The read ends at the first NUL or at the width, whichever comes first: here the width, after 3
  // of the 6 characters.
  EXPECT_EQ(platform::textOfFixedField(padded, 3), "x86");
  EXPECT_EQ(platform::textOfFixedField(nullptr, width), "");
}

TEST_F(DeviceTest, DevicePathsResolveUnderTheRootAndNeverEscapeIt) {
  // With no root configured, an absolute path comes back unchanged.
  EXPECT_EQ(platform::resolveDevicePath("/private/jailbreak.txt"), "/private/jailbreak.txt");

  auto values = platform::Settings::get();
  // The trailing slash must not be doubled: the results below have a single slash between root and
  // path.
  values.deviceRoot = sys.root() + "/";
  platform::Settings::set(values);
  EXPECT_EQ(platform::resolveDevicePath("/etc/apt"), sys.root() + "/etc/apt");
  EXPECT_EQ(platform::resolveDevicePath("/Applications/Cydia.app"), sys.root() + "/Applications/Cydia.app");
  EXPECT_EQ(platform::resolveDevicePath("/a/..b/c.."), sys.root() + "/a/..b/c..");  // only whole ".." segments

  // Refused are the empty path, a path that is not absolute, a ".." segment anywhere, even in
  // "/a/.." which would still land inside the root, and an embedded NUL, at which C file calls
  // would cut the path short. The length 4 keeps that NUL in the string.
  for (const std::string& bad : std::vector<std::string>{"", "etc/apt", "/..", "/../etc", "/a/../../etc", "/a/..", std::string("/a\0b", 4)}) {
    EXPECT_EQ(platform::resolveDevicePath(bad), std::nullopt) << bad;
  }

  values.deviceRoot = "relative/root";
  platform::Settings::set(values);
  // The path is a good one; it is the relative root that makes the result empty.
  EXPECT_EQ(platform::resolveDevicePath("/etc/apt"), std::nullopt);
}

}  // namespace
