/*
 * Runs four writer threads and four reader threads against one shared cache, then checks the
 * totals once all have been joined. The writers fill three placements in turn while the readers
 * poll the lookups and claim campaigns. The atomic flag keeps readers polling until the writers
 * have been joined, and the atomic counter adds up the claims across readers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Middleware/CacheClient.h"
#include "Model/Campaign.h"
#include "Model/RewardableOffer.h"
#include "support/TestEnvironment.h"

namespace velantrix {
namespace {

// Writers add campaigns, offers, videos and the template while readers count, look up and take
// campaigns; every campaign must end up listed once and taken by exactly one reader.
TEST(CacheClientConcurrencyTest, MapsStayConsistentUnderConcurrentWritersAndReaders) {
  auto cache = CacheClient::make(testsupport::makeTempDir("caches"));
  constexpr int writers = 4;
  constexpr int readers = 4;
  constexpr int perWriter = 200;
  const std::vector<std::string> placements{"p0", "p1", "p2"};

  std::atomic<int> taken{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;

  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < perWriter; ++i) {
        platform::Json json = platform::Json::object();
        json["hash"] = "h" + std::to_string(w) + "-" + std::to_string(i);
        // For one writer, i % 3 puts 67 campaigns in p0, 67 in p1 and 66 in p2, so four writers
        // add 268, 268 and 264, or 800 together.
        cache->add(std::make_shared<Campaign>(json), placements[static_cast<std::size_t>(i) % placements.size()]);
        if (i % 20 == 0) {
          cache->add(std::make_shared<const RewardableOffer>(platform::Json::object()), placements[0]);
          cache->setRewardablePopup("template " + std::to_string(i));
          const std::string key = "W" + std::to_string(w) + "-" + std::to_string(i);
          EXPECT_EQ(cache->add(platform::dataFromString(key), key, "mp4"), nullptr);
        }
      }
    });
  }
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      const std::string& placement = placements[static_cast<std::size_t>(r) % placements.size()];
      auto takeAll = [&] {
        // Readers 0 and 3 share p0 and may be handed the same campaign, so only a markUsed that
        // returns true is counted.
        while (auto next = cache->getNextCampaign(placement)) {
          if (next->markUsed()) taken.fetch_add(1);
        }
      };
      while (writing.load()) {
        (void)cache->getNumberOfCampaigns(placement);
        (void)cache->getCampaigns(placement).size();
        (void)cache->getCampaign("h0-0");
        (void)cache->getOffer(placements[0]);
        (void)cache->rewardablePopup();
        (void)cache->getFilePath("W0-0");
        takeAll();
      }
      // A campaign may arrive after the loop's last pass. The flag drops only once the writers are
      // joined, so this final pass sees all that was added.
      takeAll();
    });
  }
  for (int w = 0; w < writers; ++w) threads[static_cast<std::size_t>(w)].join();
  writing.store(false);
  for (std::size_t t = writers; t < threads.size(); ++t) threads[t].join();

  std::size_t listed = 0;
  for (const auto& placement : placements) {
    listed += cache->getCampaigns(placement).size();
    // Readers cover every placement, so nothing is left ready.
    EXPECT_EQ(cache->getNumberOfCampaigns(placement), 0u);
  }
  EXPECT_EQ(listed, static_cast<std::size_t>(writers * perWriter));
  EXPECT_EQ(taken.load(), writers * perWriter);
  // The last writer's last hash, and below it the last key written, since i % 20 is last zero at
  // 180.
  EXPECT_NE(cache->getCampaign("h3-199"), nullptr);
  EXPECT_EQ(cache->getFilePath("W3-180"), cache->cacheDirectoryPath() + "/W3-180.mp4");
}

}  // namespace
}  // namespace velantrix
