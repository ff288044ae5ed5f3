#include "Middleware/UserDefaultsClient.h"

#include <utility>

#include "Extensions/UserDefaults+Velantrix.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UserDefaults.h"

namespace velantrix {

UserDefaultsClient::UserDefaultsClient() : UserDefaultsClient(platform::UserDefaults::standard()) {}

UserDefaultsClient::UserDefaultsClient(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(defaults ? std::move(defaults) : platform::UserDefaults::standard()) {}

void UserDefaultsClient::updateAppVersion() {
  const std::optional<std::string> version = hostAppVersion();
  if (!version) return;
  if (defaults_->string(appVersionDefaultsKey) == version) return;
  saveAppVersion(*defaults_);
  (void)defaults_->setDate(appLastUpdateDateDefaultsKey, platform::Clock::wallNow());
}

std::string UserDefaultsClient::updateUserID(const std::optional<std::string>& newUserID) {
  std::string userID;
  if (newUserID) {
    userID = *newUserID;  // an empty text is a given id too
  } else if (auto stored = defaults_->string(userIDDefaultsKey)) {
    userID = std::move(*stored);
  } else {
    userID = platform::makeUUIDString();
  }
  // Written on every call; a failed write keeps the id in memory for this run.
  (void)defaults_->setString(userIDDefaultsKey, userID);
  return userID;
}

}  // namespace velantrix
