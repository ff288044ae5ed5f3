/*
 * Gives the test program one temporary root folder, runs the GoogleTest tests with their home
 * inside it and removes it at the end. main() stores the root first, because makeTempDir() builds
 * its paths on it. The environment, certificate folder and failure handler are also set before the
 * first test runs.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/TestServer.h"

namespace testsupport {

namespace {
std::string& rootStorage() {
  static std::string root;
  return root;
}
}  // namespace

const std::string& testRoot() { return rootStorage(); }

std::string makeTempDir(const std::string& prefix) {
  // mkdtemp() replaces the six X characters in place, so pattern holds the real folder name
  // afterwards.
  std::string pattern = testRoot() + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

int unusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // The port stays 0 from the zero-initialisation, which makes bind() pick a free one;
  // getsockname() then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace testsupport

int main(int argc, char** argv) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/velantrix-test-XXXXXX";
  if (!mkdtemp(pattern.data())) return 2;
  testsupport::rootStorage() = pattern;
  setenv("HOME", pattern.c_str(), 1);
  setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (pattern + "/Documents").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);

  testsupport::setCertificateFolder(pattern + "/certs");
  testsupport::setServerFailureHandler([](const std::string& message) { ADD_FAILURE() << message; });

  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();

  // No server thread may still be ending while the folder goes.
  testsupport::joinStoppedServers();

  // With an error_code, a failed removal does not throw, and the tests' result is still returned.
  std::error_code ec;
  if (!std::getenv("VELANTRIX_KEEP_TEST_ROOT")) std::filesystem::remove_all(pattern, ec);
  return rc;
}
