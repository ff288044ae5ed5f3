// The benchmarks' file servers, each in a process of its own so that serving the files costs
// the measured process nothing (in the same process the server's copies and page faults compete
// with the session's). Both serve the files of BenchFiles.h under "/bench" and run until their
// standard input closes.
//
// - BenchFileServer.TestServer: the test server core (HTTP/1.1). Started by the benches when no
//   server is given. Prints "<base URL> <CA file>" on one line.
// - BenchFileServer.Nginx: nginx on loopback (support/NginxServer.h), one port for HTTP/1.1 and
//   one for HTTP/2 (scripts/bench starts it). Prints one line "nginx h1=<origin> h2=<origin>
//   ca=<CA file> site=<folder>": a file at <folder>/x is served as <origin>/x on both ports, so a
//   bench may add its own files. Skipped without nginx.
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "BenchFiles.h"
#include "support/NginxServer.h"
#include "support/TestCertificates.h"
#include "support/TestServer.h"

namespace {

void waitForStandardInputToClose() {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

TEST(BenchFileServer, TestServer) {
  testsupport::TestServer server(testsupport::TestServer::Options{testsupport::TestServer::Identity::Trusted, 16});
  std::uint64_t seed = 1;
  for (const auto& file : benchfiles::all()) server.host("/bench/" + file.name, benchfiles::bytes(file.size, seed++));
  std::printf("%s/bench %s\n", server.baseURL().c_str(), testsupport::testCertificates().caPath.c_str());
  std::fflush(stdout);
  waitForStandardInputToClose();
}

TEST(BenchFileServer, Nginx) {
  if (!testsupport::NginxServer::available()) GTEST_SKIP() << "no nginx here (Debian: apt-get install nginx-light)";
  testsupport::NginxServer nginx;
  ASSERT_TRUE(nginx.running());
  std::uint64_t seed = 1;
  for (const auto& file : benchfiles::all()) nginx.host("/bench/" + file.name, benchfiles::bytes(file.size, seed++));
  using Protocol = testsupport::NginxServer::Protocol;
  std::printf("nginx h1=%s h2=%s ca=%s site=%s\n", nginx.origin(Protocol::HTTP1).c_str(),
              nginx.origin(Protocol::HTTP2).c_str(), testsupport::testCertificates().caPath.c_str(),
              nginx.site().c_str());
  std::fflush(stdout);
  waitForStandardInputToClose();
}

}  // namespace
