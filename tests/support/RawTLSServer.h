#pragma once
// A bare TLS listener on 127.0.0.1 for what cpp-httplib hides or tidies up: it records each
// request's bytes exactly as they arrived (header order, empty values, trailing spaces) and
// answers with scripted raw bytes, or with nothing at all. One connection at a time, each
// closed after one answer. Thread-safe: its own thread serves, the test calls in.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class RawTLSServer {
 public:
  // Trusted identity (the test CA's server certificate). Listening when constructed; a failure
  // fails the current test and port() is 0.
  RawTLSServer();
  ~RawTLSServer();
  RawTLSServer(const RawTLSServer&) = delete;
  RawTLSServer& operator=(const RawTLSServer&) = delete;

  // What every connection gets once its request has been read. Empty: the connection closes
  // with no answer. The default is a small 200 answer with "Connection: close".
  void setReply(std::string rawBytes);

  int port() const;
  std::string url(std::string_view target) const;

  // Each request's head and body, byte for byte.
  std::vector<std::string> requests() const;
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // The header lines of a recorded request, in order, without the request line and CRLFs.
  static std::vector<std::string> headerLines(const std::string& rawRequest);

  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
