#pragma once
// Shared bits of the URL session tests: a fixture that trusts the test CA and runs one server,
// and a helper that starts a task and hands back its future.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Settings.h"
#include "platform/network/URLSession.h"
#include "support/TestFuture.h"
#include "support/TestServer.h"

namespace networktests {

using platform::Data;
using platform::ErrorPtr;
using platform::HTTPURLResponse;
using platform::URLRequest;
using platform::URLSession;
using testsupport::Answer;
using testsupport::TestServer;
using namespace std::chrono_literals;

using Completion = testsupport::TestFuture<std::optional<Data>, std::optional<HTTPURLResponse>, ErrorPtr>;

inline Completion start(URLRequest request, const std::shared_ptr<URLSession>& session = URLSession::shared()) {
  Completion done;
  session->dataTask(std::move(request), done.callback())->resume();
  return done;
}

// The body as text; "<no body>" when absent, so a failed expectation reads well.
inline std::string bodyText(const std::optional<Data>& body) {
  return body ? platform::stringFromData(*body) : "<no body>";
}

inline std::string describe(const ErrorPtr& error) { return error ? error->debugDescription() : "<no error>"; }

class NetworkTest : public ::testing::Test {
 protected:
  // Changes one setting for the rest of the test (the fixture restores all at the end).
  template <typename Change>
  void changeSettings(Change change) {
    auto values = platform::Settings::get();
    change(values);
    platform::Settings::set(values);
  }

  void TearDown() override { platform::Settings::set(saved_); }

  platform::SettingsValues saved_ = platform::Settings::get();
  testsupport::ScopedTestCATrust trust_;
  TestServer server_;
};

// Expects a failure of the URL domain with that code, with neither body nor response.
inline void expectURLError(Completion& done, long code) {
  ASSERT_TRUE(done.wait()) << "no completion";
  auto& [body, response, error] = done.value();
  ASSERT_TRUE(error) << "expected code " << code << ", got success with status "
                     << (response ? response->statusCode : 0);
  EXPECT_EQ(error->domain(), platform::kURLErrorDomain);
  EXPECT_EQ(error->code(), code) << error->debugDescription();
  EXPECT_FALSE(body.has_value());
  EXPECT_FALSE(response.has_value());
}

}  // namespace networktests
