#include "Middleware/FileDownloader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "Extensions/ErrorExtensions.h"
#include "Middleware/HTTPClient.h"
#include "platform/foundation/Settings.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "velantrix/StringExtensions.h"
#include "velantrix/Velantrix.h"
#include "velantrix/FileManagerExtensions.h"

namespace velantrix {

namespace {

bool isControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// A path whose segments cannot climb out of the folder it is appended to.
bool isConfinedPath(std::string_view path) {
  for (char c : path) {
    if (isControlByte(c)) return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// Removes the first occurrence of part that covers whole segments of path: it starts at a "/"
// and ends at a "/" or at the end, so "/b/1" leaves "/cdn/b/10/x" as it is. A trailing "/" of
// part is dropped, and a missing leading one is assumed.
std::string withoutFirstSegmentsOf(const std::string& path, std::string part) {
  while (!part.empty() && part.back() == '/') part.pop_back();
  if (part.empty()) return path;
  if (part.front() != '/') part.insert(part.begin(), '/');
  for (std::size_t at = path.find(part); at != std::string::npos; at = path.find(part, at + 1)) {
    const std::size_t end = at + part.size();
    if (end == path.size() || path[end] == '/') return path.substr(0, at) + path.substr(end);
  }
  return path;
}

bool isRealDirectory(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates folder (below basePath, which is created too) one level at a time, and answers whether
// every level is a real folder: a symbolic link on the way could lead out of the cache.
// A level is looked at before it is made: in a batch most levels exist already, and a look
// needs no lock on the folder above, where mkdir takes one even when the level exists.
bool prepareFolder(const std::string& basePath, const std::string& folder) {
  if (folder != basePath && !(folder.starts_with(basePath) && folder[basePath.size()] == '/')) return false;
  if (!isRealDirectory(basePath)) {
    createDirectoryIfNeeded(basePath);
    if (!isRealDirectory(basePath)) return false;
  }
  std::string path = basePath;
  const std::string_view rest = std::string_view(folder).substr(basePath.size());  // "" or "/a/b"
  std::size_t slash = 0;
  while (slash < rest.size()) {
    std::size_t next = rest.find('/', slash + 1);
    if (next == std::string_view::npos) next = rest.size();
    const std::string_view segment = rest.substr(slash + 1, next - slash - 1);
    if (!segment.empty()) {
      path += '/';
      path += segment;
      if (!isRealDirectory(path)) {
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (!isRealDirectory(path)) return false;
      }
    }
    slash = next;
  }
  return true;
}

std::string parentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

FileDownloader::FileDownloader() = default;

FileDownloader::FileDownloader(std::shared_ptr<platform::URLSession> session) : session_(std::move(session)) {}

std::optional<platform::URL> FileDownloader::sourceURL(const std::string& sourcePath) {
  const auto encoded = urlEncodedString(sourcePath);
  if (!encoded) return std::nullopt;
  return platform::URL::parse(*encoded);
}

std::optional<platform::URL> FileDownloader::destinationURL(const std::string& sourcePath, const std::string& basePath,
                                                            const std::string& pathToRemove) {
  const auto source = sourceURL(sourcePath);
  if (!source || basePath.empty()) return std::nullopt;
  const std::string path = withoutFirstSegmentsOf(source->path(), pathToRemove);
  if (!isConfinedPath(path)) return std::nullopt;
  // The path brings its own leading "/"; one without it (a relative reference) gets one, so it
  // never extends the folder's own name.
  const std::string joined = path.empty() || path.front() == '/' ? basePath + path : basePath + "/" + path;
  return platform::URL::fileURL(joined);
}

void FileDownloader::downloadFile(const platform::URL& sourceURL, const platform::URL& destinationURL,
                                  const std::string& basePath, DownloadCompletion completion) {
  const std::string folder = parentFolder(destinationURL.path());
  if (destinationURL.path() == basePath || !prepareFolder(basePath, folder)) {
    // As a file that cannot be created: not downloaded, no error.
    completion(std::nullopt, nullptr);
    return;
  }

  platform::URLRequest request(sourceURL);
  request.method = "GET";
  request.timeoutSeconds = 30.0;
  request.maxBodyBytes = platform::Settings::get().creativeBodyCapBytes;

  const std::string sourceText = sourceURL.absoluteString();
  auto session = session_ ? session_ : platform::URLSession::shared();
  auto task = session->downloadTask(
      std::move(request), folder,
      [sourceText, completion = std::move(completion)](std::optional<std::string> location,
                                                       std::optional<platform::HTTPURLResponse> response,
                                                       ErrorPtr error) {
        if (error && error->domain() == platform::kURLErrorDomain &&
            error->code() == platform::urlerror::kCannotWriteToFile) {
          // The body could not be put on disk (a full or read-only disk): as a file that cannot
          // be created, not downloaded, with no error and no report.
          completion(std::nullopt, nullptr);
          return;
        }
        if (!error && (!location || !response)) error = HTTPClient::badStatusError(sourceText, 0);
        if (!error && (response->statusCode < 200 || response->statusCode > 299)) {
          // An error page is not the file.
          error = HTTPClient::badStatusError(response->url, response->statusCode);
        }
        if (error) {
          if (location) std::remove(location->c_str());
          completion(std::nullopt, error);
          Velantrix::logError("Can't download file from: " + sourceText + " " + errorMessage(*error));
          return;
        }
        completion(std::move(location), nullptr);
      });
  task->resume();
}

bool FileDownloader::saveFile(const std::string& receivedFile, const platform::URL& destinationURL) {
  const std::string destination = destinationURL.path();
  if (!destination.empty() && std::rename(receivedFile.c_str(), destination.c_str()) == 0) return true;
  std::remove(receivedFile.c_str());
  return false;
}

}  // namespace velantrix
