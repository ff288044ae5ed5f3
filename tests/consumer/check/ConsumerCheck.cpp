// Runs the host programs built against the kit (tests/consumer) against the local HTTPS test ad
// server: VELANTRIX_CONSUMER_HOST names the program "host" (readme_host and poll_host lie beside
// it), VELANTRIX_CONSUMER_RESOURCES the folder in which its kit must find its resources. The
// hosts get the server's URL and the test CA through the environment, as an app would get them
// from its own configuration.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ArgumentVector.h"
#include "support/TestCertificates.h"
#include "support/TestServer.h"

extern char** environ;

namespace {

using testsupport::Answer;
using testsupport::TestServer;

struct ChildResult {
  bool exited = false;
  int status = -1;
};

// Runs the program with extra environment entries; kills it after the timeout.
ChildResult runChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     std::chrono::seconds timeout) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    // The kit must find its resources by itself.
    if (text.rfind("VELANTRIX_RESOURCES_DIR=", 0) != 0) entries.push_back(text);
  }
  entries.insert(entries.end(), environment.begin(), environment.end());
  std::vector<char*> envp = testsupport::nullTerminated(entries);
  std::vector<std::string> args = arguments;
  std::vector<char*> argv = testsupport::nullTerminated(args);

  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string requiredEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A program built beside the host.
std::string sibling(const std::string& name) {
  const std::string host = requiredEnvironment("VELANTRIX_CONSUMER_HOST");
  return host.empty() ? "" : (std::filesystem::path(host).parent_path() / name).string();
}

std::vector<std::string> serverEnvironment(const TestServer& server) {
  return {"VELANTRIX_BASE_URL=" + server.baseURL(), "VELANTRIX_CA_BUNDLE=" + testsupport::testCertificates().caPath};
}

// Runs a host program against a fresh server that answers its session start with `answer`,
// and checks that it ended by itself with `status` after starting one session for `appId`.
void expectOneSessionStart(const std::vector<std::string>& arguments, const std::string& answer, int status,
                           const std::string& appId) {
  SCOPED_TRACE(arguments.front());
  TestServer server;
  ASSERT_NE(server.port(), 0);
  server.on("POST", "/api/init", Answer::json(answer));
  const ChildResult result = runChild(arguments, serverEnvironment(server), std::chrono::seconds(60));
  ASSERT_TRUE(result.exited) << "it did not end by itself";
  EXPECT_EQ(result.status, status) << answer;
  const auto starts = server.requests("/api/init");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].body.find(appId), std::string::npos) << starts[0].body;
}

TEST(Consumer, HostStartsASessionWithTheTestServer) {
  const std::string host = requiredEnvironment("VELANTRIX_CONSUMER_HOST");
  const std::string resources = requiredEnvironment("VELANTRIX_CONSUMER_RESOURCES");
  ASSERT_FALSE(host.empty()) << "set VELANTRIX_CONSUMER_HOST to the host program";
  ASSERT_FALSE(resources.empty()) << "set VELANTRIX_CONSUMER_RESOURCES to the kit's resources folder";
  expectOneSessionStart({host, resources}, R"({"status":"success","token":"consumer-token"})", 0, "consumer-app");
}

// The README's program exits by itself once configure has answered: 0 for a session, 1 for a
// refusal.
TEST(Consumer, ReadmeProgramExitsAfterConfigureWithItsOutcome) {
  const std::string program = sibling("readme_host");
  ASSERT_FALSE(program.empty()) << "set VELANTRIX_CONSUMER_HOST to the host program";
  expectOneSessionStart({program}, R"({"status":"success","token":"readme-token"})", 0, "your-app-id");
  expectOneSessionStart({program}, R"({"status":"error","error":"Unknown app."})", 1, "your-app-id");
}

// A host with its own poll() loop: the session's answer, posted from the URL session's thread,
// wakes it, and so does a main-queue timer.
TEST(Consumer, PollHostRunsTheKitFromItsOwnLoop) {
  const std::string program = sibling("poll_host");
  ASSERT_FALSE(program.empty()) << "set VELANTRIX_CONSUMER_HOST to the host program";
  expectOneSessionStart({program}, R"({"status":"success","token":"poll-token"})", 0, "poll-host-app");
}

}  // namespace
