/*
 * Stores an error's domain, code, message and user info, and renders them either as the bare
 * message or as one line for logs.
 */
#include "platform/foundation/Error.h"

namespace platform {

Error::Error(std::string domain, long code, std::string message, UserInfo userInfo)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)), userInfo_(std::move(userInfo)) {}

std::string Error::localizedDescription() const { return message_; }

// Gives, for example: Error Domain=D Code=4 "text" UserInfo={a=1, b=2}.
std::string Error::debugDescription() const {
  std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + message_ + "\" UserInfo={";
  bool first = true;
  for (const auto& [key, value] : userInfo_) {
    if (!first) out += ", ";
    first = false;
    out += key + "=" + value;
  }
  out += "}";
  return out;
}

}  // namespace platform
