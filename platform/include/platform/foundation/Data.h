#pragma once
// Byte buffers as the OS's data object: owned, contiguous, possibly empty.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Data = std::vector<std::uint8_t>;

inline Data dataFromString(std::string_view text) { return Data(text.begin(), text.end()); }
inline std::string stringFromData(const Data& data) { return std::string(data.begin(), data.end()); }

}  // namespace platform
