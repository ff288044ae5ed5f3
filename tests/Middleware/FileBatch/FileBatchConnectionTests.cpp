// File batches on the wire: an end card's files share a few kept connections to their host
// instead of one each, and a batch never has more than its width of files under way.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileBatchTestSupport.h"
#include "platform/network/URLSession.h"
#include "support/CreativeFixtures.h"

namespace velantrix::filebatchtest {
namespace {

using namespace std::chrono_literals;
using testsupport::TestServer;

constexpr std::size_t kPerHost = platform::URLSession::kMaximumConnectionsPerHost;

TEST_F(FileBatchTest, AnEndCardsFilesShareAFewKeptConnections) {
  // The server keeps connections for seconds, so each one the batch opens shows; each answer
  // takes a moment, so the files are under way together.
  TestServer kept(TestServer::Options{TestServer::Identity::Trusted, 32, true, 5});
  const testsupport::EndCard card = testsupport::endCard(kept.baseURL(), 20);
  std::vector<testsupport::HostedFile> files = card.assets;
  files.push_back({card.pagePath, card.page, "text/html"});
  files.push_back({card.customImagePath, testsupport::pngImage(8, 8), "image/png"});
  std::vector<std::string> urls;
  for (const auto& file : files) {
    kept.on("GET", file.path, Answer::bytes(file.bytes, file.contentType).delayed(20ms));
    urls.push_back(kept.url(file.path));
  }

  auto done = precache("card", urls);
  ASSERT_TRUE(done.wait(20s));
  EXPECT_TRUE(done.get<0>());
  for (const auto& file : files) EXPECT_EQ(readFile(folder("card") + file.path), file.bytes) << file.path;
  EXPECT_EQ(kept.requestCount(), files.size());
  EXPECT_LE(kept.connectionCount(), kPerHost) << "not one connection per file";
  EXPECT_LE(kept.mostAtOnce(), kPerHost);
}

TEST_F(FileBatchTest, ABatchOverManyHostsKeepsItsWidthOf50) {
  // Twelve hosts take up to 72 transfers at once between them; the batch lets 50 run.
  constexpr int kHosts = 12;
  constexpr int kFilesPerHost = 10;
  struct Count {
    std::mutex mutex;
    std::size_t now = 0;
    std::size_t most = 0;
  };
  auto count = std::make_shared<Count>();
  std::vector<std::unique_ptr<TestServer>> hosts;
  std::vector<std::string> urls;
  for (int h = 0; h < kHosts; ++h) {
    hosts.push_back(std::make_unique<TestServer>(TestServer::Options{TestServer::Identity::Trusted, 8}));
    for (int f = 0; f < kFilesPerHost; ++f) {
      const std::string path = "/f" + std::to_string(f) + ".bin";
      hosts.back()->on("GET", path, [count, path](const testsupport::RecordedRequest&) {
        {
          std::lock_guard lock(count->mutex);
          count->most = std::max(count->most, ++count->now);
        }
        std::this_thread::sleep_for(60ms);
        std::lock_guard lock(count->mutex);
        --count->now;
        return Answer::bytes(path);
      });
      urls.push_back(hosts.back()->url(path));
    }
  }

  auto done = precache("wide", urls);
  ASSERT_TRUE(done.wait(60s));
  EXPECT_TRUE(done.get<0>());
  std::lock_guard lock(count->mutex);
  EXPECT_LE(count->most, 50u);
  EXPECT_GT(count->most, kPerHost) << "the hosts are served side by side";
}

}  // namespace
}  // namespace velantrix::filebatchtest
