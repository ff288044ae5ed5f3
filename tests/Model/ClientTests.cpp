/*
 * Constructs the client with its default services and checks how they are wired: configured base
 * URL, shared network session, standard defaults store and an emptied cache directory. Settings
 * and leftover cache files have to be in place before construction, because that is when both take
 * effect.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Middleware/CacheClient.h"
#include "Middleware/HTTPClient.h"
#include "Middleware/UserDefaultsClient.h"
#include "Model/Client.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/URLSession.h"

namespace velantrix {
namespace {

namespace fs = std::filesystem;

class ClientTest : public ::testing::Test {
 protected:
  // The base URL is set in process-wide settings, so it is put back for the tests that follow.
  void TearDown() override { platform::Settings::reset(); }
};

TEST_F(ClientTest, MakesTheThreeServicesAndWipesWhatAnEarlierProcessCached) {
  platform::SettingsValues settings = platform::Settings::get();
  settings.adServerBaseURL = "https://ads.example.test";
  platform::Settings::set(settings);
  const std::string root = platform::FileManager::defaultManager().cachesDirectory() + "/" +
                           platform::Settings::get().bundleIdentifier + "/com.velantrix";
  fs::create_directories(root + "/OLD");
  // The unnamed stream is destroyed at the end of the statement, which closes the file before the
  // client is made.
  std::ofstream(root + "/OLD/index.html") << "stale";

  Client client;
  ASSERT_NE(client.httpClient, nullptr);
  ASSERT_NE(client.cacheClient, nullptr);
  ASSERT_NE(client.userDefaultsClient, nullptr);
  EXPECT_EQ(client.httpClient->baseURL(), "https://ads.example.test");
  EXPECT_NE(client.httpClient->reachability(), nullptr);
  EXPECT_EQ(client.httpClient->urlSession(), platform::URLSession::shared());
  EXPECT_EQ(client.httpClient->sessionToken(), std::nullopt);
  EXPECT_EQ(client.cacheClient->cacheDirectoryPath(), root);
  // The root directory itself is gone, not just the old entry inside it.
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(&client.userDefaultsClient->defaults(), platform::UserDefaults::standard().get());
}

}  // namespace
}  // namespace velantrix
