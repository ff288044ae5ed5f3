#pragma once
// A bare TLS listener on 127.0.0.1 for what cpp-httplib hides or tidies up: it records each
// request's bytes exactly as they arrived (header order, empty values, trailing spaces) and
// answers with scripted raw bytes, or with nothing at all. A connection is closed after one
// answer unless that answer keeps it for the client's next request; it is never closed before
// its first request has arrived (up to 2 s). Thread-safe: its own threads serve, one per
// connection; the test calls in.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class RawTLSServer {
 public:
  // What becomes of a connection once its answer went out.
  enum class Then {
    Close,     // close_notify, then the socket closes
    Drop,      // the socket closes without close_notify
    Reset,     // the socket is reset (RST), without close_notify
    KeepOpen,  // the connection waits for the client's next request
  };

  // Trusted identity (the test CA's server certificate). Listening when constructed; a failure
  // fails the current test and port() is 0.
  RawTLSServer();
  ~RawTLSServer();
  RawTLSServer(const RawTLSServer&) = delete;
  RawTLSServer& operator=(const RawTLSServer&) = delete;

  // What every request gets once its bytes have been read, unless a queued answer is waiting.
  // Empty: no answer. The one-argument form then closes the connection (Close; Drop when empty).
  // The default is a small 200 answer with "Connection: close".
  void setReply(std::string rawBytes);
  void setReply(std::string rawBytes, Then then);
  // An answer for one request: queued answers go to the next requests in order, before the
  // setReply() one applies again.
  void queueReply(std::string rawBytes, Then then = Then::Close);
  // A kept connection that stays idle for longer than this after an answer is closed
  // (close_notify), as a keep-alive time-out does. Zero (the default): it waits up to 2 s.
  void closeKeptConnectionsIdleFor(std::chrono::milliseconds idle);

  int port() const;
  std::string url(std::string_view target) const;

  // Each request's head and body, byte for byte, in the order they were read.
  std::vector<std::string> requests() const;
  // For each of requests(), the connection it came on: 0 for the first one accepted, then 1...
  std::vector<std::size_t> requestConnections() const;
  // Connections accepted so far.
  std::size_t connectionCount() const;
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // The header lines of a recorded request, in order, without the request line and CRLFs.
  static std::vector<std::string> headerLines(const std::string& rawRequest);

  // Stops listening and ends every connection (one whose request is still arriving may take up
  // to 2 s).
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
