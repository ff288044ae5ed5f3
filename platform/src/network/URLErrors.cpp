/*
 * Turns a libcurl result into an error of the URL domain in three steps. fromCurl() runs them all:
 * codeForCurl() picks the code, then make() takes the sentence for it from messageFor() and fills
 * the user info. Failures the session finds itself, such as a cancelled task or an unwritable body
 * file, enter at make() with a code already chosen.
 */
#include "network/URLErrors.h"

namespace platform::urlerrors {

long codeForCurl(CURLcode result) {
  using namespace urlerror;
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return kTimedOut;
    case CURLE_COULDNT_CONNECT:
      return kCannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kCannotFindHost;
    // The session replaces this code with kBadServerResponse when the effective URL is still
    // https.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kUnsupportedURL;
    case CURLE_URL_MALFORMAT:
      return kBadURL;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:  // the server reset the answer's stream: its HTTP/2 form of a cut
      return kNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_RANGE_ERROR:
      return kBadServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
      return kHTTPTooManyRedirects;
    // Comes from an announced length above the cap; a body that outgrows it while arriving is
    // caught in the session's write callbacks instead.
    case CURLE_FILESIZE_EXCEEDED:
      return kDataLengthExceedsMaximum;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ISSUER_ERROR:
      return kServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return kSecureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK:
      return kCancelled;
    // CURLE_OK lands here too, so pass failures only. So does CURLE_WRITE_ERROR, which is why the
    // session checks its own flags before it asks for a code.
    default:
      return kUnknown;
  }
}

std::string messageFor(long code) {
  using namespace urlerror;
  switch (code) {
    case kCancelled:
      return "cancelled";
    case kBadURL:
      return "bad URL";
    case kTimedOut:
      return "The request timed out.";
    case kUnsupportedURL:
      return "unsupported URL";
    case kCannotFindHost:
      return "A server with the specified hostname could not be found.";
    case kCannotConnectToHost:
      return "Could not connect to the server.";
    case kNetworkConnectionLost:
      return "The network connection was lost.";
    case kNotConnectedToInternet:
      return "The Internet connection appears to be offline.";
    case kBadServerResponse:
      return "The server returned a bad response.";
    case kHTTPTooManyRedirects:
      return "too many HTTP redirects";
    case kDataLengthExceedsMaximum:
      return "resource exceeds maximum size";
    case kSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case kServerCertificateUntrusted:
      return "The certificate for this server is invalid.";
    // kCannotWriteToFile and kUnknown end here, so their cause shows only in the debug text.
    default:
      return "The operation couldn't be completed.";
  }
}

ErrorPtr make(long code, const std::string& url, const std::string& debugText) {
  Error::UserInfo info;
  std::string message = messageFor(code);
  info["NSLocalizedDescription"] = message;
  if (!url.empty()) info["NSErrorFailingURLStringKey"] = url;
  if (!debugText.empty()) info["NSDebugDescription"] = debugText;
  return makeError(kURLErrorDomain, code, std::move(message), std::move(info));
}

ErrorPtr fromCurl(CURLcode result, const char* errorBuffer, const std::string& url) {
  // The buffer is null when setting an option failed, and empty when curl wrote no detail.
  std::string text = (errorBuffer && *errorBuffer) ? errorBuffer : curl_easy_strerror(result);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The prefix keeps this text from being empty, so make() stores "NSDebugDescription", which the
  // session reads back with at(). A time-out without detail gives "curl: (28) Timeout was
  // reached".
  return make(codeForCurl(result), url, "curl: (" + std::to_string(static_cast<int>(result)) + ") " + text);
}

}  // namespace platform::urlerrors
