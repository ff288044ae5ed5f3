#pragma once
// The text of an error as the kit sends it to its error reporter. Stateless; any thread.
#include <string>

#include "platform/foundation/Error.h"

namespace velantrix {

// The kit's own error (VelantrixError): its description ("<message> Domain: com.velantrix
// Code: N"). Any other platform error: its debug description (domain, code, message, user info).
// The branch is taken on the run-time type, never on the domain or the code.
std::string errorMessage(const platform::Error& error);

}  // namespace velantrix
