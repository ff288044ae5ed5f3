/*
 * Keeps typed key-value settings in memory and mirrors them to one JSON file. The constructor
 * loads the file once; afterwards reads are answered from the map, and a successful set or an
 * effective remove rewrites the whole file through FileManager's atomic write. Each value is
 * stored with a type tag, which decode and encode must agree on. mutex_ guards the map and is held
 * during the write, so file writes from one instance follow the order of its changes. A separate
 * mutex guards the shared standard instance.
 */
#include "platform/foundation/UserDefaults.h"

#include <cmath>
#include <limits>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"

namespace platform {

namespace {

// On disk: { "<key>": { "type": "<string|integer|double|bool|date>", "value": <value> }, ... }
// The type tag keeps a date apart from a double and an integer apart from a whole double.
constexpr const char* kType = "type";
constexpr const char* kValue = "value";

std::mutex& standardMutex() {
  static std::mutex m;
  return m;
}
// Hands out a reference to the shared pointer itself, so standardMutex() must be held for as long
// as that reference is used.
std::shared_ptr<UserDefaults>& standardStorage() {
  static std::shared_ptr<UserDefaults> instance;
  return instance;
}

// Tag and JSON type must both match, otherwise the entry is refused without affecting the others.
std::optional<UserDefaults::Value> decode(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto type = entry.find(kType);
  const auto value = entry.find(kValue);
  if (type == entry.end() || value == entry.end() || !type->is_string()) return std::nullopt;
  const auto& name = type->get_ref<const std::string&>();
  if (name == "string" && value->is_string()) return value->get<std::string>();
  if (name == "bool" && value->is_boolean()) return value->get<bool>();
  if (name == "integer") {
    // Tested first because nlohmann's is_number_integer() is also true for unsigned values.
    // 9223372036854775808, one above the signed maximum, is refused here instead of wrapping to a
    // negative number.
    if (value->is_number_unsigned()) {
      const auto u = value->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
  }
  // Any JSON number will do, since the parser turns a whole "5.0" into the integer 5. The tag is
  // what brings it back as the double 5.0.
  if ((name == "double" || name == "date") && value->is_number()) {
    const double d = value->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    if (name == "date") return UserDefaults::Date{d};
    return d;
  }
  return std::nullopt;
}

// nlohmann reads a braced list of pairs that each start with a string as an object, so each
// overload yields the two-member entry that decode expects.
Json encode(const UserDefaults::Value& value) {
  struct Visitor {
    Json operator()(const std::string& s) const { return {{kType, "string"}, {kValue, s}}; }
    Json operator()(std::int64_t i) const { return {{kType, "integer"}, {kValue, i}}; }
    Json operator()(double d) const { return {{kType, "double"}, {kValue, d}}; }
    Json operator()(bool b) const { return {{kType, "bool"}, {kValue, b}}; }
    Json operator()(const UserDefaults::Date& d) const { return {{kType, "date"}, {kValue, d.secondsSince1970}}; }
  };
  return std::visit(Visitor{}, value);
}

ErrorPtr refused(const std::string& why) {
  return makeError(kCocoaErrorDomain, cocoaerror::kPropertyListWrite,
                   "The value couldn\u2019t be stored in the user defaults: " + why + ".");
}

}  // namespace

std::string UserDefaults::standardFilePath() {
  const std::string folder = FileManager::defaultManager().applicationConfigDirectory();
  return folder.empty() ? std::string() : folder + "/UserDefaults.json";
}

// The first call reads the file while holding the lock, so threads arriving together share one
// instance.
std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::lock_guard lock(standardMutex());
  auto& instance = standardStorage();
  if (!instance) instance = std::make_shared<UserDefaults>(standardFilePath());
  return instance;
}

// Drops only the shared reference. Callers still holding the old instance keep using it, and the
// next standard() loads a new one from the file.
void UserDefaults::resetStandard() {
  std::lock_guard lock(standardMutex());
  standardStorage().reset();
}

UserDefaults::UserDefaults(std::string filePath) : filePath_(std::move(filePath)) { load(); }

void UserDefaults::load() {
  // Anything unreadable reads as empty: a missing, corrupt or foreign file is not fatal.
  const auto data = FileManager::defaultManager().contents(filePath_);
  if (!data) return;
  const auto parsed = JSONSerialization::parse(*data);
  if (!parsed.value || !parsed.value->is_object()) return;
  // Taken after reading and parsing, so the lock covers only the filling of the map.
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : parsed.value->items()) {
    // A refused entry is skipped and the rest still load. As persistLocked writes only what is in
    // values_, the skipped entry disappears from the file at the next write.
    if (auto value = decode(entry)) values_.emplace(key, std::move(*value));
  }
}

// The caller must hold mutex_; locking it again here would deadlock on a plain mutex. The full map
// is written each time, so the cost grows with the number of settings, not with the size of the
// change.
ErrorPtr UserDefaults::persistLocked() const {
  if (filePath_.empty()) return nullptr;  // in memory only
  Json root = Json::object();
  for (const auto& [key, value] : values_) root[key] = encode(value);
  const auto written = JSONSerialization::write(root);
  if (!written.text) return written.error;
  auto& fm = FileManager::defaultManager();
  const auto slash = filePath_.find_last_of('/');
  // A bare file name has no folder to create, and for "/x" the folder is the root, which already
  // exists.
  if (slash != std::string::npos && slash > 0) {
    if (auto error = fm.createDirectory(filePath_.substr(0, slash))) return error;
  }
  return fm.writeAtomically(filePath_, Data(written.text->begin(), written.text->end()));
}

// Returns a copy made under the lock, so a later set or remove cannot change what the caller
// holds.
std::optional<UserDefaults::Value> UserDefaults::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool UserDefaults::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return values_.count(key) != 0;
}

namespace {
// Matches the stored alternative exactly, with no conversion between numbers: after
// setInteger("n", 5), integer("n") gives 5 but doubleValue("n") gives nullopt.
template <typename T>
std::optional<T> as(const std::optional<UserDefaults::Value>& value) {
  if (!value) return std::nullopt;
  if (const T* typed = std::get_if<T>(&*value)) return *typed;
  return std::nullopt;
}
}  // namespace

std::optional<std::string> UserDefaults::string(const std::string& key) const { return as<std::string>(value(key)); }
std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const { return as<std::int64_t>(value(key)); }
std::optional<double> UserDefaults::doubleValue(const std::string& key) const { return as<double>(value(key)); }
std::optional<bool> UserDefaults::boolean(const std::string& key) const { return as<bool>(value(key)); }
std::optional<double> UserDefaults::date(const std::string& key) const {
  if (auto d = as<Date>(value(key))) return d->secondsSince1970;
  return std::nullopt;
}

ErrorPtr UserDefaults::set(const std::string& key, Value value) {
  // Refused up front, so that one bad value cannot make every later write fail.
  if (!isValidUTF8(key)) return refused("the key is not UTF-8 text");
  if (const auto* s = std::get_if<std::string>(&value); s && !isValidUTF8(*s)) return refused("the text is not UTF-8");
  if (const auto* d = std::get_if<double>(&value); d && !std::isfinite(*d)) return refused("the number is not finite");
  if (const auto* d = std::get_if<Date>(&value); d && !std::isfinite(d->secondsSince1970))
    return refused("the date is not finite");
  std::lock_guard lock(mutex_);
  // Memory changes before the file does. If persistLocked fails, readers already see the new
  // value, and the next successful write carries it to disk.
  values_.insert_or_assign(key, std::move(value));
  return persistLocked();
}

ErrorPtr UserDefaults::setString(const std::string& key, std::string value) { return set(key, std::move(value)); }
ErrorPtr UserDefaults::setInteger(const std::string& key, std::int64_t value) { return set(key, value); }
ErrorPtr UserDefaults::setDouble(const std::string& key, double value) { return set(key, value); }
ErrorPtr UserDefaults::setBool(const std::string& key, bool value) { return set(key, value); }
ErrorPtr UserDefaults::setDate(const std::string& key, double secondsSince1970) {
  return set(key, Date{secondsSince1970});
}

ErrorPtr UserDefaults::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Removing an absent key succeeds without touching the file.
  if (values_.erase(key) == 0) return nullptr;
  return persistLocked();
}

}  // namespace platform
