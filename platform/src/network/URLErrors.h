#pragma once
// Turning transport failures into errors of the URL domain. Stateless.
#include <string>

#include <curl/curl.h>

#include "platform/foundation/Error.h"

namespace platform::urlerrors {

// The URL-domain code for a curl result (kUnknown for the ones without a better match).
long codeForCurl(CURLcode result);
// The OS's wording for a URL-domain code.
std::string messageFor(long code);
// An error of kURLErrorDomain. debugText goes to user info "NSDebugDescription" and must never
// hold a request header value; url goes to "NSErrorFailingURLStringKey" when not empty.
ErrorPtr make(long code, const std::string& url, const std::string& debugText);
// make() for a failed curl transfer: "curl: (<n>) <curl's error buffer or its generic text>".
ErrorPtr fromCurl(CURLcode result, const char* errorBuffer, const std::string& url);

}  // namespace platform::urlerrors
