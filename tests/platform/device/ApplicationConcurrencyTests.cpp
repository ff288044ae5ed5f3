#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uikit/Application.h"

namespace {

using platform::Application;

// The kit begins a download's task on the caller's thread and ends it on the URL session's
// callback queue; the registry must hold up when many threads do so at once.
TEST(ApplicationConcurrencyTest, TasksBegunAndEndedOnManyThreadsAllEnd) {
  auto& app = Application::shared();
  app.resetForTesting();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        auto id = Application::shared().beginBackgroundTask([] {});
        if (i % 10 == 0) Application::shared().expireBackgroundTasks();
        Application::shared().endBackgroundTask(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(app.activeBackgroundTasks().empty());
  EXPECT_EQ(app.endedBackgroundTasks().size(), 200u);
  app.resetForTesting();
}

}  // namespace
