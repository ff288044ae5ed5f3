/*
 * Gives the test process a private temporary root and runs the GoogleTest suite inside it. The
 * environment, certificate folder and failure handler are set before any test runs, so code that
 * looks them up later finds the temporary paths.
 */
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
  std::string pattern = testRoot() + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

}  // namespace testsupport

int main(int argc, char** argv) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/velantrix-test-XXXXXX";
  // Without a root no test runs, and the exit code is 2.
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

  std::error_code ec;
  // The error_code overload does not throw, so a failed clean-up leaves the test result unchanged.
  if (!std::getenv("VELANTRIX_KEEP_TEST_ROOT")) std::filesystem::remove_all(pattern, ec);
  return rc;
}
