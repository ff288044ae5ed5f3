#include "support/TestServer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <limits>
#include <set>
#include <thread>

#include <sys/socket.h>

#include <httplib.h>
#include <zlib.h>

#include "platform/foundation/Settings.h"
#include "support/TestCertificates.h"

// cpp-httplib comes prebuilt, without ThreadSanitizer instrumentation. Under TSan its
// worker threads report races between memcpy/memcmp calls made inside the library itself (the
// library's own bookkeeping, seen only through the intercepted calls, without its
// synchronisation). Only accesses made directly by the library are ignored; the test server's
// own code and everything of the kit stay fully checked.
//
// Ignoring the library also hides its close() of a connection's socket. A connection of an
// earlier test that is still ending then writes (through OpenSSL) to a descriptor number that
// a new file may already hold, which looks like a race on that descriptor. The socket writes
// OpenSSL makes are ignored too, for that reason alone.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n"
         "called_from_lib:libcrypto.so.3\n";
}

namespace testsupport {

namespace {

std::mutex& failureHandlerMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

ServerFailureHandler& failureHandlerStorage() {
  static auto* handler = new ServerFailureHandler();
  return *handler;
}

void serverFailure(const std::string& message) {
  ServerFailureHandler handler;
  {
    std::lock_guard lock(failureHandlerMutex());
    handler = failureHandlerStorage();
  }
  if (handler) {
    handler(message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

bool namesEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [field, value] : headers) {
    if (namesEqual(field, name)) return value;
  }
  return std::nullopt;
}

std::string gzipCompress(const std::string& input) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string output(deflateBound(&stream, input.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

// Joins the listening threads of stopped servers. cpp-httplib only lets a keep-alive
// connection go after its keep-alive time-out, so a test does not wait for that: the last
// threads are joined before the program cleans up (joinStoppedServers), or at exit.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }
  void adopt(std::thread thread, std::shared_ptr<void> keepAlive) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(thread), std::move(keepAlive));
  }
  void joinAll() {
    std::vector<std::pair<std::thread, std::shared_ptr<void>>> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& [thread, keepAlive] : threads) {
      if (thread.joinable()) thread.join();
    }
  }
  ~Reaper() { joinAll(); }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::thread, std::shared_ptr<void>>> threads_;
};

// The library listens with a backlog of 5 (compiled in), so a burst of parallel connects
// would lose SYNs and stall for a second; listen() again on the same socket widens it.
template <class Base>
class WideBacklog : public Base {
 public:
  using Base::Base;
  void widenBacklog() { ::listen(this->svr_sock_, 256); }
};
using PlainServer = WideBacklog<httplib::Server>;
using TLSServer = WideBacklog<httplib::SSLServer>;

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return findHeader(headers, name); }

Answer Answer::bytes(std::string body, std::string contentType, int status) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", std::move(contentType));
  answer.body = std::move(body);
  return answer;
}
Answer Answer::json(std::string body, int status) { return bytes(std::move(body), "application/json", status); }
Answer Answer::text(std::string body, int status) { return bytes(std::move(body), "text/plain; charset=utf-8", status); }
Answer Answer::html(std::string body, int status) { return bytes(std::move(body), "text/html; charset=utf-8", status); }
Answer Answer::withStatus(int status) { return bytes("", "text/plain", status); }
Answer Answer::redirect(std::string location, int status) {
  return withStatus(status).header("Location", std::move(location));
}
Answer Answer::notFound() { return text("Not Found", 404); }

Answer Answer::header(std::string name, std::string value) const {
  Answer copy = *this;
  copy.headers.emplace_back(std::move(name), std::move(value));
  return copy;
}
Answer Answer::delayed(std::chrono::milliseconds delay) const {
  Answer copy = *this;
  copy.delayBeforeHeaders = delay;
  return copy;
}
Answer Answer::dripped(std::size_t bytesPerPiece, std::chrono::milliseconds interval) const {
  Answer copy = *this;
  copy.dripBytes = bytesPerPiece;
  copy.dripInterval = interval;
  return copy;
}
Answer Answer::truncated(std::size_t bytesSent) const {
  Answer copy = *this;
  copy.truncateAfter = bytesSent;
  return copy;
}
Answer Answer::closedAfterHeaders() const { return truncated(0); }
Answer Answer::chunkedBody() const {
  Answer copy = *this;
  copy.chunked = true;
  return copy;
}
Answer Answer::gzipped() const {
  Answer copy = *this;
  copy.gzip = true;
  return copy;
}

struct TestServer::State {
  Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request was recorded, or stopping
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, Responder> routes;
  std::vector<RecordedRequest> records;
  std::map<std::string, std::size_t, std::less<>> hits;
  std::size_t atOnce = 0;
  std::size_t mostAtOnce = 0;

  // Sleeps for the duration unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, duration, [&] { return stopping; });
  }

  void handle(const httplib::Request& request, httplib::Response& response);
  void apply(const Answer& answer, httplib::Response& response);
};

void TestServer::State::handle(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest record;
  record.method = request.method;
  record.target = request.target;
  const std::size_t question = request.target.find('?');
  record.path = request.target.substr(0, question);
  if (question != std::string::npos) record.query = request.target.substr(question + 1);
  for (const auto& [name, value] : request.headers) {
    // The library adds the socket's addresses as pseudo fields; they were never sent.
    if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" || name == "REMOTE_PORT") continue;
    record.headers.emplace_back(name, value);
  }
  record.body = request.body;
  record.time = std::chrono::steady_clock::now();
  record.clientPort = request.remote_port;

  Responder responder;
  {
    std::lock_guard lock(mutex);
    auto route = routes.find({record.method, record.path});
    if (route == routes.end() && record.method == "HEAD") route = routes.find({"GET", record.path});
    if (route != routes.end()) responder = route->second;
    records.push_back(record);
    ++hits[record.path];
    mostAtOnce = std::max(mostAtOnce, ++atOnce);
  }
  changed.notify_all();

  Answer answer = responder ? responder(record) : Answer::notFound();
  if (answer.delayBeforeHeaders.count() > 0) pause(answer.delayBeforeHeaders);
  {
    std::lock_guard lock(mutex);
    --atOnce;
  }
  apply(answer, response);
}

void TestServer::State::apply(const Answer& answer, httplib::Response& response) {
  response.status = answer.status;
  std::string contentType = "application/json";
  bool hasCacheControl = false;
  for (const auto& [name, value] : answer.headers) {
    if (namesEqual(name, "Content-Type")) {
      contentType = value;
    } else if (namesEqual(name, "Content-Length")) {
      continue;  // the library writes it from the body
    } else {
      hasCacheControl = hasCacheControl || namesEqual(name, "Cache-Control");
      response.set_header(name, value);
    }
  }
  // No answer is ever cacheable, so no cache can change what a test sees.
  if (!hasCacheControl) response.set_header("Cache-Control", "no-store");

  auto body = std::make_shared<const std::string>(answer.gzip ? gzipCompress(answer.body) : answer.body);
  if (answer.gzip) response.set_header("Content-Encoding", "gzip");
  const std::size_t limit = std::min(body->size(), answer.truncateAfter.value_or(body->size()));
  const std::size_t dripBytes = answer.dripBytes;
  const auto dripInterval = answer.dripInterval;
  // Providers run on the server's threads; the state outlives them (see the reaper).
  State* self = this;

  auto nextPiece = [self, body, limit, dripBytes, dripInterval](std::size_t offset, std::size_t wanted,
                                                                 httplib::DataSink& sink) {
    if (offset >= limit) return false;  // a truncated answer: stop here, the connection closes
    std::size_t length = std::min(wanted, limit - offset);
    if (dripBytes > 0) {
      if (!self->pause(dripInterval)) return false;
      length = std::min(length, dripBytes);
    }
    return sink.write(body->data() + offset, length);
  };

  if (answer.chunked) {
    const std::size_t total = body->size();
    response.set_chunked_content_provider(
        contentType, [nextPiece, limit, total](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= total) {
            sink.done();
            return true;
          }
          if (offset >= limit) return false;
          return nextPiece(offset, total - offset, sink);
        });
    return;
  }
  if (body->empty() && !answer.truncateAfter) {
    response.set_content("", contentType);
    return;
  }
  // A fixed-length provider: the library never compresses it, so the bytes are ours.
  const std::size_t announced = std::max<std::size_t>(body->size(), answer.truncateAfter ? 1 : 0);
  response.set_content_provider(announced, contentType, nextPiece);
}

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options) : state_(std::make_shared<State>()) {
  state_->options = options;
  const TestCertificates& certificates = testCertificates();
  const CertificatePair* identity = nullptr;
  switch (options.identity) {
    case Identity::Trusted:
      identity = &certificates.trusted;
      break;
    case Identity::UntrustedIssuer:
      identity = &certificates.untrustedIssuer;
      break;
    case Identity::SelfSigned:
      identity = &certificates.selfSigned;
      break;
    case Identity::WrongHost:
      identity = &certificates.wrongHost;
      break;
    case Identity::Expired:
      identity = &certificates.expired;
      break;
    case Identity::PlainHTTP:
      break;
  }
  std::function<void()> widenBacklog;
  if (identity) {
    auto tls = std::make_unique<TLSServer>(identity->certificatePath.c_str(), identity->keyPath.c_str());
    widenBacklog = [server = tls.get()] { server->widenBacklog(); };
    state_->server = std::move(tls);
  } else {
    auto plain = std::make_unique<PlainServer>();
    widenBacklog = [server = plain.get()] { server->widenBacklog(); };
    state_->server = std::move(plain);
  }
  httplib::Server& server = *state_->server;
  if (!server.is_valid()) {
    serverFailure("TestServer: the TLS set-up failed");
    return;
  }
  const std::size_t threads = std::max<std::size_t>(1, options.threads);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // An idle keep-alive connection holds a server thread until the keep-alive time-out passes,
  // and stop() cannot end it earlier. So by default every answer says "Connection: close".
  // keepAlive keeps connections open, but closes one that is idle for more than ~10 ms: the
  // race of a request meeting a closing connection, which clients must survive.
  if (options.keepAlive && options.keepAliveSeconds > 0) {
    server.set_keep_alive_timeout(options.keepAliveSeconds);
    server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  } else if (options.keepAlive) {
    server.set_keep_alive_timeout(0);
  } else {
    server.set_keep_alive_max_count(1);
  }
  server.set_read_timeout(2, 0);
  server.set_write_timeout(2, 0);

  // The handlers run on the server's threads, which all end before the state goes (reaper).
  State* state = state_.get();
  auto handler = [state](const httplib::Request& request, httplib::Response& response) {
    state->handle(request, response);
  };
  // "[\s\S]*" and not ".*": a decoded path may hold a line break, and it must be recorded too.
  const std::string any = R"([\s\S]*)";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Patch(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);

  state_->port = server.bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) {
    state_->port = 0;
    serverFailure("TestServer: cannot bind 127.0.0.1");
    return;
  }
  widenBacklog();
  state_->thread = std::thread([state] { state->server->listen_after_bind(); });
  // stop() is only heard by a running server, so a test may not stop it before it runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server.is_running()) serverFailure("TestServer: the server did not start");
}

TestServer::~TestServer() { stop(); }

void TestServer::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (state_->server) state_->server->stop();
  if (state_->thread.joinable()) Reaper::instance().adopt(std::move(state_->thread), state_);
}

void joinStoppedServers() { Reaper::instance().joinAll(); }

int TestServer::port() const { return state_->port; }

std::string TestServer::baseURL() const {
  const bool tls = state_->options.identity != Identity::PlainHTTP;
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

std::string TestServer::url(std::string_view target) const { return baseURL() + std::string(target); }

void TestServer::on(std::string method, std::string path, Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::move(method), std::move(path)}] = std::move(responder);
}

void TestServer::on(std::string method, std::string path, Answer answer) {
  on(std::move(method), std::move(path), [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void TestServer::on(std::string method, std::string path, std::vector<Answer> answers) {
  if (answers.empty()) answers.push_back(Answer::notFound());
  struct Sequence {
    std::mutex mutex;
    std::vector<Answer> answers;
    std::size_t next = 0;
  };
  auto sequence = std::make_shared<Sequence>();
  sequence->answers = std::move(answers);
  on(std::move(method), std::move(path), [sequence](const RecordedRequest&) {
    std::lock_guard lock(sequence->mutex);
    const std::size_t index = std::min(sequence->next, sequence->answers.size() - 1);
    ++sequence->next;
    return sequence->answers[index];
  });
}

void TestServer::failThenServe(std::string method, std::string path, int failures, Answer success, Answer failure) {
  std::vector<Answer> answers(static_cast<std::size_t>(std::max(failures, 0)), failure);
  answers.push_back(std::move(success));
  on(std::move(method), std::move(path), std::move(answers));
}

void TestServer::host(std::string path, std::string bytes, std::string contentType) {
  on("GET", std::move(path), Answer::bytes(std::move(bytes), std::move(contentType)));
}

std::size_t TestServer::hits(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->hits.find(path);
  return it == state_->hits.end() ? 0 : it->second;
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<RecordedRequest> TestServer::requests(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& record : state_->records) {
    if (record.path == path) out.push_back(record);
  }
  return out;
}

std::size_t TestServer::requestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->records.size();
}

std::size_t TestServer::connectionCount() const {
  std::lock_guard lock(state_->mutex);
  std::set<int> ports;
  for (const auto& record : state_->records) ports.insert(record.clientPort);
  return ports.size();
}

std::size_t TestServer::mostAtOnce() const {
  std::lock_guard lock(state_->mutex);
  return state_->mostAtOnce;
}

bool TestServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->records.size() >= n; });
}

bool TestServer::waitForHits(std::string_view path, std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    auto it = state_->hits.find(path);
    return it != state_->hits.end() && it->second >= n;
  });
}

void TestServer::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->records.clear();
  state_->hits.clear();
  state_->mostAtOnce = state_->atOnce;
}

void reportSupportFailure(const std::string& message) { serverFailure(message); }

void setServerFailureHandler(ServerFailureHandler handler) {
  std::lock_guard lock(failureHandlerMutex());
  failureHandlerStorage() = std::move(handler);
}

ScopedTestCATrust::ScopedTestCATrust() {
  auto settings = platform::Settings::get();
  previous_ = settings.caBundlePath;
  settings.caBundlePath = testCertificates().caPath;
  platform::Settings::set(settings);
}

ScopedTestCATrust::~ScopedTestCATrust() {
  auto settings = platform::Settings::get();
  settings.caBundlePath = previous_;
  platform::Settings::set(settings);
}

}  // namespace testsupport
