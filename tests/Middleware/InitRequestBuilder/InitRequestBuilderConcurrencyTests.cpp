// Descriptions built on several threads at once (configure and error reports anywhere) must not
// switch battery monitoring off under each other's readings. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Middleware/InitRequestBuilder.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Device.h"
#include "support/TestEnvironment.h"

namespace velantrix {
namespace {

TEST(InitRequestBuilderConcurrencyTest, BatteryReadingsStayValidAcrossThreads) {
  platform::SettingsValues settings = platform::Settings::get();
  settings.deviceRoot = testsupport::makeTempDir("root");
  platform::Settings::set(settings);
  platform::Device::current().setBattery(platform::BatteryReading{0.55f, platform::DeviceBatteryState::Full});

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 40; ++i) {
        auto body = InitRequestBuilder::requestBody("app", "user", std::nullopt);
        if (body["batteryState"] != "FULL" || body["batteryLevel"].get<double>() != static_cast<double>(0.55f)) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(platform::Device::current().isBatteryMonitoringEnabled());

  platform::Device::current().resetForTesting();
  platform::Settings::reset();
}

}  // namespace
}  // namespace velantrix
