/*
 * Reports the device's model, system, battery and orientation. Values given to the setters win;
 * otherwise the model is a constant, while system fields come from uname and the battery from
 * sysfs, read anew on each call. The mutex guards the stored fields only and is released before
 * system calls, file reads and notifications. Separately, resolveDevicePath maps an absolute path
 * below the configured device root.
 */
#include "platform/uikit/Device.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/foundation/Settings.h"

namespace platform {

namespace {

// First line of a small sysfs attribute, without surrounding white space; absent when unreadable.
std::optional<std::string> readAttribute(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // An empty file sets the fail and eof bits but not bad, so it yields an empty string rather than
  // an absent value.
  if (in.bad()) return std::nullopt;
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  line.erase(line.begin(), std::find_if(line.begin(), line.end(), notSpace));
  // base() of the reverse iterator points just past the last non-space character, so only the tail
  // is erased.
  line.erase(std::find_if(line.rbegin(), line.rend(), notSpace).base(), line.end());
  return line;
}

DeviceBatteryState stateFromStatus(const std::optional<std::string>& status) {
  if (!status) return DeviceBatteryState::Unknown;
  if (*status == "Charging") return DeviceBatteryState::Charging;
  if (*status == "Full") return DeviceBatteryState::Full;
  // "Not charging": on mains but held below full (a charge threshold); the battery is not
  // being charged, which is the OS's unplugged.
  if (*status == "Discharging" || *status == "Not charging") return DeviceBatteryState::Unplugged;
  return DeviceBatteryState::Unknown;
}

float levelFromCapacity(const std::optional<std::string>& capacity) {
  if (!capacity || capacity->empty()) return -1.0f;
  int percent = 0;
  const char* begin = capacity->data();
  const char* end = begin + capacity->size();
  auto [ptr, ec] = std::from_chars(begin, end, percent);
  // The whole text must be a number from 0 to 100: "85" gives 0.85, while "85%", "101" and "-1"
  // give -1, the same value as a missing attribute.
  if (ec != std::errc() || ptr != end || percent < 0 || percent > 100) return -1.0f;
  return static_cast<float>(percent) / 100.0f;
}

struct UnameFields {
  std::string sysname;
  std::string release;
  std::string machine;
};

UnameFields readUname() {
  struct utsname info;
  std::memset(&info, 0, sizeof info);
  // On failure all three fields are empty. systemName then falls back to "Linux", while the
  // version and machine are returned empty.
  if (uname(&info) != 0) return {};
  return {textOfFixedField(info.sysname, sizeof info.sysname), textOfFixedField(info.release, sizeof info.release),
          textOfFixedField(info.machine, sizeof info.machine)};
}

}  // namespace

std::string textOfFixedField(const char* field, std::size_t width) {
  if (field == nullptr) return {};
  // strnlen stops at width, so a field filled to its end without a terminator is not read past.
  return std::string(field, strnlen(field, width));
}

BatteryReading readBatteryFromSysfs(const std::string& sysfsRoot) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(sysfsRoot) / "class" / "power_supply";
  std::error_code ec;
  std::vector<fs::path> entries;
  // The error_code overloads keep a missing directory from throwing. An error midway ends the loop
  // with the entries gathered so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  // Directory order is unspecified; sorting makes the choice repeatable, with BAT0 tried before
  // BAT1.
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    // An absent attribute compares unequal to any string. An entry without a type is therefore
    // skipped here, while one without a scope passes the next check.
    if (readAttribute(entry / "type") != "Battery") continue;
    if (readAttribute(entry / "scope") == "Device") continue;  // a mouse's or a headset's battery
    // The first match decides; readings of several batteries are not combined.
    return {levelFromCapacity(readAttribute(entry / "capacity")), stateFromStatus(readAttribute(entry / "status"))};
  }
  return {};
}

Device& Device::current() {
  static Device device;
  return device;
}

std::string Device::model() const {
  std::lock_guard lock(mutex_);
  return model_.value_or("Linux");
}

std::string Device::systemName() const {
  {
    std::lock_guard lock(mutex_);
    if (systemName_) return *systemName_;
  }
  std::string name = readUname().sysname;
  return name.empty() ? "Linux" : name;
}

std::string Device::systemVersion() const {
  {
    std::lock_guard lock(mutex_);
    if (systemVersion_) return *systemVersion_;
  }
  return readUname().release;
}

std::string Device::hardwareMachine() const {
  {
    std::lock_guard lock(mutex_);
    if (hardwareMachine_) return *hardwareMachine_;
  }
  return readUname().machine;
}

bool Device::isBatteryMonitoringEnabled() const {
  std::lock_guard lock(mutex_);
  return batteryMonitoring_;
}

void Device::setBatteryMonitoringEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  batteryMonitoring_ = enabled;
}

float Device::batteryLevel() const {
  std::string root;
  {
    std::lock_guard lock(mutex_);
    // Monitoring takes precedence: while it is off, even a reading given to setBattery stays
    // hidden.
    if (!batteryMonitoring_) return -1.0f;
    if (battery_) return battery_->level;
    // Copied so that the sysfs files are read without holding the lock.
    root = sysfsRoot_;
  }
  return readBatteryFromSysfs(root).level;
}

DeviceBatteryState Device::batteryState() const {
  std::string root;
  {
    std::lock_guard lock(mutex_);
    if (!batteryMonitoring_) return DeviceBatteryState::Unknown;
    if (battery_) return battery_->state;
    root = sysfsRoot_;
  }
  return readBatteryFromSysfs(root).state;
}

DeviceOrientation Device::orientation() const {
  std::lock_guard lock(mutex_);
  return orientation_;
}

void Device::setOrientation(DeviceOrientation orientation) {
  std::lock_guard lock(mutex_);
  orientation_ = orientation;
}

void Device::rotate(DeviceOrientation orientation) {
  // The lock taken inside is free again before the post, so an observer can call orientation() and
  // gets the new value.
  setOrientation(orientation);
  NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification, this);
}

void Device::setModel(std::optional<std::string> model) {
  std::lock_guard lock(mutex_);
  model_ = std::move(model);
}

void Device::setSystemName(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  systemName_ = std::move(name);
}

void Device::setSystemVersion(std::optional<std::string> version) {
  std::lock_guard lock(mutex_);
  systemVersion_ = std::move(version);
}

void Device::setHardwareMachine(std::optional<std::string> machine) {
  std::lock_guard lock(mutex_);
  hardwareMachine_ = std::move(machine);
}

void Device::setBattery(std::optional<BatteryReading> reading) {
  std::lock_guard lock(mutex_);
  battery_ = reading;
}

void Device::setSysfsRoot(std::string root) {
  std::lock_guard lock(mutex_);
  sysfsRoot_ = std::move(root);
}

void Device::resetForTesting() {
  std::lock_guard lock(mutex_);
  model_.reset();
  systemName_.reset();
  systemVersion_.reset();
  hardwareMachine_.reset();
  battery_.reset();
  sysfsRoot_ = "/sys";
  batteryMonitoring_ = false;
  orientation_ = DeviceOrientation::Portrait;
}

// Works on the text alone and gives nothing for a path it refuses. With the root "/tmp/dev/", the
// path "/sys/x" becomes "/tmp/dev/sys/x".
std::optional<std::string> resolveDevicePath(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath.front() != '/') return std::nullopt;
  // C file functions would stop at an embedded NUL and see a shorter path than the one checked
  // here.
  if (absolutePath.find('\0') != std::string::npos) return std::nullopt;
  // Compares whole components. In "/a/../b" the second one spans positions 3 to 4 and is refused,
  // while "/a..b" passes because its single component merely contains dots.
  for (std::size_t start = 1; start <= absolutePath.size();) {
    std::size_t slash = absolutePath.find('/', start);
    if (slash == std::string::npos) slash = absolutePath.size();
    if (absolutePath.compare(start, slash - start, "..") == 0) return std::nullopt;
    start = slash + 1;
  }
  std::string root = Settings::get().deviceRoot;
  // A root that is unset or relative gives no path, instead of one that depends on the working
  // directory.
  if (root.empty() || root.front() != '/') return std::nullopt;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The slash of a bare "/" root survives the trimming above, so joining would produce a doubled
  // slash.
  if (root == "/") return absolutePath;
  return root + absolutePath;
}

}  // namespace platform
