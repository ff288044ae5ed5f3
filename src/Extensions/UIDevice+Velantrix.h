#pragma once
// Device facts the kit's device description adds to the platform's device object. Computed
// anew on every call, on the caller's thread; none is stored.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class Device;
}

namespace velantrix {

// "CHARGING", "FULL", "NOT_CHARGING" (unplugged) or "UNKNOWN".
std::string batteryStateString(const platform::Device& device);

// The hardware model identifier: $SIMULATOR_MODEL_IDENTIFIER unchanged when it is set, else the
// device's machine name (uname) trimmed of control characters at both ends. A byte that is not
// ASCII becomes "?", so the text is always valid UTF-8.
std::string hardware(const platform::Device& device);

// True at the first of "/Applications/Cydia.app", "/Library/MobileSubstrate/MobileSubstrate.dylib",
// "/bin/bash", "/usr/sbin/sshd", "/etc/apt" that exists; when none does, whether an empty file
// could be created at "/private/jailbreak.txt" (a created file is left in place). Every path is
// resolved under the device root of the settings, never outside it.
bool isJailbroken(const platform::Device& device);

// Free bytes of the file system that holds the user's Documents folder; absent when that folder
// cannot be asked (it does not exist, for one). Values beyond the signed 64-bit range are capped.
std::optional<std::int64_t> remainingFreeSpace(const platform::Device& device);

}  // namespace velantrix
