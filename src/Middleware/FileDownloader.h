#pragma once
// The work on one file of a precaching batch (CacheClient::precacheFiles): the source URL, the
// local path (the URL-to-file rule), the download and the save.
// FileDownloader holds no state of its own and is safe from any thread; callers make a new one
// for each batch.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

namespace platform {
class URLSession;
}

namespace velantrix {

class FileDownloaderProtocol {
 public:
  using ErrorPtr = std::shared_ptr<const platform::Error>;
  // (a received file beside the destination, null) for a 2xx answer; (none, the error) for a
  // failed transfer or another status; (none, null) when the destination's folder or the
  // received file could not be made or written there (a full or read-only disk): nothing is
  // downloaded then, and nothing is reported.
  using DownloadCompletion = std::function<void(std::optional<std::string> receivedFile, ErrorPtr error)>;

  virtual ~FileDownloaderProtocol() = default;

  // Starts the download of sourceURL and returns at once. The body is received into a temporary
  // file in destinationURL's folder, which is created when missing; that folder must lie inside
  // basePath and be reached through no symbolic link. The completion runs once, on the URL
  // session's callback queue (or at once, on the caller's thread, when no folder could be made).
  virtual void downloadFile(const platform::URL& sourceURL, const platform::URL& destinationURL,
                            const std::string& basePath, DownloadCompletion completion) = 0;
  // Moves a received file to destinationURL, replacing what is there (a link is replaced, never
  // followed). Either the whole new file is there afterwards or the old state stays. False when
  // it cannot be moved (then the received file is removed).
  virtual bool saveFile(const std::string& receivedFile, const platform::URL& destinationURL) = 0;
  // The URL-to-file rule: a file URL below basePath, or none.
  virtual std::optional<platform::URL> destinationURL(const std::string& sourcePath, const std::string& basePath,
                                                      const std::string& pathToRemove) = 0;
  // The whole text percent-encoded with the URL-query allowed set, parsed; none when either fails.
  virtual std::optional<platform::URL> sourceURL(const std::string& sourcePath) = 0;
};

class FileDownloader : public FileDownloaderProtocol {
 public:
  // Over the process's shared URL session, or the given one (tests).
  FileDownloader();
  explicit FileDownloader(std::shared_ptr<platform::URLSession> session);

  // GET, 30-second idle time-out, no header, the body capped at the creative cap. The HTTP status
  // must be 2xx: another one fails with the same error as the server client's creative download.
  // On a failure, "Can't download file from: " + the URL + " " + the error's text goes to the
  // error reporter after the completion has returned.
  void downloadFile(const platform::URL& sourceURL, const platform::URL& destinationURL,
                    const std::string& basePath, DownloadCompletion completion) override;
  bool saveFile(const std::string& receivedFile, const platform::URL& destinationURL) override;
  // The source URL's path, percent-decoded once (scheme, host and query drop out), without the
  // first occurrence of pathToRemove that covers whole path segments (never cut inside one; a
  // trailing "/" of pathToRemove is ignored), appended to basePath. None when the source gives no URL, or when the path holds a NUL or
  // another control byte, or a "." or ".." segment: such a path could leave the folder.
  std::optional<platform::URL> destinationURL(const std::string& sourcePath, const std::string& basePath,
                                              const std::string& pathToRemove) override;
  std::optional<platform::URL> sourceURL(const std::string& sourcePath) override;

 private:
  std::shared_ptr<platform::URLSession> session_;  // null: the shared one, looked up per call
};

}  // namespace velantrix
