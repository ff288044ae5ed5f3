// A screen that ends with an error reports it once, whichever screen and whatever the failure:
// the screen (or its presentation) reports, the facade's wrapper only passes the error on.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Extensions/ErrorExtensions.h"
#include "UserInterface/Screens/ScreensTestSupport.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "velantrix/FileManagerExtensions.h"

namespace velantrix::screens_testing {
namespace {

// Makes screens fail in different ways and checks that each failure gives one completion with an
// error and one report of that same error. A table pairs a name with a function that shows a
// screen and breaks it; the loop then drains the main loop and applies the same checks to each
// row. The rows share one fixture, so a row that changes the window or the settings puts them back
// before the next one runs.
class ScreenFailureReportsTest : public ScreensFixture {};

TEST_F(ScreenFailureReportsTest, EachScreenReportsTheErrorItEndedWithOnce) {
  // Fails a navigation whose page had already begun to arrive, while the helper below fails one
  // before any content came. The web engine reports these separately, so both are tried.
  const auto lost = [](const std::shared_ptr<BaseViewController>& screen) {
    EXPECT_TRUE(engineOf(screen).failNavigationForTesting(
        platform::makeError(platform::kURLErrorDomain, -1005, "The network connection was lost.")));
  };
  const auto cannotConnect = [](const std::shared_ptr<BaseViewController>& screen) {
    EXPECT_TRUE(engineOf(screen).failProvisionalNavigationForTesting(
        platform::makeError(platform::kURLErrorDomain, -1004, "Could not connect to the server.")));
  };
  // The window is missing only while the screen is being shown; it is made key again straight
  // after, because later rows need it.
  const auto withoutWindow = [this](std::function<void()> show) {
    platform::Application::shared().setKeyWindow(nullptr);
    show();
    window->makeKeyAndVisible();
  };
  struct Row {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Row> rows = {
      {"wall page breaks off", [&] { lost(showScreen(Screen::Wall)); }},
      {"wall page cannot connect", [&] { cannotConnect(showScreen(Screen::Wall)); }},
      {"wall host setting is no host",
       [&] {
         // Works on a copy of the settings, so nothing changes until set is called. The good host
         // goes back once the screen has been shown.
         auto settings = platform::Settings::get();
         settings.offerWallHost = "bad host";
         platform::Settings::set(settings);
         showScreen(Screen::Wall);
         settings.offerWallHost = "offerwall.test";
         platform::Settings::set(settings);
       }},
      {"wall without a window", [&] { withoutWindow([&] { showScreen(Screen::Wall); }); }},
      {"popup page cannot be read",
       [&] {
         // The page the show operation wrote, spoilt before the popup reads it.
         auto offer = std::make_shared<const RewardableOffer>(
             platform::Json{{"impressionId", "imp-7"}, {"trackingUrl", "https://track.example/t"}, {"offer", platform::Json::object()}});
         const std::string folder = cache()->cacheDirectoryPath() + "/" + offer->identifier;
         createDirectoryIfNeeded(folder);
         // The byte C3 opens a two-byte UTF-8 sequence, but 28 cannot continue one, so the file
         // exists yet is not valid text.
         EXPECT_FALSE(platform::FileManager::defaultManager().writeAtomically(folder + "/index.html",
                                                                              platform::dataFromString("\xC3\x28 bad")));
         cache()->add(offer, kPlacement);
         auto popup = RewardablePopupVC::make(internal::sharedClient(), kPlacement);
         // The popup is shown directly rather than through the facade, so the facade's wrapper is
         // put around the recorder by hand.
         popup->showOverScreen(nullptr, internal::endingShowWrapper(recorder("screen")));
         platform::MainLoop::runUntilIdle();
       }},
      {"popup without a window", [&] { withoutWindow([&] { showScreen(Screen::Popup); }); }},
      {"end card cannot be loaded",
       [&] {
         cacheCampaign();
         Velantrix::showCampaign(kPlacement, nullptr, recorder("screen"));
         auto screen = std::dynamic_pointer_cast<CampaignVC>(root->presentedViewController());
         ASSERT_TRUE(screen);
         // The page is deleted after the screen is presented but before the main loop runs, so the
         // load finds no file.
         std::filesystem::remove(*screen->htmlPath());
         platform::MainLoop::runUntilIdle();
       }},
      {"campaign without a window", [&] { withoutWindow([&] { showScreen(Screen::EndCard); }); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    events.clear();
    row.run();
    platform::MainLoop::runUntilIdle();
    const auto completions = matching("completion screen");
    // Stops here unless there is exactly one, because the next line reads the first element.
    ASSERT_EQ(completions.size(), 1u);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(completions[0].rfind("completion screen false ", 0), 0u) << completions[0];
    const auto error = completionError("screen");
    ASSERT_TRUE(error);
    // Comparing the whole list checks both the count and the text: a second report from the
    // wrapper would make it longer, and a different error would change the message.
    EXPECT_EQ(matching("report: "), std::vector<std::string>{"report: " + errorMessage(*error)});
    EXPECT_FALSE(Velantrix::isShowingAds());
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }
}

}  // namespace
}  // namespace velantrix::screens_testing
