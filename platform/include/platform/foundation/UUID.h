#pragma once
#include <string>

namespace platform {
// A new random UUID as text: 36 characters, upper-case hex, groups 8-4-4-4-12.
std::string makeUUIDString();
}  // namespace platform
