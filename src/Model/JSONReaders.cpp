#include "Model/JSONReaders.h"

#include <cmath>

namespace velantrix::jsonread {

std::optional<std::string> asString(const Json& value) {
  if (const auto* text = value.get_ptr<const Json::string_t*>()) return *text;
  return std::nullopt;
}

std::optional<std::int64_t> asInt64(const Json& value) {
  if (const auto* b = value.get_ptr<const Json::boolean_t*>()) return *b ? 1 : 0;
  // Unsigned first: the library answers a signed pointer for an unsigned value too.
  if (const auto* u = value.get_ptr<const Json::number_unsigned_t*>()) {
    if (*u > static_cast<Json::number_unsigned_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*u);
  }
  if (const auto* i = value.get_ptr<const Json::number_integer_t*>()) return static_cast<std::int64_t>(*i);
  // The parser makes every number whose text is a whole 64-bit value an integer ("5.0" too),
  // except a negative zero ("-0.0"), which it keeps a float for its sign: its value is still the
  // whole number 0 (as is that of "-1e-400", which no double tells apart from it). Any other float
  // is a fraction, out of range, or a double built in code: the double alone cannot tell 5 from
  // "5.0000000000000001" or -2^63 from "-9223372036854775809".
  if (const auto* d = value.get_ptr<const Json::number_float_t*>(); d && *d == 0.0 && std::signbit(*d)) return 0;
  return std::nullopt;
}

std::optional<double> asDouble(const Json& value) {
  if (const auto* b = value.get_ptr<const Json::boolean_t*>()) return *b ? 1.0 : 0.0;
  if (const auto* u = value.get_ptr<const Json::number_unsigned_t*>()) return static_cast<double>(*u);
  if (const auto* i = value.get_ptr<const Json::number_integer_t*>()) return static_cast<double>(*i);
  if (const auto* d = value.get_ptr<const Json::number_float_t*>()) {
    // A parsed JSON number is always finite; a NaN or infinity can only come from a value built
    // in code, and is no JSON number.
    if (!std::isfinite(*d)) return std::nullopt;
    return *d;
  }
  return std::nullopt;
}

std::optional<bool> asBool(const Json& value) {
  if (const auto* b = value.get_ptr<const Json::boolean_t*>()) return *b;
  return std::nullopt;
}

std::optional<std::vector<std::string>> asStringList(const Json& value) {
  const auto* array = value.get_ptr<const Json::array_t*>();
  if (!array) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    const auto* text = element.get_ptr<const Json::string_t*>();
    if (!text) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

std::optional<std::vector<std::vector<std::string>>> asStringListList(const Json& value) {
  const auto* array = value.get_ptr<const Json::array_t*>();
  if (!array) return std::nullopt;
  std::vector<std::vector<std::string>> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    auto inner = asStringList(element);
    if (!inner) return std::nullopt;
    out.push_back(std::move(*inner));
  }
  return out;
}

const Json* member(const Json& object, std::string_view key) {
  const auto* map = object.get_ptr<const Json::object_t*>();
  if (!map) return nullptr;
  auto it = map->find(std::string(key));
  return it == map->end() ? nullptr : &it->second;
}

const Json* objectMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

const Json* arrayMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_array() ? value : nullptr;
}

namespace {
template <typename T, typename Reader>
void readInto(const Json& object, std::string_view key, T& field, Reader reader) {
  if (const Json* value = member(object, key)) {
    if (auto taken = reader(*value)) field = std::move(*taken);
  }
}
}  // namespace

void readString(const Json& object, std::string_view key, std::string& field) {
  readInto(object, key, field, asString);
}
void readInt64(const Json& object, std::string_view key, std::int64_t& field) {
  readInto(object, key, field, asInt64);
}
void readDouble(const Json& object, std::string_view key, double& field) { readInto(object, key, field, asDouble); }
void readBool(const Json& object, std::string_view key, bool& field) { readInto(object, key, field, asBool); }
void readStringList(const Json& object, std::string_view key, std::vector<std::string>& field) {
  readInto(object, key, field, asStringList);
}
void readStringListList(const Json& object, std::string_view key, std::vector<std::vector<std::string>>& field) {
  readInto(object, key, field, asStringListList);
}

}  // namespace velantrix::jsonread
