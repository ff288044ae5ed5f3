#include "platform/network/URLSession.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "network/BodyFile.h"
#include "network/Curl.h"
#include "network/URLErrors.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::atomic<std::uint64_t> nextTaskIdentifier{1};

// Loopback traffic never goes through a proxy from the environment.
constexpr const char* kNoProxyHosts = "127.0.0.1,localhost,::1";
constexpr long kMaxRedirects = 5;
// Idle connections the session keeps for reuse, over all hosts.
constexpr long kKeptConnections = 4L * URLSession::kMaximumConnectionsPerHost;
// Rooms of hosts with no transfer are kept, and what their answers came over with them, up to
// this many in all.
constexpr std::size_t kKeptRooms = 32;

struct Outcome {
  std::optional<Data> body;
  std::optional<HTTPURLResponse> response;
  ErrorPtr error;
  // A download task's body file, still open: the completion's block writes what it gathered
  // and closes it, off the worker, before it hands the file over.
  detail::BodyFile file;
};

Outcome failure(ErrorPtr error) { return Outcome{std::nullopt, std::nullopt, std::move(error), {}}; }

// A full disk reads "The body could not be written: No space left on device".
ErrorPtr bodyNotWritten(const std::string& url, const detail::BodyFile& file) {
  return urlerrors::make(urlerror::kCannotWriteToFile, url, "The body could not be written: " + file.lastErrorText());
}

ErrorPtr cancelledError(const std::string& url) {
  return urlerrors::make(urlerror::kCancelled, url, "The task was cancelled.");
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar); }

// The scheme as written before the first ":", lower-cased; empty when the text has none.
std::string schemeOf(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return {};
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return scheme;
}

// "scheme://host:port" of a URL that validate() accepted, the host lower-cased; the URL itself
// when curl cannot say.
std::string originOf(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string origin = url;
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string name = host;
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      origin = "https://" + name + ":" + port;
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return origin;
}

// Checks what curl would otherwise send blindly. Null when the request may go out.
ErrorPtr validate(const URLRequest& request) {
  if (schemeOf(request.url) != "https") {
    return urlerrors::make(urlerror::kUnsupportedURL, request.url, "Only https URLs are served.");
  }
  CURLU* parsed = curl_url();
  if (!parsed) return urlerrors::make(urlerror::kUnknown, request.url, "curl_url: out of memory");
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) {
    return urlerrors::make(urlerror::kBadURL, request.url, std::string("curl_url: ") + curl_url_strerror(rc));
  }
  if (!isToken(request.method)) {
    return urlerrors::make(urlerror::kBadURL, request.url, "The request method is not an HTTP token.");
  }
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) {
      return urlerrors::make(urlerror::kBadURL, request.url, "A header field name is not an HTTP token.");
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      // The value itself is never quoted: it may be the bearer token.
      return urlerrors::make(urlerror::kBadURL, request.url,
                             "The value of header field \"" + name + "\" holds a line break or NUL.");
    }
  }
  return nullptr;
}

class Engine;

// Set by the exit hook (trivially destructible, so valid to the very end).
std::atomic<bool> processExiting{false};

// Keeps a completion reachable, unrun and undestroyed, for the rest of the process.
void keepUntilExit(URLSession::DataTaskCompletion completion) {
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<URLSession::DataTaskCompletion>;
  std::lock_guard lock(*mutex);
  kept->push_back(std::move(completion));
}

// A data task of the curl session. Any thread; its state is guarded by mutex_.
class CurlDataTask final : public URLSessionDataTask, public std::enable_shared_from_this<CurlDataTask> {
 public:
  CurlDataTask(URLRequest request, URLSession::DataTaskCompletion completion, std::weak_ptr<Engine> engine,
               DispatchQueuePtr queue)
      : URLSessionDataTask(std::move(request)),
        completion_(std::move(completion)),
        engine_(std::move(engine)),
        queue_(std::move(queue)) {}
  // A download task: the body goes into a file in directory.
  CurlDataTask(URLRequest request, std::string directory, URLSession::DownloadTaskCompletion completion,
               std::weak_ptr<Engine> engine, DispatchQueuePtr queue)
      : URLSessionDataTask(std::move(request)),
        downloadDirectory_(std::move(directory)),
        downloadCompletion_(std::move(completion)),
        engine_(std::move(engine)),
        queue_(std::move(queue)) {}

  const std::optional<std::string>& downloadDirectory() const { return downloadDirectory_; }

  void resume() override;
  void cancel() override;
  URLSessionTaskState state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }

  // Posts the completion to the delegate queue; only the first call does anything.
  void complete(Outcome outcome) {
    URLSession::DataTaskCompletion completion;
    URLSession::DownloadTaskCompletion download;
    {
      std::lock_guard lock(mutex_);
      if (!completion_ && !downloadCompletion_) return;
      completion = std::exchange(completion_, nullptr);
      download = std::exchange(downloadCompletion_, nullptr);
      state_ = URLSessionTaskState::Completed;
    }
    // Shared so that a large body is moved, never copied, however the queue stores its work.
    auto payload = std::make_shared<Outcome>(std::move(outcome));
    queue_->async([self = shared_from_this(), completion = std::move(completion), download = std::move(download),
                   payload]() mutable {
      // Once the process is past the session's exit hook, what the completion would meet is
      // going away: it neither runs nor is destroyed.
      if (processExiting.load()) {
        if (download) {
          return keepUntilExit([kept = std::move(download)](std::optional<Data>, std::optional<HTTPURLResponse>,
                                                            ErrorPtr) {});
        }
        return keepUntilExit(std::move(completion));
      }
      if (download) {
        detail::BodyFile& file = payload->file;
        if (file.isOpen() && !file.close()) {
          ErrorPtr error = bodyNotWritten(self->originalRequest().url, file);
          file.discard();  // before the completion: a failure leaves nothing behind
          return download(std::nullopt, std::nullopt, std::move(error));
        }
        std::string location = file.release();
        download(location.empty() ? std::nullopt : std::optional<std::string>(std::move(location)),
                 std::move(payload->response), std::move(payload->error));
      } else {
        completion(std::move(payload->body), std::move(payload->response), std::move(payload->error));
      }
    });
  }

 private:
  mutable std::mutex mutex_;
  URLSessionTaskState state_ = URLSessionTaskState::Suspended;
  URLSession::DataTaskCompletion completion_;
  std::optional<std::string> downloadDirectory_;
  URLSession::DownloadTaskCompletion downloadCompletion_;
  std::weak_ptr<Engine> engine_;
  DispatchQueuePtr queue_;
};

struct Room;

// One transfer in the multi handle. Made and set up by the thread that resumes its task, then
// handed to the worker, on which it lives from then on.
struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  std::shared_ptr<CurlDataTask> task;
  curl::Easy easy;
  curl::StringList headerLines;
  Data requestBody;  // curl reads POSTFIELDS from here during the transfer
  Data responseBody;
  std::uint64_t maxBodyBytes = 0;
  bool bodyTooLarge = false;
  bool outOfMemory = false;
  bool retried = false;
  detail::BodyFile bodyFile;  // a download task's body, removed unless handed over
  bool bodyFileFailed = false;
  SteadyClock::time_point gatheredSince;  // when the body file's oldest unwritten byte came
  HTTPHeaders responseHeaders;  // of the latest response block (redirects and 1xx replace it)
  SteadyClock::duration idleTimeout{};
  SteadyClock::time_point lastActivity;  // from when it is handed to curl
  // A GET or HEAD shares its host's connections with the others of its kind: the room's key
  // (empty for other methods), its room once on the worker, and how long it may wait there.
  std::string roomKey;
  Room* room = nullptr;
  SteadyClock::duration connectionWait{};
  SteadyClock::time_point waitsUntil;
  bool awaitingConnection = false;  // handed to curl, its connection not ready yet
  curl_off_t lastDownloaded = 0;
  curl_off_t lastUploaded = 0;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  const std::string& url() const { return task->originalRequest().url; }
};

// The GET and HEAD transfers of one kind (data or download) to one host (scheme, name, port),
// and those waiting to share its connections. Worker only.
struct Room {
  int running = 0;             // handed to curl
  int awaitingConnection = 0;  // of those, still without a ready connection
  // One of its connections was ready since it last ran dry, so a transfer that comes now learns
  // nothing by waiting for another one being set up.
  bool connectionReady = false;
  // What its latest answer came over; neither before the first.
  bool http1 = false;
  bool http2 = false;
  std::deque<std::unique_ptr<Transfer>> waiting;  // in arrival order, so by deadline too

  // Whether a transfer that comes now may go at once.
  bool admits() const {
    // The connection being set up may turn out to speak HTTP/2 and carry it too.
    if (!http1 && !connectionReady && awaitingConnection > 0) return false;
    return http2 || running < URLSession::kMaximumConnectionsPerHost;
  }
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->lastActivity = SteadyClock::now();
  if (transfer->responseBody.size() + length > transfer->maxBodyBytes) {
    // Abort here, so a body past the cap never occupies more memory than the cap.
    transfer->bodyTooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    if (transfer->responseBody.empty()) {
      curl_off_t announced = -1;
      curl_easy_getinfo(transfer->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0 && static_cast<std::uint64_t>(announced) <= transfer->maxBodyBytes) {
        transfer->responseBody.reserve(static_cast<std::size_t>(announced));
      }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);  // same element type: one memmove
    transfer->responseBody.insert(transfer->responseBody.end(), bytes, bytes + length);
  } catch (...) {
    transfer->outOfMemory = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// A download task's body: into its file as it arrives, under the same cap.
std::size_t onBodyToFile(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->lastActivity = SteadyClock::now();
  if (transfer->bodyFile.size() + length > transfer->maxBodyBytes) {
    transfer->bodyTooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (transfer->bodyFile.size() == 0) {
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0) transfer->bodyFile.expect(static_cast<std::uint64_t>(announced));
  }
  const bool nothingGathered = transfer->bodyFile.gathered() == 0;
  if (!transfer->bodyFile.write(data, length)) {
    transfer->bodyFileFailed = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (nothingGathered && transfer->bodyFile.gathered() > 0) transfer->gatheredSince = transfer->lastActivity;
  return length;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->lastActivity = SteadyClock::now();
  std::string_view line(data, length);
  try {
    if (line.starts_with("HTTP/")) {
      long redirects = 0;  // a redirect's answer may come from another host
      curl_easy_getinfo(transfer->easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
      if (Room* room = transfer->room; room && redirects == 0) {
        room->http2 = line.starts_with("HTTP/2");
        room->http1 = !room->http2;
      }
      transfer->responseHeaders.clear();  // a new response: a redirect or 1xx came before
      transfer->responseHeaders.reserve(16);  // one allocation for a usual answer's fields
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (!transfer->responseHeaders.empty()) {
        auto folded = trim(line);
        if (!folded.empty()) {
          auto& value = transfer->responseHeaders.back().second;
          if (!value.empty()) value += ' ';
          value += folded;
        }
      }
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      transfer->responseHeaders.emplace_back(std::string(line.substr(0, colon)),
                                             std::string(trim(line.substr(colon + 1))));
    }
  } catch (...) {
    transfer->outOfMemory = true;
    return 0;
  }
  return length;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  if (downloaded != transfer->lastDownloaded || uploaded != transfer->lastUploaded) {
    transfer->lastDownloaded = downloaded;
    transfer->lastUploaded = uploaded;
    transfer->lastActivity = SteadyClock::now();
  }
  return 0;
}

// A connection (new or kept) is ready and the request goes out: what its host's waiting
// transfers wait to learn.
int onConnected(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  if (std::exchange(transfer->awaitingConnection, false) && transfer->room) {
    --transfer->room->awaitingConnection;
    transfer->room->connectionReady = true;
  }
  return CURL_PREREQFUNC_OK;
}

SteadyClock::duration toDuration(double seconds) {
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

// Sets every option of the transfer. Null on success.
ErrorPtr configure(Transfer& transfer, const SettingsValues& settings) {
  const URLRequest& request = transfer.task->originalRequest();
  curl::Easy& easy = transfer.easy;
  const double timeout =
      (std::isfinite(request.timeoutSeconds) && request.timeoutSeconds > 0) ? request.timeoutSeconds
                                                                              : URLRequest::kDefaultTimeoutSeconds;
  transfer.idleTimeout = toDuration(timeout);
  // About what opening a connection costs on a slow network.
  transfer.connectionWait = (std::isfinite(settings.connectionWaitSeconds) && settings.connectionWaitSeconds > 0)
                                ? toDuration(settings.connectionWaitSeconds)
                                : SteadyClock::duration::zero();
  transfer.maxBodyBytes = request.maxBodyBytes;
  const auto timeoutMs = std::chrono::milliseconds(static_cast<long long>(std::ceil(timeout * 1000.0)));

  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode result) {
    if (rc == CURLE_OK) rc = result;
  };
  set(easy.setPointer(CURLOPT_PRIVATE, &transfer));
  set(easy.setPointer(CURLOPT_ERRORBUFFER, transfer.errorBuffer));
  set(easy.setText(CURLOPT_URL, request.url));
  set(easy.setFlag(CURLOPT_NOSIGNAL, true));
  // https only, for the first request and every redirect.
  set(easy.setText(CURLOPT_PROTOCOLS_STR, "https"));
  set(easy.setText(CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(easy.setFlag(CURLOPT_FOLLOWLOCATION, true));
  set(easy.setLong(CURLOPT_MAXREDIRS, kMaxRedirects));
  // Verification is always on; only the trust store is a setting.
  set(easy.setFlag(CURLOPT_SSL_VERIFYPEER, true));
  set(easy.setLong(CURLOPT_SSL_VERIFYHOST, 2L));
  set(easy.setLong(CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2));
  if (!settings.caBundlePath.empty()) {
    set(easy.setText(CURLOPT_CAINFO, settings.caBundlePath));
    set(easy.setPointer(CURLOPT_CAPATH, nullptr));  // the bundle alone, not the system folder too
  }
  set(easy.setText(CURLOPT_NOPROXY, kNoProxyHosts));
  set(easy.setFlag(CURLOPT_PATH_AS_IS, true));
  set(easy.setText(CURLOPT_ACCEPT_ENCODING, ""));
  // Idle time-out: connecting, then at least one byte per interval. Not a cap on the whole transfer.
  set(easy.setMilliseconds(CURLOPT_CONNECTTIMEOUT_MS, timeoutMs));
  set(easy.setLong(CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(easy.setLong(CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(timeout)))));
  if (std::isfinite(settings.transferCeilingSeconds) && settings.transferCeilingSeconds > 0) {
    set(easy.setMilliseconds(CURLOPT_TIMEOUT_MS, std::chrono::milliseconds(static_cast<long long>(
                                                     std::ceil(settings.transferCeilingSeconds * 1000.0)))));
  }
  // Refuses an announced Content-Length past the cap before any byte of the body arrives.
  if (request.maxBodyBytes > 0) set(easy.setSize(CURLOPT_MAXFILESIZE_LARGE, request.maxBodyBytes));

  // The curl command line's receive buffer (libcurl's default is 16 KiB): fewer rounds through
  // the multi loop and onBody per MiB, for 100 KiB per running transfer.
  set(easy.setLong(CURLOPT_BUFFERSIZE, 100L * 1024));
  set(easy.setCallback(CURLOPT_WRITEFUNCTION, &onBody));
  set(easy.setPointer(CURLOPT_WRITEDATA, &transfer));
  set(easy.setCallback(CURLOPT_HEADERFUNCTION, &onHeaderLine));
  set(easy.setPointer(CURLOPT_HEADERDATA, &transfer));
  set(easy.setFlag(CURLOPT_NOPROGRESS, false));
  set(easy.setCallback(CURLOPT_XFERINFOFUNCTION, &onProgress));
  set(easy.setPointer(CURLOPT_XFERINFODATA, &transfer));
  set(easy.setCallback(CURLOPT_PREREQFUNCTION, &onConnected));
  set(easy.setPointer(CURLOPT_PREREQDATA, &transfer));

  const std::string& method = request.method;
  const bool sendsBody = method != "GET" && method != "HEAD";
  if (sendsBody) {
    // curl on its own sends a request again when a reused connection dies before any answer
    // byte, whatever its method. So these always take a new connection and close it after
    // (a redirect within the transfer would otherwise reuse it).
    set(easy.setFlag(CURLOPT_FRESH_CONNECT, true));
    set(easy.setFlag(CURLOPT_FORBID_REUSE, true));
  }
  if (method == "GET") {
    set(easy.setFlag(CURLOPT_HTTPGET, true));
  } else if (method == "HEAD") {
    set(easy.setFlag(CURLOPT_NOBODY, true));
  } else {
    if (method != "POST") set(easy.setText(CURLOPT_CUSTOMREQUEST, method));
  }
  if (sendsBody && (method == "POST" || request.body)) {
    // Always hand curl a buffer, even an empty one: without it a POST would read standard input.
    if (request.body) transfer.requestBody = *request.body;
    static const char kEmpty[] = "";
    const char* bytes = transfer.requestBody.empty() ? kEmpty
                                                     : reinterpret_cast<const char*>(transfer.requestBody.data());
    set(easy.setSize(CURLOPT_POSTFIELDSIZE_LARGE, transfer.requestBody.size()));
    set(easy.setPointer(CURLOPT_POSTFIELDS, const_cast<char*>(bytes)));
  }

  bool listOK = true;
  bool callerSetExpect = false;
  for (const auto& [name, value] : request.headers) {
    callerSetExpect = callerSetExpect || headerNameEquals(name, "Expect");
    // "Name;" is curl's way to send a field with an empty value ("Name:" would remove it).
    listOK = listOK && transfer.headerLines.append(value.empty() ? name + ";" : name + ": " + value);
  }
  // Large bodies go at once instead of waiting for "100 Continue".
  if (!callerSetExpect) listOK = listOK && transfer.headerLines.append("Expect:");
  if (!listOK) return urlerrors::make(urlerror::kUnknown, request.url, "curl_slist_append: out of memory");
  set(easy.setList(CURLOPT_HTTPHEADER, transfer.headerLines));

  if (rc != CURLE_OK) return urlerrors::fromCurl(rc, nullptr, request.url);
  return nullptr;
}

class Engine;

// Every live engine, for the exit hook. Never destroyed: engines may end during static teardown.
struct EngineRegistry {
  std::mutex mutex;
  std::vector<Engine*> engines;
  bool exiting = false;
};

EngineRegistry& engineRegistry() {
  static auto* registry = new EngineRegistry;
  return *registry;
}

void haltEnginesAtExit();

// What an engine leaves behind at exit: never freed, never used again (see Engine::haltForExit).
struct Remains;
std::vector<Remains*>& remainsAtExit() {
  static auto* remains = new std::vector<Remains*>;
  return *remains;
}

// The curl multi handle and the one worker thread that drives it. start() and cancel() are safe
// from any thread; everything else runs on the worker.
//
// At process exit the engine stops before libcurl and OpenSSL are torn down: its exit hook is
// registered after curl_global_init, whose OpenSSL clean-up therefore runs after it. The worker
// is joined, and what is in flight is left as it is, neither completed nor destroyed: by then
// the host's statics are going away, and a completion (or the destructor of what it holds)
// could meet them half-destroyed.
class Engine {
 public:
  Engine() : worker_([this] { run(); }) {  // `this` outlives the worker: the destructor joins it
    static std::once_flag hook;
    // multi_ exists, so curl_global_init (and OpenSSL's own exit handler) came before this one.
    std::call_once(hook, [] { std::atexit(haltEnginesAtExit); });
    EngineRegistry& registry = engineRegistry();
    std::lock_guard lock(registry.mutex);
    registry.engines.push_back(this);
    if (registry.exiting) haltForExit();  // made while the process exits: never runs
  }

  ~Engine() {
    {
      EngineRegistry& registry = engineRegistry();
      std::lock_guard lock(registry.mutex);  // waits for a running exit hook
      std::erase(registry.engines, this);
    }
    if (halted_) {
      parkRemains();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    multi_.wakeUp();
    worker_.join();
    // What is still in flight ends now, each with its one completion.
    for (auto& [handle, transfer] : transfers_) {
      multi_.remove(transfer->easy);
      transfer->bodyFile.discard();
      transfer->task->complete(failure(cancelledError(transfer->url())));
    }
    transfers_.clear();
    for (auto& [key, room] : rooms_) {
      for (auto& transfer : room.waiting) {
        transfer->bodyFile.discard();
        transfer->task->complete(failure(cancelledError(transfer->url())));
      }
    }
    rooms_.clear();
    for (auto& command : commands_) {
      if (command.transfer) command.transfer->bodyFile.discard();
      command.task->complete(failure(cancelledError(command.task->originalRequest().url)));
    }
  }

  // The exit hook's part: stops the worker for good. Called with the registry's mutex held.
  void haltForExit() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      exiting_ = true;
    }
    multi_.wakeUp();
    // exit() called from inside a curl callback cannot join its own thread; it never returns.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    halted_ = true;
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The transfer is set up here, on the resuming thread: the worker, which runs every transfer
  // of the session, only adds it to the multi handle.
  void start(std::shared_ptr<CurlDataTask> task) {
    std::unique_ptr<Transfer> transfer = prepare(task);
    if (!transfer) return;  // completed with its failure
    post(Command{Command::Kind::Start, std::move(task), std::move(transfer)});
  }
  void cancel(std::shared_ptr<CurlDataTask> task) { post(Command{Command::Kind::Cancel, std::move(task), nullptr}); }

 private:
  struct Command {
    enum class Kind { Start, Cancel } kind;
    std::shared_ptr<CurlDataTask> task;
    std::unique_ptr<Transfer> transfer;  // a start's, ready to be added
  };

  void post(Command command) {
    std::optional<Command> refused;
    {
      std::lock_guard lock(mutex_);
      if (exiting_) {
        // The process is ending: nothing starts and nothing completes, and curl's handles are
        // left alone (curl may be torn down already).
        if (command.transfer) static_cast<void>(command.transfer.release());
        return;
      }
      if (stopping_) {
        refused = std::move(command);
      } else {
        commands_.push_back(std::move(command));
      }
    }
    if (refused) {
      if (refused->transfer) refused->transfer->bodyFile.discard();
      refused->task->complete(failure(cancelledError(refused->task->originalRequest().url)));
      return;
    }
    // A worker that is busy sees the command before it waits again; only a waiting one needs
    // waking. (It announces the wait before it looks at the commands a last time.)
    if (polling_.load()) multi_.wakeUp();
  }

  void run() {
    std::vector<Command> commands;  // swapped with commands_, so both keep their capacity
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        commands.swap(commands_);
      }
      for (auto& command : commands) {
        if (command.kind == Command::Kind::Start) {
          begin(std::move(command.transfer));
        } else {
          abort(*command.task);
        }
      }
      commands.clear();
      multi_.perform();
      collectFinished();
      sweepIdle();
      admitWaiting();
      polling_.store(true);
      bool commanded = false;
      {
        std::lock_guard lock(mutex_);
        commanded = !commands_.empty() || stopping_;
      }
      if (!commanded) multi_.poll(nextWait());
      polling_.store(false);
    }
  }

  // The multi handle, with its options set before the worker first touches it.
  static curl::Multi makeMulti() {
    curl::Multi multi;
    // No cap of curl's own on a host's connections, and no waiting inside curl for one being
    // set up (CURLOPT_PIPEWAIT): curl counts such a wait against the transfer's time-outs. The
    // session's rooms do both instead.
    if (!multi.valid()) return multi;
    // curl's own bound on idle kept connections follows the number of transfers in the handle
    // (four each), which dips between one task's end and the next one's start: with five
    // tasks at a time it closed a kept connection every few dozen transfers, and the next task
    // paid a new TLS handshake. A fixed bound: every host of a precache (the ad server, a few
    // CDNs) at its cap.
    multi.setLong(CURLMOPT_MAXCONNECTS, kKeptConnections);
    return multi;
  }

  // A task's transfer with every option set (and a download task's file made), or null once the
  // task has completed with the reason. Any thread.
  static std::unique_ptr<Transfer> prepare(const std::shared_ptr<CurlDataTask>& task) {
    if (task->state() == URLSessionTaskState::Canceling) {
      task->complete(failure(cancelledError(task->originalRequest().url)));
      return nullptr;
    }
    if (ErrorPtr invalid = validate(task->originalRequest())) {
      task->complete(failure(std::move(invalid)));
      return nullptr;
    }
    try {
      auto transfer = std::make_unique<Transfer>();
      transfer->task = task;
      if (!transfer->easy.valid()) {
        task->complete(failure(urlerrors::make(urlerror::kUnknown, task->originalRequest().url, "curl_easy_init failed")));
        return nullptr;
      }
      if (ErrorPtr error = configure(*transfer, Settings::get())) {
        task->complete(failure(std::move(error)));
        return nullptr;
      }
      const std::string& method = task->originalRequest().method;
      if (method == "GET" || method == "HEAD") {
        transfer->roomKey = originOf(task->originalRequest().url) + (task->downloadDirectory() ? " file" : " data");
      }
      if (const auto& directory = task->downloadDirectory()) {
        const bool made = transfer->bodyFile.create(*directory);
        if (!made || transfer->easy.setCallback(CURLOPT_WRITEFUNCTION, &onBodyToFile) != CURLE_OK) {
          // The cause, where the system gave one: a missing or read-only folder, a full disk.
          const std::string cause = made ? std::string() : ": " + transfer->bodyFile.lastErrorText();
          transfer->bodyFile.discard();
          task->complete(failure(urlerrors::make(urlerror::kCannotWriteToFile, task->originalRequest().url,
                                                 "No file for the body could be made in " + *directory + cause)));
          return nullptr;
        }
      }
      return transfer;
    } catch (...) {
      task->complete(failure(urlerrors::make(urlerror::kUnknown, task->originalRequest().url, "out of memory")));
      return nullptr;
    }
  }

  // Takes a prepared transfer: it goes to curl at once, or waits in its room for a connection;
  // a task cancelled meanwhile ends here.
  void begin(std::unique_ptr<Transfer> transfer) {
    if (transfer->task->state() == URLSessionTaskState::Canceling) {
      transfer->bodyFile.discard();
      transfer->task->complete(failure(cancelledError(transfer->url())));
      return;
    }
    if (!transfer->roomKey.empty()) {
      try {
        Room& room = rooms_[transfer->roomKey];
        transfer->room = &room;
        if (!room.admits()) {
          transfer->waitsUntil = SteadyClock::now() + transfer->connectionWait;
          room.waiting.push_back(std::move(transfer));
          return;
        }
      } catch (...) {
        transfer->room = nullptr;  // out of memory: it goes without sharing
      }
    }
    admit(std::move(transfer));
  }

  // Hands a transfer to curl: from now on it may be idle.
  void admit(std::unique_ptr<Transfer> transfer) {
    const std::shared_ptr<CurlDataTask> task = transfer->task;
    transfer->lastActivity = SteadyClock::now();
    if (CURLMcode rc = multi_.add(transfer->easy); rc != CURLM_OK) {
      transfer->bodyFile.discard();
      task->complete(failure(urlerrors::make(urlerror::kUnknown, task->originalRequest().url,
                                             std::string("curl_multi_add_handle: ") + curl_multi_strerror(rc))));
      return;
    }
    try {
      CURL* handle = transfer->easy.get();
      Transfer& added = *transfers_.emplace(handle, std::move(transfer)).first->second;
      if (added.room) {
        ++added.room->running;
        ++added.room->awaitingConnection;
        added.awaitingConnection = true;
      }
    } catch (...) {
      if (transfer) {
        multi_.remove(transfer->easy);
        transfer->bodyFile.discard();
      }
      task->complete(failure(urlerrors::make(urlerror::kUnknown, task->originalRequest().url, "out of memory")));
    }
  }

  // A transfer that curl no longer runs gives up its place in its room.
  static void leaveRoom(Transfer& transfer) {
    Room* room = std::exchange(transfer.room, nullptr);
    if (!room) return;
    --room->running;
    if (std::exchange(transfer.awaitingConnection, false)) --room->awaitingConnection;
    if (room->running == 0) room->connectionReady = false;  // its connections may close now
  }

  // Hands on the waiting transfers that their rooms admit now, and those that have waited
  // long enough (they open connections of their own). Forgets idle rooms past a few.
  void admitWaiting() {
    const auto now = SteadyClock::now();
    for (auto it = rooms_.begin(); it != rooms_.end();) {
      Room& room = it->second;
      while (!room.waiting.empty() && (room.admits() || room.waiting.front()->waitsUntil <= now)) {
        std::unique_ptr<Transfer> transfer = std::move(room.waiting.front());
        room.waiting.pop_front();
        admit(std::move(transfer));
      }
      if (room.running == 0 && room.waiting.empty() && rooms_.size() > kKeptRooms) {
        it = rooms_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Ends a cancelled task's transfer. A task not found here has either completed already or
  // not started yet, and begin() sees its cancelled state.
  void abort(CurlDataTask& task) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->second->task.get() == &task) {
        multi_.remove(it->second->easy);
        auto transfer = std::move(it->second);
        transfers_.erase(it);
        leaveRoom(*transfer);
        transfer->bodyFile.discard();
        transfer->task->complete(failure(cancelledError(transfer->url())));
        return;
      }
    }
    for (auto& [key, room] : rooms_) {
      for (auto it = room.waiting.begin(); it != room.waiting.end(); ++it) {
        if ((*it)->task.get() != &task) continue;
        auto transfer = std::move(*it);
        room.waiting.erase(it);
        transfer->bodyFile.discard();
        transfer->task->complete(failure(cancelledError(transfer->url())));
        return;
      }
    }
  }

  void collectFinished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = transfers_.find(message->easy_handle);
      if (it == transfers_.end()) continue;
      const CURLcode result = message->data.result;  // read before the handle is removed
      auto transfer = std::move(it->second);
      transfers_.erase(it);
      multi_.remove(transfer->easy);
      if (shouldRetry(*transfer, result) && restart(*transfer)) {
        CURL* handle = transfer->easy.get();
        transfers_.emplace(handle, std::move(transfer));
        continue;
      }
      leaveRoom(*transfer);
      finish(*transfer, result);
    }
  }

  // A server may close an idle keep-alive connection just as a request goes out on it. Like the
  // OS, a GET or HEAD that died that way before any byte of an answer came is sent once more,
  // on a new connection (curl does so itself for some of these failures, not for all). Anything
  // else could have had an effect on the server, so it is not, and never meets a kept connection.
  static bool shouldRetry(const Transfer& transfer, CURLcode result) {
    if (transfer.retried || transfer.bodyTooLarge || transfer.outOfMemory) return false;
    if (result != CURLE_SEND_ERROR && result != CURLE_RECV_ERROR && result != CURLE_GOT_NOTHING) return false;
    const std::string& method = transfer.task->originalRequest().method;
    if (method != "GET" && method != "HEAD") return false;
    long newConnections = -1;
    long headerBytes = -1;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_NUM_CONNECTS, &newConnections);
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_HEADER_SIZE, &headerBytes);
    return newConnections == 0 && headerBytes == 0 && transfer.responseBody.empty() &&
           transfer.bodyFile.size() == 0;
  }

  bool restart(Transfer& transfer) {
    transfer.retried = true;
    transfer.responseHeaders.clear();
    transfer.errorBuffer[0] = '\0';
    transfer.lastActivity = SteadyClock::now();
    return transfer.easy.setFlag(CURLOPT_FRESH_CONNECT, true) == CURLE_OK && multi_.add(transfer.easy) == CURLM_OK;
  }


  static void finish(Transfer& transfer, CURLcode result) {
    if (result != CURLE_OK || transfer.bodyTooLarge || transfer.outOfMemory || transfer.bodyFileFailed) {
      transfer.bodyFile.discard();
    }
    if (transfer.bodyTooLarge) {
      transfer.task->complete(failure(urlerrors::make(
          urlerror::kDataLengthExceedsMaximum, transfer.url(),
          "The body is longer than the cap of " + std::to_string(transfer.maxBodyBytes) + " bytes.")));
      return;
    }
    if (transfer.outOfMemory) {
      transfer.task->complete(failure(urlerrors::make(urlerror::kUnknown, transfer.url(), "out of memory")));
      return;
    }
    if (transfer.bodyFileFailed) {
      transfer.task->complete(failure(bodyNotWritten(transfer.url(), transfer.bodyFile)));
      return;
    }
    if (result != CURLE_OK) {
      ErrorPtr error = urlerrors::fromCurl(result, transfer.errorBuffer, transfer.url());
      // curl also says "unsupported protocol" for an answer that is not HTTP at all (HTTP/0.9).
      // A refused redirect has moved the effective URL off https; anything else is the server's fault.
      if (result == CURLE_UNSUPPORTED_PROTOCOL && schemeOf(transfer.easy.effectiveURL()) == "https") {
        error = urlerrors::make(urlerror::kBadServerResponse, transfer.url(), error->userInfo().at("NSDebugDescription"));
      }
      transfer.task->complete(failure(std::move(error)));
      return;
    }
    HTTPURLResponse response;
    response.statusCode = transfer.easy.responseCode();
    response.headers = std::move(transfer.responseHeaders);
    response.url = transfer.easy.effectiveURL();
    if (transfer.task->downloadDirectory()) {
      transfer.task->complete(Outcome{std::nullopt, std::move(response), nullptr, std::move(transfer.bodyFile)});
      return;
    }
    transfer.task->complete(Outcome{std::move(transfer.responseBody), std::move(response), nullptr, {}});
  }

  // Our own idle check, exact to the poll interval; curl's low-speed limit is the backstop.
  // Also writes out a body file's bytes that have waited kGatherDelay: a body that trickles
  // in is on disk as it arrives, give or take that delay.
  void sweepIdle() {
    const auto now = SteadyClock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      Transfer& transfer = *it->second;
      if (transfer.bodyFile.gathered() > 0 && now - transfer.gatheredSince >= kGatherDelay &&
          !transfer.bodyFile.flush()) {
        multi_.remove(transfer.easy);
        auto owned = std::move(it->second);
        it = transfers_.erase(it);
        leaveRoom(*owned);
        owned->bodyFile.discard();
        owned->task->complete(failure(bodyNotWritten(owned->url(), owned->bodyFile)));
        continue;
      }
      if (now - transfer.lastActivity < transfer.idleTimeout) {
        ++it;
        continue;
      }
      multi_.remove(transfer.easy);
      auto owned = std::move(it->second);
      it = transfers_.erase(it);
      leaveRoom(*owned);
      const double seconds = std::chrono::duration<double>(owned->idleTimeout).count();
      owned->bodyFile.discard();
      owned->task->complete(failure(urlerrors::make(
          urlerror::kTimedOut, owned->url(), "No data moved for " + std::to_string(seconds) + " seconds.")));
    }
  }

  std::chrono::milliseconds nextWait() const {
    auto wait = std::chrono::milliseconds(1000);
    const auto now = SteadyClock::now();
    for (const auto& [handle, transfer] : transfers_) {
      if (transfer->bodyFile.gathered() > 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer->gatheredSince + kGatherDelay - now);
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(1)));
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer->lastActivity + transfer->idleTimeout - now);
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(1)));
    }
    for (const auto& [key, room] : rooms_) {
      if (room.waiting.empty()) continue;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(room.waiting.front()->waitsUntil - now);
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(1)));
    }
    return wait;
  }

  // After the exit hook: keeps the handles and what is in flight reachable, and frees none of
  // it (curl and OpenSSL may be torn down already).
  void parkRemains();

  static constexpr auto kGatherDelay = std::chrono::milliseconds(50);

  curl::Multi multi_ = makeMulti();  // made before the worker starts (member order)
  std::atomic<bool> polling_{false};  // the worker waits in poll(), or is about to
  std::mutex mutex_;
  std::vector<Command> commands_;
  bool stopping_ = false;
  bool exiting_ = false;  // under mutex_ like stopping_
  bool halted_ = false;   // the worker was joined by the exit hook (set under the registry's mutex)
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers_;  // worker only
  std::unordered_map<std::string, Room> rooms_;                     // worker only (references stay valid)
  std::thread worker_;                                              // last: starts once the rest exists
};

struct Remains {
  curl::Multi multi;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
  std::vector<std::shared_ptr<CurlDataTask>> commanded;
  std::vector<std::unique_ptr<Transfer>> prepared;  // of commanded starts, and waiting ones
};

void Engine::parkRemains() {
  auto* remains = new Remains{std::move(multi_), std::move(transfers_), {}, {}};
  for (auto& [key, room] : rooms_) {
    for (auto& transfer : room.waiting) remains->prepared.push_back(std::move(transfer));
  }
  for (auto& command : commands_) {
    remains->commanded.push_back(std::move(command.task));
    if (command.transfer) remains->prepared.push_back(std::move(command.transfer));
  }
  EngineRegistry& registry = engineRegistry();
  std::lock_guard lock(registry.mutex);
  remainsAtExit().push_back(remains);
}

void haltEnginesAtExit() {
  processExiting.store(true);
  EngineRegistry& registry = engineRegistry();
  std::lock_guard lock(registry.mutex);
  registry.exiting = true;
  for (Engine* engine : registry.engines) engine->haltForExit();
}

void CurlDataTask::resume() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != URLSessionTaskState::Suspended) return;
    state_ = URLSessionTaskState::Running;
  }
  if (auto engine = engine_.lock()) {
    engine->start(shared_from_this());
  } else {
    complete(failure(cancelledError(originalRequest().url)));
  }
}

void CurlDataTask::cancel() {
  bool wasSuspended = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ == URLSessionTaskState::Completed || state_ == URLSessionTaskState::Canceling) return;
    wasSuspended = state_ == URLSessionTaskState::Suspended;
    state_ = URLSessionTaskState::Canceling;
  }
  auto engine = engine_.lock();
  if (wasSuspended || !engine) {
    complete(failure(cancelledError(originalRequest().url)));
  } else {
    engine->cancel(shared_from_this());
  }
}

// The session over one engine. Immutable after construction; any thread.
class CurlURLSession final : public URLSession {
 public:
  CurlURLSession()
      : queue_(DispatchQueue::makeSerial("com.velantrix.platform.URLSession.delegate")),
        engine_(std::make_shared<Engine>()) {}

  std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, DataTaskCompletion completion) override {
    if (!completion) completion = [](std::optional<Data>, std::optional<HTTPURLResponse>, ErrorPtr) {};
    return std::make_shared<CurlDataTask>(std::move(request), std::move(completion), engine_, queue_);
  }

  std::shared_ptr<URLSessionDataTask> downloadTask(URLRequest request, std::string directory,
                                                   DownloadTaskCompletion completion) override {
    if (!completion) completion = [](std::optional<std::string>, std::optional<HTTPURLResponse>, ErrorPtr) {};
    return std::make_shared<CurlDataTask>(std::move(request), std::move(directory), std::move(completion), engine_,
                                          queue_);
  }

  DispatchQueuePtr delegateQueue() const override { return queue_; }

 private:
  DispatchQueuePtr queue_;
  std::shared_ptr<Engine> engine_;  // destroyed first: its leftovers complete on queue_
};

}  // namespace

URLSessionDataTask::URLSessionDataTask(URLRequest request)
    : request_(std::move(request)), identifier_(nextTaskIdentifier.fetch_add(1)) {}

std::shared_ptr<URLSession> URLSession::shared() {
  // Never destroyed: at exit the engine's hook stops its worker instead, so tasks still in
  // flight then neither complete during static teardown nor run on into OpenSSL's clean-up.
  static const auto* session = new std::shared_ptr<URLSession>(std::make_shared<CurlURLSession>());
  return *session;
}

std::shared_ptr<URLSession> URLSession::make() { return std::make_shared<CurlURLSession>(); }

}  // namespace platform
