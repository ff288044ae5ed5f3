// The curl comparison's file server: the test server core in a process of its own, so that
// serving the files costs the measured process nothing (in the same process the server's
// copies and page faults compete with the session's). Started by the comparison; not run by
// hand. Prints "<base URL> <CA file>" on one line, then serves until its standard input closes.
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "BenchFiles.h"
#include "support/TestCertificates.h"
#include "support/TestServer.h"

namespace {

TEST(BenchFileServer, ServesUntilStandardInputCloses) {
  testsupport::TestServer server(testsupport::TestServer::Options{testsupport::TestServer::Identity::Trusted, 16});
  std::uint64_t seed = 1;
  for (const auto& file : benchfiles::all()) server.host("/bench/" + file.name, benchfiles::bytes(file.size, seed++));
  std::printf("%s/bench %s\n", server.baseURL().c_str(), testsupport::testCertificates().caPath.c_str());
  std::fflush(stdout);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

}  // namespace
