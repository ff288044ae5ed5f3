#pragma once
// nginx on loopback, for what the test server core cannot do (HTTP/2) and for the benchmarks:
// one port speaks HTTP/1.1, one HTTP/2, both with the test CA's certificate, both serving one
// folder (<site>/x is <origin>/x). Every request is logged with the serial number of its
// connection. Needs an nginx program (Debian: nginx-light); tests skip without one.
//
//   testsupport::NginxServer nginx;                   // running when constructed
//   if (!nginx.running()) GTEST_SKIP() << "no nginx";
//   nginx.host("/a.bin", "bytes");
//   ... GET nginx.origin(NginxServer::Protocol::HTTP2) + "/a.bin" ...
//   nginx.waitForRequests(1);
//   EXPECT_EQ(nginx.requests()[0].protocol, "HTTP/2.0");
//
// With an upstream ("http://127.0.0.1:<port>", a TestServer), both ports pass every request on
// to it unbuffered, so its scripted answers and faults reach clients over HTTP/2 as well.
//
// Thread-safe. nginx stops when the object goes.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

class NginxServer {
 public:
  enum class Protocol { HTTP1, HTTP2 };

  struct LoggedRequest {
    int port = 0;            // the server port it came to
    std::string connection;  // nginx's serial number of the connection
    std::string protocol;    // "HTTP/1.1", "HTTP/2.0"
    std::string target;      // the request target as sent
  };

  // Whether there is an nginx program to run.
  static bool available();

  // Starts nginx over a new folder below the test root. Without nginx, running() is false and
  // nothing is reported; a start that fails goes to the support failure handler.
  NginxServer() : NginxServer(std::string()) {}
  explicit NginxServer(const std::string& upstream);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool running() const { return pid_ > 0; }
  // "https://127.0.0.1:<port>", without a trailing "/".
  std::string origin(Protocol protocol) const;
  // The folder it serves.
  const std::string& site() const { return site_; }
  // Writes a file of the site (path from "/"), creating its folders.
  void host(const std::string& path, const std::string& bytes) const;

  // The requests answered so far, in the order nginx logged them (when each answer ended).
  std::vector<LoggedRequest> requests() const;
  // Waits (bounded) until at least n requests are logged.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  std::string folder_;
  std::string site_;
  int ports_[2] = {0, 0};
  pid_t pid_ = -1;
};

}  // namespace testsupport
