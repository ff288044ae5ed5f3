// A video campaign's precache holds no more memory for a larger video: the video streams into
// its file. Measured in a child process of its own, so the test server's copies of the video
// (in this process) are not counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Middleware/CampaignController.h"
#include "Middleware/Precaching/PrecachingTestSupport.h"
#include "support/ChildRun.h"
#include "support/CreativeFixtures.h"
#include "support/ProcessMemory.h"

namespace velantrix::precaching_test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kVideoBytes = 64 * kMiB;
// What the precache may add to the process's peak, whatever the video's size.
constexpr std::size_t kPeakGrowthBytes = 32 * kMiB;

class PeakMemoryTest : public PrecachingFixture {};

TEST_F(PeakMemoryTest, AVideoCampaignsPeakMemoryDoesNotFollowItsVideo) {
  if (!testsupport::isChildRun()) {
    const std::string origin = server.baseURL();
    server.host("/media/video.mp4", std::string(kVideoBytes, 'v'), "video/mp4");
    testsupport::EndCard card = testsupport::endCard(origin, 20);
    const platform::Json assets = testsupport::hostEndCard(server, origin, card, testsupport::pngImage(64, 64));
    const platform::Json json = {{"videoUrl", origin + "/media/video.mp4"},
                                 {"endAssets", {assets}},
                                 {"endUrl", {origin + card.pagePath}},
                                 {"customImage", origin + card.customImagePath}};
    std::vector<std::pair<std::string, std::string>> environment = {
        {"VELANTRIX_TEST_CAMPAIGN", json.dump()}, {"VELANTRIX_TEST_CA", platform::Settings::get().caBundlePath}};
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory out of use for a while (its quarantine), so the
    // libraries' short-lived buffers would add up to the size of the transfer.
    const char* options = std::getenv("ASAN_OPTIONS");
    environment.emplace_back("ASAN_OPTIONS", std::string(options ? options : "") + ":quarantine_size_mb=0");
#endif
    testsupport::inChildProcess(environment);
    return;
  }

  // The child: the campaign's files are on the parent's server.
  platform::SettingsValues settings = platform::Settings::get();
  settings.caBundlePath = std::getenv("VELANTRIX_TEST_CA");
  platform::Settings::set(settings);
  auto record = campaign(platform::Json::parse(std::getenv("VELANTRIX_TEST_CAMPAIGN")));
  auto controller = CampaignController::make(record, client, "p1");
  Done done;
  const auto memory = testsupport::PeakMemory::start();
  controller->precache(callerQueue, done.callback());
  ASSERT_TRUE(waitFor(done, std::chrono::seconds(90)));
  const std::size_t growth = memory.growthBytes();
  EXPECT_TRUE(done.get<0>()) << (done.get<1>() ? done.get<1>()->debugDescription() : "");
  EXPECT_EQ(std::filesystem::file_size(root + "/" + record->identifier + ".mp4"), kVideoBytes);
  EXPECT_LE(growth, kPeakGrowthBytes) << "the peak grew by " << growth / kMiB << " MiB";
  std::printf("peak memory growth of a 64 MiB video campaign: %.1f MiB\n", static_cast<double>(growth) / kMiB);
}

}  // namespace
}  // namespace velantrix::precaching_test
