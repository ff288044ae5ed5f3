/*
 * Builds the kit's error objects through one factory per kind. The constructor turns the kind and
 * an optional message into the domain, code and description of platform::Error, and keeps kind and
 * message beside them. Code holding a plain platform::Error gets back to the kit's type with
 * asVelantrixError.
 */
#include "velantrix/VelantrixError.h"

#include <utility>

namespace velantrix {

namespace {

// The two kinds whose caller may replace the fixed text; for the others the constructor drops a
// message.
bool carriesMessage(VelantrixError::Kind kind) {
  return kind == VelantrixError::Kind::InternalError || kind == VelantrixError::Kind::NoPrecachedDataToShow;
}

// A message that is present but empty still wins over the fixed text, since only its presence is
// tested.
std::string describe(VelantrixError::Kind kind, const std::optional<std::string>& message) {
  std::string text = message ? *message : std::string(VelantrixError::fixedText(kind));
  text += " Domain: ";
  text += VelantrixError::errorDomain;
  text += " Code: ";
  text += std::to_string(static_cast<long>(kind));
  return text;
}

}  // namespace

const char* VelantrixError::fixedText(Kind kind) {
  switch (kind) {
    case Kind::NotConfigured:
      return "Velantrix framework is not configured.";
    case Kind::InternalError:
      return "Unexpected internal error.";
    case Kind::NoInternetConnection:
      return "No internet conection. Connection is required to show ads.";
    case Kind::NoPrecachedDataToShow:
      return "Precache ads for placement before trying to show ads.";
    case Kind::FunctionInProgress:
      return "This function is in progress at the moment. Please wait for completion and try again.";
  }
  return "Unexpected internal error.";
}

// The base is initialised before the members, so describe() must work on a copy of the message;
// the move into customMessage_ comes last.
VelantrixError::VelantrixError(Kind kind, std::optional<std::string> message)
    : platform::Error(errorDomain, static_cast<long>(kind),
                      describe(kind, carriesMessage(kind) ? message : std::nullopt)),
      kind_(kind),
      customMessage_(carriesMessage(kind) ? std::move(message) : std::nullopt) {}

std::shared_ptr<const VelantrixError> VelantrixError::notConfigured() {
  return std::make_shared<const VelantrixError>(Kind::NotConfigured);
}

std::shared_ptr<const VelantrixError> VelantrixError::internalError(std::optional<std::string> message) {
  return std::make_shared<const VelantrixError>(Kind::InternalError, std::move(message));
}

std::shared_ptr<const VelantrixError> VelantrixError::noInternetConnection() {
  return std::make_shared<const VelantrixError>(Kind::NoInternetConnection);
}

std::shared_ptr<const VelantrixError> VelantrixError::noPrecachedDataToShow(std::optional<std::string> message) {
  return std::make_shared<const VelantrixError>(Kind::NoPrecachedDataToShow, std::move(message));
}

std::shared_ptr<const VelantrixError> VelantrixError::functionInProgress() {
  return std::make_shared<const VelantrixError>(Kind::FunctionInProgress);
}

// Null for an error of another type and for a null pointer; the result borrows the caller's object
// and must not outlive it.
const VelantrixError* asVelantrixError(const platform::Error* error) {
  return dynamic_cast<const VelantrixError*>(error);
}

}  // namespace velantrix
