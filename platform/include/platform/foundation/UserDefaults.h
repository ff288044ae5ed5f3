#pragma once
// The OS's user defaults: typed values kept in a JSON file and written through atomically on
// every change. Thread-safe: any thread may read and write; each change is in the file when
// the setter returns. A corrupt or unreadable file reads as empty and is replaced by the next
// write; nothing here is ever fatal and nothing throws. A store without a file (an empty path)
// keeps its values in memory only: it reads nothing and writes nothing.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/foundation/Error.h"

namespace platform {

class UserDefaults {
 public:
  // A stored value keeps its type: a date reads back as a date, never as a double.
  struct Date {
    double secondsSince1970 = 0;
    bool operator==(const Date&) const = default;
  };
  using Value = std::variant<std::string, std::int64_t, double, bool, Date>;

  // The shared store of the host app, at standardFilePath() as it was when first asked for.
  static std::shared_ptr<UserDefaults> standard();
  // FileManager::applicationConfigDirectory() + "/UserDefaults.json", or empty when the bundle
  // identifier names no single folder: the standard store then lives in memory for the process.
  static std::string standardFilePath();
  // Tests: the next standard() reads its file anew (holders of the old one keep a working,
  // detached store).
  static void resetStandard();

  // A store over an explicit file (tests, or a second launch on the same file). Reads it now.
  explicit UserDefaults(std::string filePath);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::string& filePath() const { return filePath_; }

  // Each reader gives the value when the key holds one of its type; a value of another type
  // reads as absent (an integer is not a double, a double is not a date).
  std::optional<std::string> string(const std::string& key) const;
  std::optional<std::int64_t> integer(const std::string& key) const;
  std::optional<double> doubleValue(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<double> date(const std::string& key) const;  // seconds since 1970
  std::optional<Value> value(const std::string& key) const;
  bool contains(const std::string& key) const;

  // Each change is kept in memory and written to the file at once. The result is the write's
  // error (null on success, and for a store without a file); the value is kept in memory even
  // when the write failed.
  ErrorPtr setString(const std::string& key, std::string value);
  ErrorPtr setInteger(const std::string& key, std::int64_t value);
  ErrorPtr setDouble(const std::string& key, double value);  // a non-finite double is refused
  ErrorPtr setBool(const std::string& key, bool value);
  ErrorPtr setDate(const std::string& key, double secondsSince1970);
  ErrorPtr set(const std::string& key, Value value);
  ErrorPtr remove(const std::string& key);

 private:
  void load();
  ErrorPtr persistLocked() const;

  const std::string filePath_;
  mutable std::mutex mutex_;
  std::map<std::string, Value> values_;
};

}  // namespace platform
