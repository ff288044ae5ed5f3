/*
 * Reads battery, model, jailbreak and disk facts from the platform, keeping nothing between calls.
 * The functions don't call one another, so their order is free. The jailbreak and free-space
 * checks ignore the device passed in and ask the default file manager instead.
 */
#include "Extensions/UIDevice+Velantrix.h"

#include <array>
#include <limits>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/uikit/Device.h"

namespace velantrix {

namespace {

constexpr std::array<const char*, 5> kJailbreakMarkers{
    "/Applications/Cydia.app", "/Library/MobileSubstrate/MobileSubstrate.dylib", "/bin/bash", "/usr/sbin/sshd",
    "/etc/apt"};
constexpr const char* kJailbreakProbeFile = "/private/jailbreak.txt";

// Takes an unsigned char so that bytes from 0x80 up don't turn negative and pass for control
// characters.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string batteryStateString(const platform::Device& device) {
  switch (device.batteryState()) {
    case platform::DeviceBatteryState::Charging:
      return "CHARGING";
    case platform::DeviceBatteryState::Full:
      return "FULL";
    case platform::DeviceBatteryState::Unplugged:
      return "NOT_CHARGING";
    // Shares the final return with any value outside the listed states.
    case platform::DeviceBatteryState::Unknown:
      break;
  }
  return "UNKNOWN";
}

std::string hardware(const platform::Device& device) {
  if (auto simulated = platform::ProcessInfo::environment("SIMULATOR_MODEL_IDENTIFIER")) return *simulated;

  const std::string machine = device.hardwareMachine();
  std::size_t begin = 0;
  std::size_t end = machine.size();
  while (begin < end && isControl(static_cast<unsigned char>(machine[begin]))) ++begin;
  while (end > begin && isControl(static_cast<unsigned char>(machine[end - 1]))) --end;
  std::string text = machine.substr(begin, end - begin);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return text;
}

bool isJailbroken(const platform::Device&) {
  auto& files = platform::FileManager::defaultManager();
  for (const char* marker : kJailbreakMarkers) {
    const auto path = platform::resolveDevicePath(marker);
    if (path && files.fileExists(*path)) return true;
  }
  // Reached only when no marker was found; an unresolved probe path gives false and creates
  // nothing.
  const auto probe = platform::resolveDevicePath(kJailbreakProbeFile);
  return probe && files.createFile(*probe);
}

std::optional<std::int64_t> remainingFreeSpace(const platform::Device&) {
  auto& files = platform::FileManager::defaultManager();
  const std::string documents = files.documentsDirectory();
  const auto free = files.freeSpace(documents);
  if (!free) return std::nullopt;
  // The cap comes before the cast, as 2^63 bytes or more would otherwise come out negative.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(*free > kMax ? kMax : *free);
}

}  // namespace velantrix
