#pragma once
// The OS's error object: a domain, a code, a message and user info. Immutable once made;
// shared between threads as std::shared_ptr<const Error>.
#include <map>
#include <memory>
#include <string>

namespace platform {

class Error {
 public:
  using UserInfo = std::map<std::string, std::string>;

  Error(std::string domain, long code, std::string message, UserInfo userInfo = {});
  virtual ~Error() = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;

  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  const std::string& message() const { return message_; }
  const UserInfo& userInfo() const { return userInfo_; }

  // What a user would be shown: the message.
  virtual std::string localizedDescription() const;
  // What a developer is shown:
  //   Error Domain=<domain> Code=<code> "<message>" UserInfo={<k>=<v>, ...}
  virtual std::string debugDescription() const;

 private:
  std::string domain_;
  long code_;
  std::string message_;
  UserInfo userInfo_;
};

using ErrorPtr = std::shared_ptr<const Error>;

inline ErrorPtr makeError(std::string domain, long code, std::string message, Error::UserInfo info = {}) {
  return std::make_shared<const Error>(std::move(domain), code, std::move(message), std::move(info));
}

// Domains used by the platform layer.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kZipErrorDomain = "ZipErrorDomain";

// Codes of the URL-error domain (the OS's values).
namespace urlerror {
inline constexpr long kUnknown = -1;
inline constexpr long kCancelled = -999;
inline constexpr long kBadURL = -1000;
inline constexpr long kTimedOut = -1001;
inline constexpr long kUnsupportedURL = -1002;
inline constexpr long kCannotFindHost = -1003;
inline constexpr long kCannotConnectToHost = -1004;
inline constexpr long kNetworkConnectionLost = -1005;
inline constexpr long kNotConnectedToInternet = -1009;
inline constexpr long kBadServerResponse = -1011;
inline constexpr long kHTTPTooManyRedirects = -1007;
inline constexpr long kDataLengthExceedsMaximum = -1103;
inline constexpr long kSecureConnectionFailed = -1200;
inline constexpr long kServerCertificateUntrusted = -1202;
inline constexpr long kCannotWriteToFile = -3003;
inline constexpr long kFileDoesNotExist = -1100;
inline constexpr long kNoPermissionsToReadFile = -1102;
}  // namespace urlerror

// Codes of the Cocoa domain used here.
namespace cocoaerror {
inline constexpr long kFileNoSuchFile = 4;
inline constexpr long kFileWriteUnknown = 512;
inline constexpr long kFileWriteNoPermission = 513;
inline constexpr long kFileWriteOutOfSpace = 640;
inline constexpr long kFileReadUnknown = 256;
inline constexpr long kFileReadNoSuchFile = 260;
inline constexpr long kFileReadInapplicableStringEncoding = 261;
inline constexpr long kPropertyListRead = 3840;   // JSON parse errors
inline constexpr long kPropertyListWrite = 3851;  // JSON serialisation errors
}  // namespace cocoaerror

}  // namespace platform
