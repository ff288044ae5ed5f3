#pragma once
// The local HTTPS ad server core shared by the tests and the demo ad server: cpp-httplib on 127.0.0.1, an ephemeral port, a certificate
// made by TestCertificates. Each test scripts answers per method and raw path, with fault modes,
// and reads back every request it received. Thread-safe: handlers run on the server's own
// threads, the test calls in from its thread.
//
//   testsupport::TestServer server;                       // listening when constructed
//   server.on("GET", "/api/canView/p1", Answer::text("true"));
//   URLRequest request(server.url("/api/canView/p1"));
//   ...
//   ASSERT_TRUE(server.waitForRequests(1));
//   EXPECT_EQ(server.requests()[0].target, "/api/canView/p1");
//
// Routing: a route matches the method and the raw path (the request target before "?",
// byte for byte as sent, nothing decoded). A HEAD request uses the GET route. Unrouted
// requests answer 404 "Not Found". Every request is recorded, routed or not.
//
// What cpp-httplib 0.11.4 gives: Request::target is the raw request target exactly as sent
// (checked: "/a%2Fb/./c/../d%20e?x=%41" arrives unchanged), while Request::path and params are
// decoded. The recording therefore uses target. Header fields are not byte-exact: the library
// sorts them by name (the order of different fields is lost), trims their values and drops a
// field whose value is empty. Tests that need the header bytes as sent use RawTLSServer.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;               // raw, byte for byte (path and query)
  std::string path;                 // raw target before "?"
  std::optional<std::string> query;  // raw text after "?", when there is one
  HeaderList headers;
  std::string body;
  std::chrono::steady_clock::time_point time;
  // The client's port: requests with the same one came over the same connection.
  int clientPort = 0;

  // Value of the first field with that name (any case); absent when there is none.
  std::optional<std::string> header(std::string_view name) const;
};

// One scripted answer, with an optional fault. Builders return a copy to chain:
//   Answer::json(R"({"status":"success"})").withDelay(2s)
struct Answer {
  int status = 200;
  HeaderList headers;  // sent as given; Content-Type is taken from here (default application/json)
  std::string body;

  // Faults. They combine where that makes sense (delay, then drip, then truncation).
  std::chrono::milliseconds delayBeforeHeaders{0};  // wait before anything is sent
  std::size_t dripBytes = 0;                         // > 0: send the body this many bytes at a time,
  std::chrono::milliseconds dripInterval{0};         //   waiting this long before each piece
  std::optional<std::size_t> truncateAfter;          // announce the full Content-Length, send only
                                                     //   this many body bytes, then close
  bool chunked = false;                              // no Content-Length, chunked encoding
  bool gzip = false;                                 // body sent gzip-compressed (Content-Encoding)

  static Answer json(std::string body, int status = 200);
  static Answer text(std::string body, int status = 200);
  static Answer bytes(std::string body, std::string contentType = "application/octet-stream", int status = 200);
  static Answer html(std::string body, int status = 200);
  static Answer withStatus(int status);
  // A redirect (302 unless told otherwise) to location.
  static Answer redirect(std::string location, int status = 302);
  static Answer notFound();

  Answer header(std::string name, std::string value) const;
  Answer delayed(std::chrono::milliseconds delay) const;
  Answer dripped(std::size_t bytesPerPiece, std::chrono::milliseconds interval) const;
  Answer truncated(std::size_t bytesSent) const;
  // Headers (with a Content-Length of at least 1), then the connection closes with no body.
  Answer closedAfterHeaders() const;
  Answer chunkedBody() const;
  Answer gzipped() const;
};

using Responder = std::function<Answer(const RecordedRequest&)>;

class TestServer {
 public:
  enum class Identity {
    Trusted,          // the test CA's server certificate (SAN 127.0.0.1 and localhost)
    UntrustedIssuer,  // right names, unknown CA
    SelfSigned,       // right names, self-signed
    WrongHost,        // the test CA, but for another host name
    Expired,          // the test CA, right names, expired
    PlainHTTP,        // no TLS at all
  };
  struct Options {
    Identity identity = Identity::Trusted;
    // Connections served at once (each keep-alive connection holds one thread).
    std::size_t threads = 32;
    // false: one request per connection ("Connection: close"). true: connections are kept, but
    // closed by the server after ~10 ms idle, so a reused one may die under a new request. The
    // library waits so before a connection's first request too: on a busy machine a new one can
    // close before its request arrives, so no test may count on every request being answered
    // (RawTLSServer scripts this race exactly).
    bool keepAlive = false;
    // With keepAlive: > 0 keeps an idle connection this long instead (and serves any number of
    // requests on it), for tests that count connections. The server's threads then take as long
    // to end after stop().
    int keepAliveSeconds = 0;
  };

  // Starts listening; a failure to start goes to the failure handler (below) and port() is 0.
  TestServer();
  explicit TestServer(Options options);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const;
  // "https://127.0.0.1:<port>" ("http://" for PlainHTTP), without a trailing "/".
  std::string baseURL() const;
  // baseURL() + target (target starts with "/").
  std::string url(std::string_view target) const;

  // Routes; a later call for the same method and path replaces the earlier one.
  void on(std::string method, std::string path, Answer answer);
  // Each request takes the next answer; the last one repeats.
  void on(std::string method, std::string path, std::vector<Answer> answers);
  void on(std::string method, std::string path, Responder responder);
  // `failures` requests get `failure` (503 by default), then every request gets `success`.
  void failThenServe(std::string method, std::string path, int failures, Answer success,
                     Answer failure = Answer::withStatus(503));
  // Static creative hosting: GET (and HEAD) of path answers the bytes.
  void host(std::string path, std::string bytes, std::string contentType = "application/octet-stream");

  // Requests whose raw path is path, routed or not.
  std::size_t hits(std::string_view path) const;
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;
  std::size_t requestCount() const;
  // Connections that brought requests (distinct client ports).
  std::size_t connectionCount() const;
  // The most requests the server was answering at once (from arrival to the end of the
  // answer's delay), since the start or clearRequests().
  std::size_t mostAtOnce() const;
  // Waits (bounded) until at least n requests have arrived in all, or to path.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool waitForHits(std::string_view path, std::size_t n,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clearRequests();

  // Stops listening at once and wakes every delayed or dripping answer. Idempotent; the
  // destructor calls it. Connection threads still ending are joined by joinStoppedServers().
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Where a server that cannot start says so: the test programs fail the current test, other
// programs (the demo ad server) print to the standard error when none is set.
// The zip and file writers of the support code report to it too.
using ServerFailureHandler = std::function<void(const std::string& message)>;
void setServerFailureHandler(ServerFailureHandler handler);
void reportSupportFailure(const std::string& message);

// Waits until every stopped server's threads have ended (a keep-alive connection can hold one
// until its time-out). The test programs call it before they remove their temporary folders, so
// no connection still ending can touch a descriptor a removal has reused.
void joinStoppedServers();

// Trusts the test CA for as long as it lives: sets Settings::caBundlePath, and puts the settings
// back as they were when it ends. Used by every fixture that talks to a TestServer.
class ScopedTestCATrust {
 public:
  ScopedTestCATrust();
  ~ScopedTestCATrust();
  ScopedTestCATrust(const ScopedTestCATrust&) = delete;
  ScopedTestCATrust& operator=(const ScopedTestCATrust&) = delete;

 private:
  std::string previous_;
};

}  // namespace testsupport
