// The URL session's download task for sessions that only provide data tasks.
#include <utility>

#include "network/BodyFile.h"
#include "network/URLErrors.h"
#include "platform/network/URLSession.h"

namespace platform {

// Wraps dataTask so that its in-memory body ends up in a file under the given directory, and the
// completion receives what file.release() returns. The closure owns directory, url and completion
// because it may run after this call has returned. url is copied before request is moved, since
// the error texts need it later. Each run of the closure calls completion once: a failure passes
// an error and no response, a success passes the response and a null error.
std::shared_ptr<URLSessionDataTask> URLSession::downloadTask(URLRequest request, std::string directory,
                                                             DownloadTaskCompletion completion) {
  if (!completion) completion = [](std::optional<std::string>, std::optional<HTTPURLResponse>, ErrorPtr) {};
  std::string url = request.url;
  return dataTask(std::move(request), [directory = std::move(directory), url = std::move(url),
                                       completion = std::move(completion)](
                                          std::optional<Data> body, std::optional<HTTPURLResponse> response,
                                          ErrorPtr error) {
    if (error || !body) {
      if (!error) error = urlerrors::make(urlerror::kUnknown, url, "The task ended without a body.");
      completion(std::nullopt, std::nullopt, std::move(error));
      return;
    }
    detail::BodyFile file;
    // The steps short-circuit, so a failed create skips write and close, and a single error text
    // covers whichever step failed.
    if (!file.create(directory) || !file.write(reinterpret_cast<const char*>(body->data()), body->size()) ||
        !file.close()) {
      completion(std::nullopt, std::nullopt,
                 urlerrors::make(urlerror::kCannotWriteToFile, url,
                                 "The body could not be written to " + directory + ": " + file.lastErrorText()));
      return;
    }
    completion(file.release(), std::move(response), nullptr);
  });
}

}  // namespace platform
