#pragma once
// The device object: model, system name and version, battery, orientation and the hardware
// machine name. Thread-safe: one process-wide object, every member may be called from any
// thread (battery monitoring is a process-wide switch, as on the OS).
//
// Real values come from the Linux kernel (uname, /sys/class/power_supply); every value can be
// overridden by the host or a test, and an override set to std::nullopt goes back to the real
// value. resetForTesting() drops every override and switches battery monitoring off.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The OS's raw values.
enum class DeviceBatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };
enum class DeviceOrientation {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 3,
  LandscapeRight = 4,
  FaceUp = 5,
  FaceDown = 6,
};

struct BatteryReading {
  float level = -1.0f;  // 0.0 to 1.0; -1.0 when unknown
  DeviceBatteryState state = DeviceBatteryState::Unknown;
  bool operator==(const BatteryReading&) const = default;
};

// Reads the first system battery under <sysfsRoot>/class/power_supply (entries sorted by name,
// type "Battery", peripheral batteries with scope "Device" skipped). "capacity" 0..100 gives the
// level; "status" Charging -> Charging, Full -> Full, Discharging and "Not charging" -> Unplugged,
// anything else -> Unknown. No battery (a desktop, a container) gives {-1, Unknown}.
BatteryReading readBatteryFromSysfs(const std::string& sysfsRoot);

// The bytes of a fixed-width, NUL-padded text field such as utsname.machine, up to the first
// NUL and never past width bytes (the field need not hold a NUL at all).
std::string textOfFixedField(const char* field, std::size_t width);

class Device {
 public:
  static Device& current();

  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The device class, as the OS's "iPhone": "Linux". (Not the DMI product name: it goes into
  // a User-Agent header and should not vary with the board vendor's text.)
  std::string model() const;
  // uname sysname, normally "Linux".
  std::string systemName() const;
  // uname release (the kernel version, e.g. "6.1.0-18-amd64"): present on every Linux,
  // unlike os-release's VERSION_ID.
  std::string systemVersion() const;
  // uname machine (e.g. "x86_64"), read within its field. The hardware model identifier.
  std::string hardwareMachine() const;

  // As on the OS: while monitoring is off the level is -1.0 and the state Unknown.
  bool isBatteryMonitoringEnabled() const;
  void setBatteryMonitoringEnabled(bool enabled);
  float batteryLevel() const;
  DeviceBatteryState batteryState() const;

  // Headless: Portrait until the host (or a test) reports a rotation. setOrientation() posts
  // nothing; rotate() sets it and posts UIDeviceOrientationDidChangeNotification (sender:
  // this object) on the calling thread, as the OS does when the device turns.
  DeviceOrientation orientation() const;
  void setOrientation(DeviceOrientation orientation);
  void rotate(DeviceOrientation orientation);

  // Overrides (host and tests); std::nullopt returns to the real value.
  void setModel(std::optional<std::string> model);
  void setSystemName(std::optional<std::string> name);
  void setSystemVersion(std::optional<std::string> version);
  // Raw bytes, control characters included, as a test of the kit's trimming needs.
  void setHardwareMachine(std::optional<std::string> machine);
  // Replaces what /sys says; the monitoring rule above still applies.
  void setBattery(std::optional<BatteryReading> reading);
  // Where the battery is read from (default "/sys").
  void setSysfsRoot(std::string root);

  void resetForTesting();

 private:
  Device() = default;

  mutable std::mutex mutex_;
  std::optional<std::string> model_;
  std::optional<std::string> systemName_;
  std::optional<std::string> systemVersion_;
  std::optional<std::string> hardwareMachine_;
  std::optional<BatteryReading> battery_;
  std::string sysfsRoot_ = "/sys";
  bool batteryMonitoring_ = false;
  DeviceOrientation orientation_ = DeviceOrientation::Portrait;
};

// Resolves an absolute device path (such as a probe's marker file) under the device root of
// Settings (default "/"): deviceRoot + path. Absent for a path that is empty, relative, holds a
// NUL or a ".." segment, so nothing resolved here names a place outside the root.
std::optional<std::string> resolveDevicePath(const std::string& absolutePath);

}  // namespace platform
