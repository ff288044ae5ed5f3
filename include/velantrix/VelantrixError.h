#pragma once
// The kit's own error. Every failure the kit finds by itself is one of five cases; failures of the
// platform travel on as plain platform::Error objects. Both share the completions' error slot
// (std::shared_ptr<const platform::Error>); tell the kit's own apart with asVelantrixError().
// Immutable values: safe to share between threads.
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace velantrix {

class VelantrixError : public platform::Error {
 public:
  // The values are the error codes.
  enum class Kind {
    NotConfigured = 1,
    InternalError = 2,
    NoInternetConnection = 3,
    NoPrecachedDataToShow = 4,
    FunctionInProgress = 5,
  };

  static constexpr const char* errorDomain = "com.velantrix";

  // A message, when present (an empty one too), replaces the case's fixed text. Only
  // InternalError and NoPrecachedDataToShow carry one; it is ignored for the other cases.
  explicit VelantrixError(Kind kind, std::optional<std::string> message = std::nullopt);
  VelantrixError(const VelantrixError&) = default;
  VelantrixError& operator=(const VelantrixError&) = delete;
  ~VelantrixError() override = default;

  static std::shared_ptr<const VelantrixError> notConfigured();
  static std::shared_ptr<const VelantrixError> internalError(std::optional<std::string> message = std::nullopt);
  static std::shared_ptr<const VelantrixError> noInternetConnection();
  static std::shared_ptr<const VelantrixError> noPrecachedDataToShow(
      std::optional<std::string> message = std::nullopt);
  static std::shared_ptr<const VelantrixError> functionInProgress();

  Kind kind() const { return kind_; }
  long errorCode() const { return static_cast<long>(kind_); }
  // The case's payload: absent for the cases without one and when none was given.
  const std::optional<std::string>& customMessage() const { return customMessage_; }
  // The message (or fixed text) + " Domain: com.velantrix Code: " + the code. Also the
  // platform error's message and so its localizedDescription().
  std::string errorDescription() const { return message(); }

  // The case's fixed text.
  static const char* fixedText(Kind kind);

 private:
  Kind kind_;
  std::optional<std::string> customMessage_;
};

// The kit's own error behind a platform error, or null for a platform error (or null).
const VelantrixError* asVelantrixError(const platform::Error* error);
inline const VelantrixError* asVelantrixError(const std::shared_ptr<const platform::Error>& error) {
  return asVelantrixError(error.get());
}

}  // namespace velantrix
