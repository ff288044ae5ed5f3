#pragma once
// Strict readers for the server's JSON records. A value is taken only when it has the field's
// JSON form; nothing is converted (no number becomes text, no text becomes a number), except
// that where a number is taken a JSON true counts as 1 and false as 0. None of these throws.
// Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/JSON.h"

namespace velantrix::jsonread {

using platform::Json;

// --- One value -------------------------------------------------------------------------------

// A JSON string.
std::optional<std::string> asString(const Json& value);
// A JSON number whose text is a whole value inside the 64-bit signed range, judged on its digits
// (5, 5.0, 5e0 and 9223372036854775807.0 are taken; 2.5, 5.0000000000000001,
// -9223372036854775809 and 9223372036854775808 are refused), or a boolean (1 / 0). A float node
// is taken only when it is a negative zero (the parser keeps "-0.0" a float for its sign): it
// gives one otherwise only for a number that is not such a value.
std::optional<std::int64_t> asInt64(const Json& value);
// Any finite JSON number as a double, or a boolean (1 / 0).
std::optional<double> asDouble(const Json& value);
// A JSON boolean only.
std::optional<bool> asBool(const Json& value);
// A JSON array whose elements are all strings (an empty array is taken). One element of another
// form refuses the whole array.
std::optional<std::vector<std::string>> asStringList(const Json& value);
// A JSON array whose elements are all lists of strings by the rule above.
std::optional<std::vector<std::vector<std::string>>> asStringListList(const Json& value);

// --- Members of an object --------------------------------------------------------------------

// The value under the key (matched exactly), or null when `object` is not an object or lacks it.
const Json* member(const Json& object, std::string_view key);
// The member when it is an object / an array, else null.
const Json* objectMember(const Json& object, std::string_view key);
const Json* arrayMember(const Json& object, std::string_view key);

// Each sets `field` when the member exists and has the form, and leaves it untouched otherwise.
void readString(const Json& object, std::string_view key, std::string& field);
void readInt64(const Json& object, std::string_view key, std::int64_t& field);
void readDouble(const Json& object, std::string_view key, double& field);
void readBool(const Json& object, std::string_view key, bool& field);
void readStringList(const Json& object, std::string_view key, std::vector<std::string>& field);
void readStringListList(const Json& object, std::string_view key, std::vector<std::vector<std::string>>& field);

}  // namespace velantrix::jsonread
