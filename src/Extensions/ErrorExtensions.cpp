/*
 * Picks an error's text by first asking whether it is the kit's own type.
 */
#include "Extensions/ErrorExtensions.h"

#include "velantrix/VelantrixError.h"

namespace velantrix {

std::string errorMessage(const platform::Error& error) {
  if (const auto* own = asVelantrixError(&error)) return own->errorDescription();
  return error.debugDescription();
}

}  // namespace velantrix
