#pragma once
// The URL session: HTTPS data tasks over libcurl's multi interface on one worker thread, with
// completions on one serial callback queue (never the main queue). Thread-safe.
//
//   auto task = platform::URLSession::shared()->dataTask(request,
//       [](std::optional<platform::Data> body, std::optional<platform::HTTPURLResponse> response,
//          platform::ErrorPtr error) { ... runs on URLSession::shared()->delegateQueue() ... });
//   task->resume();
//
// Rules every task follows:
// - A task is created suspended; resume() starts it. Its completion runs exactly once, on the
//   session's delegate queue, also when it fails early (a URL that is not https), when it is
//   cancelled, and when the session goes away first (then with kCancelled).
// - Success: (body, response, null). The body is always present, possibly empty; a real transfer
//   never yields "no body". Failure: (nullopt, nullopt, error) with an error of kURLErrorDomain.
//   The HTTP status never makes an error: a 404 page is a success with status 404.
// - Only https, redirects included (at most 5, each https too). Certificates and host names are
//   always verified against Settings::caBundlePath (or the system store when it is empty).
//   A custom "Authorization" field is not sent to another host or port after a redirect.
// - Loopback addresses never go through a proxy. gzip and deflate answers are decoded.
// - Errors carry a debug description: user info "NSDebugDescription" holds curl's own text,
//   "NSErrorFailingURLStringKey" the request's URL. Header values are never included.
// - A GET or HEAD whose kept-alive connection turns out closed before any byte of the answer
//   arrived is sent once more on a new connection; no other request is ever repeated. Every
//   other method takes a new connection of its own, closed after it, so it never meets a
//   kept connection that the server is closing.
// - Connections are kept and shared. A GET or HEAD to a host (scheme, name and port) whose
//   kMaximumConnectionsPerHost connections are all busy waits in the session, never inside
//   curl, for one of them to free, and at most Settings::connectionWaitSeconds (0.25 s by
//   default): then it opens one of its own, so
//   slow or stalled answers never hold the others up for long. Data tasks and download tasks
//   count apart, so API calls do not wait behind creative downloads. Over HTTP/2 the tasks to
//   one host share one connection: those that start while the host's first connection is being
//   set up wait for it (at most as long) and then share it. Any other method
//   takes a new connection of its own at once, closed after it. Waiting is not idleness: the
//   idle time-out and the transfer ceiling start when the task is handed on. Idle connections
//   are kept, up to four times kMaximumConnectionsPerHost in all, however few tasks run
//   meanwhile.
// - The session keeps a running task alive until its completion has been posted, so callers
//   need not keep the task. A task that is never resumed never completes.
// - At process exit (return from main, exit()) every session's worker stops before libcurl and
//   OpenSSL clean up. Tasks still running then, and completions not yet begun, never run:
//   nothing crashes or hangs, and what they hold is left alone rather than destroyed while the
//   process's statics go away.
// - A data task's body is held in memory; a download task's goes to its file.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLRequest.h"

namespace platform {

enum class URLSessionTaskState { Suspended, Running, Canceling, Completed };

// One request in flight. Its methods are safe from any thread.
class URLSessionDataTask {
 public:
  virtual ~URLSessionDataTask() = default;
  URLSessionDataTask(const URLSessionDataTask&) = delete;
  URLSessionDataTask& operator=(const URLSessionDataTask&) = delete;

  // Starts a suspended task; does nothing otherwise.
  virtual void resume() = 0;
  // Ends the task: the completion runs with kCancelled, unless it has completed already
  // (then nothing happens). Also cancels a task that was never resumed.
  virtual void cancel() = 0;
  virtual URLSessionTaskState state() const = 0;

  const URLRequest& originalRequest() const { return request_; }
  // Unique within the process.
  std::uint64_t taskIdentifier() const { return identifier_; }

 protected:
  explicit URLSessionDataTask(URLRequest request);

 private:
  URLRequest request_;
  std::uint64_t identifier_;
};

class URLSession {
 public:
  // Runs on delegateQueue(). Owns what it receives.
  using DataTaskCompletion =
      std::function<void(std::optional<Data> body, std::optional<HTTPURLResponse> response, ErrorPtr error)>;

  // Connections to one host that the tasks of one kind share before a task waits for one.
  static constexpr int kMaximumConnectionsPerHost = 6;

  // The process's one shared session (made on first use, never destroyed).
  static std::shared_ptr<URLSession> shared();
  // A separate session with its own worker thread and delegate queue (tests). Destroying it
  // cancels its running tasks; their completions still run, with kCancelled.
  static std::shared_ptr<URLSession> make();

  virtual ~URLSession() = default;
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  // A new suspended task; call resume() on it. The completion is required.
  virtual std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, DataTaskCompletion completion) = 0;

  // Runs on delegateQueue(). On success `location` names a new file in the task's folder that
  // holds the whole body (whatever the HTTP status); the completion owns it and moves it into
  // place or removes it. On failure there is no file and nothing is left behind.
  using DownloadTaskCompletion = std::function<void(std::optional<std::string> location,
                                                    std::optional<HTTPURLResponse> response, ErrorPtr error)>;
  // A task like dataTask() whose body goes into a temporary file in `directory` (which must
  // exist) as it arrives, so a large body never sits in memory: pieces are gathered into writes
  // of up to 128 KiB, none held back longer than 50 ms. The file is created when the transfer
  // starts (mode 0600, name ".download-" + random); a folder where it cannot be made, and a
  // write that fails (a full disk), fail the task with kCannotWriteToFile, whose debug
  // description ends in the system's cause ("...: No space left on device"). The body cap,
  // time-outs and every other rule are dataTask()'s.
  // This base version receives into memory and writes the file at the end (for test sessions).
  virtual std::shared_ptr<URLSessionDataTask> downloadTask(URLRequest request, std::string directory,
                                                           DownloadTaskCompletion completion);
  // The serial queue on which every completion of this session runs.
  virtual DispatchQueuePtr delegateQueue() const = 0;

 protected:
  URLSession() = default;
};

}  // namespace platform
