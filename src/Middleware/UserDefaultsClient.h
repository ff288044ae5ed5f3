#pragma once
// Keeps the kit's persisted settings up to date: the host app's version with its last-update
// date, and the user id. The install date is written by configure (see getAppInstallDate).
// Threads: any; it holds no state of its own besides the store, which is thread-safe.
#include <memory>
#include <optional>
#include <string>

namespace platform {
class UserDefaults;
}

namespace velantrix {

class UserDefaultsClient {
 public:
  // Over the platform's standard user defaults.
  UserDefaultsClient();
  // Over the given store (tests; a store over the same file survives a "relaunch").
  explicit UserDefaultsClient(std::shared_ptr<platform::UserDefaults> defaults);
  virtual ~UserDefaultsClient() = default;
  UserDefaultsClient(const UserDefaultsClient&) = delete;
  UserDefaultsClient& operator=(const UserDefaultsClient&) = delete;

  // The store; never null, never replaced.
  platform::UserDefaults& defaults() const { return *defaults_; }

  // When the host app has a version and it differs from the stored one (or none is stored):
  // stores it and sets "com.velantrix.appLastUpdateDate" to now. Otherwise writes nothing.
  virtual void updateAppVersion();

  // The user id to use from now on: the given one (an empty text counts), else the stored one,
  // else a new upper-case UUID text. Stored on every call; returned.
  std::string updateUserID(const std::optional<std::string>& newUserID);

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
};

}  // namespace velantrix
