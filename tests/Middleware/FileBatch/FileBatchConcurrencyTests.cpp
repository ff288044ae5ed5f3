/*
 * Starts file batches from places where waiting could block the batch itself, and from many
 * threads at once, and checks that each one ends. Batches go through the fixture's cache_, with a
 * new FileDownloader each, and report whether all files succeeded along with the list of files. An
 * empty URL is put into most batches as an entry that cannot be downloaded, so a batch with
 * failures must still complete. Futures turn a hang into a failed wait.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "FileBatchTestSupport.h"
#include "platform/network/URLSession.h"

namespace velantrix::filebatchtest {
namespace {

using namespace std::chrono_literals;

// The precaching retries start a new batch from a batch's completion, that is from inside
// "CacheClientQueue", and the campaign screen's precache starts from a URL session completion.
TEST_F(FileBatchTest, ABatchStartedFromCacheClientQueueOrASessionCompletionEnds) {
  server_.host("/a.png", "A");
  server_.host("/b.png", "B");
  server_.on("GET", "/ping", Answer::text("pong"));

  // The futures are declared ahead of the calls and their callbacks captured by value, so the
  // inner lambdas do not refer to a local callback.
  BatchDone nested;
  auto nestedCallback = nested.callback();
  BatchDone first;
  auto firstCallback = first.callback();
  cache_->precacheFiles("one", {server_.url("/a.png"), ""}, "", std::make_shared<FileDownloader>(),
                        [&, firstCallback, nestedCallback](bool all, const Files& files) {
                          firstCallback(all, files);
                          // A retry from the completion, on "CacheClientQueue".
                          cache_->precacheFiles("one", {server_.url("/a.png")}, "", std::make_shared<FileDownloader>(),
                                                nestedCallback);
                        });

  BatchDone fromSession;
  auto sessionCallback = fromSession.callback();
  platform::URLSession::shared()
      ->dataTask(platform::URLRequest(server_.url("/ping")),
                 [&, sessionCallback](std::optional<platform::Data>, std::optional<platform::HTTPURLResponse>,
                                      platform::ErrorPtr) {
                   cache_->precacheFiles("two", {server_.url("/b.png"), ""}, "", std::make_shared<FileDownloader>(),
                                         sessionCallback);
                 })
      ->resume();

  BatchDone fromCacheQueue;
  auto queueCallback = fromCacheQueue.callback();
  // Runs the call on the cache's own queue with nothing to download, so the batch must end without
  // needing that queue to be free during the call.
  cache_->dispatchQueue()->async([&, queueCallback] {
    cache_->precacheFiles("three", {""}, "", std::make_shared<FileDownloader>(), queueCallback);
  });

  ASSERT_TRUE(first.wait(10s));
  ASSERT_TRUE(nested.wait(10s));
  ASSERT_TRUE(fromSession.wait(10s));
  ASSERT_TRUE(fromCacheQueue.wait(10s));
  EXPECT_TRUE(nested.get<0>());
  // The empty URL makes the batch as a whole fail, yet the file next to it is downloaded and
  // stored.
  EXPECT_FALSE(fromSession.get<0>());
  EXPECT_TRUE(fromSession.get<1>().at(0)->isDownloaded);
  EXPECT_EQ(readFile(folder("two") + "/b.png"), "B");
}

// Many batches at once, each with files finishing together: each completes once, and the
// registry ends empty.
TEST_F(FileBatchTest, ConcurrentBatchesEachCompleteOnce) {
  for (int i = 0; i < 20; ++i) server_.host("/f" + std::to_string(i) + ".bin", std::string(1000, 'x'));
  // Sized before the threads start: each uses its own element by reference, and growing the vector
  // would move them.
  std::vector<BatchDone> batches(8);
  std::vector<std::thread> threads;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    // b is captured by value because the loop changes it while threads are running.
    threads.emplace_back([&, b] {
      std::vector<std::string> urls;
      for (int i = 0; i < 20; ++i) urls.push_back(server_.url("/f" + std::to_string(i) + ".bin"));
      urls.push_back("");
      cache_->precacheFiles("batch" + std::to_string(b), urls, "", std::make_shared<FileDownloader>(),
                            batches[b].callback());
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& batch : batches) {
    ASSERT_TRUE(batch.wait(20s));
    EXPECT_EQ(batch.callCount(), 1u);
    EXPECT_FALSE(batch.get<0>());
    // Twenty files and the empty URL: the failed entry is listed too.
    EXPECT_EQ(batch.get<1>().size(), 21u);
  }
  // Checked after all eight batches have completed, when no entry may be left behind.
  EXPECT_EQ(cache_->numberOfDownloadQueues(), 0u);
}

}  // namespace
}  // namespace velantrix::filebatchtest
