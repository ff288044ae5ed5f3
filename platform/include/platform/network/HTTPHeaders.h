#pragma once
// HTTP header fields as an ordered list of (name, value) pairs. Values, not shared state.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// True when the two field names are equal ignoring ASCII letter case.
bool headerNameEquals(std::string_view a, std::string_view b);
// The value of the first field with that name (any letter case); absent when there is none.
std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name);

}  // namespace platform
