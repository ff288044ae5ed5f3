// The video phase: countdown rings keyed by playback time, background and foreground, skip,
// mute, gravity, orientations, the impression report and the precache it asks for.
#include <cmath>

#include "UserInterface/Campaign/CampaignTestSupport.h"

namespace velantrix::campaign_testing {
namespace {

// A ring that has not ticked yet has no label text, and this maps that to "", so the tests can
// compare against a plain string.
std::string labelOf(const std::shared_ptr<TimerView>& ring) {
  return ring->label()->text().value_or("");
}

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class CampaignPlaybackTest : public CampaignFixture {};

// The first five seconds show a countdown ring in place of the skip button. Between whole seconds
// the label is the remainder rounded up: at 1.2 s of playback 3.8 s are left and it reads 4, at
// 4.8 s 0.2 s are left and it reads 1.
TEST_F(CampaignPlaybackTest, SkipRingCountsDownAndTheButtonAppearsAtFiveSecondsOfPlayback) {
  cacheCampaign();
  auto screen = show();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->playerPlaceholder()->isHidden());
  EXPECT_TRUE(screen->durationTimerView()->isHidden());
  EXPECT_TRUE(screen->skipVideoButton()->isHidden());
  EXPECT_EQ(labelOf(screen->skipVideoTimerView()), "");  // nothing before the first tick

  struct Row {
    double t;
    const char* label;
  };
  // The rows at whole seconds pin which side of the boundary the label falls on: 1.0 still reads
  // 5, while 4.0 already reads 1.
  const Row rows[] = {{0.2, "5"}, {1.0, "5"}, {1.2, "4"}, {2.2, "3"}, {3.2, "2"}, {4.0, "1"}, {4.8, "1"}};
  double now = 0;
  for (const auto& row : rows) {
    // Row times are absolute and advance() takes a distance, so the previous time is subtracted.
    // From 0.2 to 1.0 that is 0.8 s, or four ticks.
    advance(row.t - now);
    now = row.t;
    SCOPED_TRACE(row.t);
    EXPECT_EQ(labelOf(screen->skipVideoTimerView()), row.label);
    EXPECT_FALSE(screen->skipVideoTimerView()->isHidden());
    EXPECT_TRUE(screen->skipVideoButton()->isHidden());
  }
  // The tick from 4.8 to 5.0 swaps the two controls: the ring goes and the button comes.
  advance(0.2);  // t = 5.0
  EXPECT_TRUE(screen->skipVideoTimerView()->isHidden());
  EXPECT_FALSE(screen->skipVideoButton()->isHidden());
  // The remaining-time ring is kept up to date though hidden.
  EXPECT_EQ(labelOf(screen->durationTimerView()), "26");
  EXPECT_TRUE(screen->durationTimerView()->isHidden());
}

// Here the remaining-time ring is on show from the start and the skip controls stay hidden. After
// one tick 29.8 s are left, which reads 30; at 29.2 s only 0.8 s are left, which reads 1.
TEST_F(CampaignPlaybackTest, RewardedVideoHasNoSkipAndShowsTheRemainingTime) {
  CampaignShape shape;
  shape.adUnitType = "rewarded_video";
  cacheCampaign(shape);
  auto screen = show();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->durationTimerView()->isHidden());
  advance(0.2);
  EXPECT_EQ(labelOf(screen->durationTimerView()), "30");
  advance(29.0);  // t = 29.2
  EXPECT_EQ(labelOf(screen->durationTimerView()), "1");
  EXPECT_TRUE(screen->skipVideoButton()->isHidden());
  EXPECT_TRUE(screen->skipVideoTimerView()->isHidden());
}

TEST_F(CampaignPlaybackTest, IndefiniteDurationUpdatesNoRingAndNeverShowsSkip) {
  CampaignShape shape;
  shape.video.indefiniteDuration = true;
  cacheCampaign(shape);
  auto screen = show();
  ASSERT_TRUE(screen);
  // Six seconds is past the point where a video of known length would offer its skip button, so
  // the hidden button below is no matter of being early.
  advance(6.0);
  EXPECT_EQ(labelOf(screen->skipVideoTimerView()), "");
  EXPECT_EQ(labelOf(screen->durationTimerView()), "");
  EXPECT_TRUE(screen->skipVideoButton()->isHidden());
}

// A video with nothing to play, or less than a tick of it, has played to its end: "finished"
// goes out, the reward is asked for, the end card shows and its "closead" ends the screen.
TEST_F(CampaignPlaybackTest, VeryShortVideosEndAndGiveWayToTheEndCard) {
  // Nothing to play at all, half a tick, and exactly one tick.
  for (double length : {0.0, 0.1, 0.2}) {
    SCOPED_TRACE(length);
    // The log and the request counts are compared exactly in each round, so what the round before
    // left behind has to go first.
    events.clear();
    server.clearRequests();
    CampaignShape shape;
    shape.adUnitType = "rewarded_video";
    shape.video.durationSeconds = length;
    cacheCampaign(shape);
    auto screen = show();
    ASSERT_TRUE(screen);
    if (length > 0) {
      // The clock is moved directly because advance() knows only whole ticks: 0.09 s would round
      // to no step, and 0.19 s to a full 0.2 s step that overshoots the end.
      platform::Clock::advance(length - 0.01);
      platform::MainLoop::runUntilIdle();
      EXPECT_FALSE(screen->playerPlaceholder()->isHidden()) << "nothing before the end";
      platform::Clock::advance(0.01);
      platform::MainLoop::runUntilIdle();
    }
    EXPECT_TRUE(screen->playerPlaceholder()->isHidden());
    EXPECT_TRUE(screen->playerControlsView()->isHidden());
    // With no length the label is never set; the other two lengths leave it at 1.
    EXPECT_EQ(labelOf(screen->durationTimerView()), length > 0 ? "1" : "");
    ASSERT_TRUE(waitForHits("/api/impressions/imp-1/finished", 1));
    ASSERT_TRUE(waitForHits("/api/canReward/p1", 1));
    // The end card is already up, so its link is what ends the screen and lets the show's
    // completion run.
    EXPECT_TRUE(click(screen, "closead://"));
    // The whole list is compared, so a second completion would fail too. The showing state is
    // already cleared when the completion reads it.
    EXPECT_EQ(matching("completion show"), std::vector<std::string>{"completion show true null [main] showing=no"});
    // Closing the card must not send the "finished" report again.
    EXPECT_EQ(server.hits("/api/impressions/imp-1/finished"), 1u);
  }
}

// The device turns and the interface with it: the video's gravity follows once the size change
// of the screen has ended.
TEST_F(CampaignPlaybackTest, TheGravityIsChosenAgainWhenASizeChangeEnds) {
  cacheCampaign();  // a portrait video
  auto screen = show();
  ASSERT_TRUE(screen);
  using G = platform::LayerVideoGravity;
  EXPECT_EQ(screen->playerLayer()->videoGravity(), G::ResizeAspectFill);
  // The rotation's notification comes first, while the screen is still portrait.
  platform::Application::shared().setStatusBarOrientation(platform::InterfaceOrientation::LandscapeRight);
  // UIKit names the two enums from opposite sides, so a device in LandscapeLeft goes with an
  // interface in LandscapeRight.
  platform::Device::current().rotate(platform::DeviceOrientation::LandscapeLeft);
  platform::MainLoop::runUntilIdle();
  // The notification alone changes nothing: the view still has its portrait size, so a portrait
  // video still fills it.
  EXPECT_EQ(screen->playerLayer()->videoGravity(), G::ResizeAspectFill);

  // The portrait size of 375 by 667 with its sides swapped. The view takes the new frame at once,
  // but the change itself lasts for the transition's duration.
  ASSERT_TRUE(platform::Screen::main().transitionToSize(667, 375));
  EXPECT_EQ(screen->view()->frame(), platform::Rect(0, 0, 667, 375));
  // Stops 0.01 s short of the end, so that the last step below is the one that completes the
  // transition.
  platform::Clock::advance(platform::ViewController::kTransitionDuration - 0.01);
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(screen->playerLayer()->videoGravity(), G::ResizeAspectFill) << "not before the change has ended";
  platform::Clock::advance(0.01);
  platform::MainLoop::runUntilIdle();
  // A portrait video on a landscape screen is fitted whole, as filling would crop most of its
  // height.
  EXPECT_EQ(screen->playerLayer()->videoGravity(), G::ResizeAspect);

  // And back upright.
  platform::Application::shared().setStatusBarOrientation(platform::InterfaceOrientation::Portrait);
  platform::Device::current().rotate(platform::DeviceOrientation::Portrait);
  ASSERT_TRUE(platform::Screen::main().transitionToSize(375, 667));
  platform::Clock::advance(platform::ViewController::kTransitionDuration);
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(screen->playerLayer()->videoGravity(), G::ResizeAspectFill);
}

// The position is held over a stay in the background, and both the player and the skip countdown
// go on from it.
TEST_F(CampaignPlaybackTest, BackgroundPausesAndForegroundResumesAtTheExactPosition) {
  cacheCampaign();
  auto screen = show();
  ASSERT_TRUE(screen);
  advance(3.0);
  platform::Application::shared().enterBackground();
  platform::MainLoop::runUntilIdle();
  // Ten seconds pass on the clock while the rate is 0. If they counted as playback, the position
  // below would not be 3.0.
  advance(10.0);
  EXPECT_EQ(screen->playerLayer()->player()->rate(), 0.0f);
  platform::Application::shared().enterForeground();
  platform::MainLoop::runUntilIdle();
  // The position may be the sum of fifteen steps of 0.2, so the comparison allows for the last
  // bits of rounding.
  EXPECT_DOUBLE_EQ(screen->playerLayer()->player()->currentTime().seconds(), 3.0);
  EXPECT_EQ(screen->playerLayer()->player()->rate(), 1.0f);
  advance(1.2);  // 4.2 s of playback: the skip countdown went on from 3.0
  // At 4.2 s of playback 0.8 s are left, which reads 1. Had the time in the background counted,
  // the skip button would be out by now.
  EXPECT_EQ(labelOf(screen->skipVideoTimerView()), "1");
  EXPECT_TRUE(screen->skipVideoButton()->isHidden());
}

// Returning to the foreground resumes a video that was interrupted, but not one that is over. Both
// ways of being over are tried, each with a fresh campaign and screen.
TEST_F(CampaignPlaybackTest, AfterTheEndOrASkipTheForegroundDoesNotRestartTheVideo) {
  for (bool skipFirst : {false, true}) {
    SCOPED_TRACE(skipFirst ? "skip" : "end");
    server.clearRequests();
    cacheCampaign();
    auto screen = show();
    ASSERT_TRUE(screen);
    if (skipFirst) {
      // Skips at the moment the button would appear; the other branch plays the full 30 s.
      advance(5.0);
      screen->skip();
    } else {
      advance(30.0);
    }
    ASSERT_TRUE(waitForHits("/api/impressions/imp-1/finished", 1));
    EXPECT_TRUE(screen->playerPlaceholder()->isHidden());
    platform::Application::shared().enterBackground();
    platform::Application::shared().enterForeground();
    platform::MainLoop::runUntilIdle();
    // Gives a wrongly restarted player a second to show itself before the rate is read.
    advance(1.0);
    EXPECT_EQ(screen->playerLayer()->player()->rate(), 0.0f);
    EXPECT_TRUE(screen->playerPlaceholder()->isHidden());
    // The screen has to end before the next round, because a show is refused while another one is
    // on.
    screen->close();
    // Counted after the close, so a repeated report from the background, the foreground or the
    // close would be seen.
    EXPECT_EQ(server.hits("/api/impressions/imp-1/finished"), 1u);
  }
}

// A skip bars the foreground from resuming the video, and a replay has to lift that bar again. The
// skip comes first here so that there is a bar to lift.
TEST_F(CampaignPlaybackTest, ReplayAfterASkipResumesAfterTheBackground) {
  cacheCampaign();
  auto screen = show();
  ASSERT_TRUE(screen);
  advance(5.0);
  screen->skip();
  EXPECT_TRUE(screen->isVideoSkipped());
  EXPECT_TRUE(click(screen, "replay://"));
  EXPECT_FALSE(screen->playerPlaceholder()->isHidden());
  advance(2.0);
  platform::Application::shared().enterBackground();
  platform::Application::shared().enterForeground();
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(screen->playerLayer()->player()->rate(), 1.0f);
  // Together with the 2.0 s before the background this makes 30 s, the full length counted from
  // the beginning.
  advance(28.0);  // plays to its end and gives way to the card again
  EXPECT_TRUE(screen->playerPlaceholder()->isHidden());
}

// The button's selected state and the player's muted state have to move together, in both
// directions.
TEST_F(CampaignPlaybackTest, MuteTogglesTheButtonAndThePlayer) {
  cacheCampaign();
  auto screen = show();
  ASSERT_TRUE(screen);
  auto button = screen->muteButton();
  // Sends the control event of a finished tap, so the button's own wiring is exercised and not
  // just a method of the screen.
  button->sendActions(platform::ControlEvents::kTouchUpInside);
  EXPECT_TRUE(button->isSelected());
  EXPECT_TRUE(screen->playerLayer()->player()->isMuted());
  button->sendActions(platform::ControlEvents::kTouchUpInside);
  EXPECT_FALSE(button->isSelected());
  EXPECT_FALSE(screen->playerLayer()->player()->isMuted());
}

// Filling crops, so it is chosen only where the video and the screen, as the root view is turned,
// have the same orientation. Anything else is fitted whole.
TEST_F(CampaignPlaybackTest, GravityFillsOnlyWhenVideoAndScreenAgreeAndTheRootIsNotQuarterTurned) {
  struct Row {
    std::uint32_t width, height;
    double angle;
    platform::LayerVideoGravity gravity;
  };
  using G = platform::LayerVideoGravity;
  const double pi = BaseViewController::kPi, half = BaseViewController::kHalfPi;
  // A quarter turn swaps the root view's axes and ends the agreement, while a half turn keeps it.
  // A square video and one of size 0 by 0 are neither portrait nor landscape, so they do not fill
  // even an upright screen.
  const Row rows[] = {{1080, 1920, 0, G::ResizeAspectFill}, {1080, 1920, half, G::ResizeAspect},
                      {1080, 1920, pi, G::ResizeAspectFill}, {1000, 1000, 0, G::ResizeAspect},
                      {1920, 1080, 0, G::ResizeAspect},      {0, 0, 0, G::ResizeAspect}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " at " + std::to_string(row.angle));
    CampaignShape shape;
    shape.video.width = row.width;
    shape.video.height = row.height;
    cacheCampaign(shape);
    auto screen = show();
    ASSERT_TRUE(screen);
    const auto& rootView = screen->view();
    // The transform goes first and the frame after it, so each row is given the same 375 by 667
    // frame and only the angle differs.
    rootView->setTransform(row.angle == 0 ? platform::AffineTransform::identity()
                                          : platform::AffineTransform::rotation(row.angle));
    rootView->setFrame(platform::Rect(0, 0, 375, 667));
    // No size change happens in this test, so the choice is asked for directly.
    screen->updateVideoGravity();
    EXPECT_EQ(screen->playerLayer()->videoGravity(), row.gravity);
    screen->close();
  }
}

// Only a playable's orientation narrows the mask. Letter case does not matter for the values
// tried, and an empty or unknown value gives 30, which contains the bits of both 24 and 2.
TEST_F(CampaignPlaybackTest, OrientationMasks) {
  struct Row {
    const char* type;
    const char* orientation;
    unsigned mask;
  };
  const Row rows[] = {{"playable", "LANDSCAPE", 24}, {"playable", "portrait", 2}, {"playable", "", 30},
                      {"playable", "upside", 30},    {"video", "landscape", 30}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.orientation);
    CampaignShape shape;
    shape.type = row.type;
    shape.orientation = row.orientation;
    cacheCampaign(shape);
    // Creation is enough to ask for the mask. The screen is not shown, and it takes the campaign
    // just cached for its row.
    auto screen = CampaignVC::make(internal::sharedClient(), kPlacement);
    EXPECT_EQ(screen->supportedOrientations(), row.mask);
  }
  // A screen without a campaign has no orientation to follow and allows the same as an unknown
  // one.
  EXPECT_EQ(CampaignVC::make(internal::sharedClient(), "empty")->supportedOrientations(), 30u);
}

// Creation already marks the campaign as used, finds its files and loads the store product; only
// the player waits for the view.
TEST_F(CampaignPlaybackTest, CreationTakesTheCampaignAndMakesNoPlayerUntilTheViewLoads) {
  auto campaign = cacheCampaign();
  // The count is global, so it is compared with its value before the screen and not with zero.
  const auto before = platform::Player::liveCount();
  {
    auto screen = CampaignVC::make(internal::sharedClient(), kPlacement);
    EXPECT_TRUE(campaign->isUsed());
    EXPECT_EQ(screen->campaign(), campaign);
    ASSERT_TRUE(screen->filePath());
    ASSERT_TRUE(screen->htmlPath());
    EXPECT_EQ(*screen->htmlFolderPath(), cache()->cacheDirectoryPath() + "/" + campaign->identifier);
    // The store sheet is loaded ahead of any click, with the campaign's storeAppId.
    ASSERT_EQ(screen->storeProductViewController()->loadedProducts().size(), 1u);
    EXPECT_EQ(screen->storeProductViewController()->loadedProducts()[0].at("id"), "123456");
    EXPECT_FALSE(screen->hasMadePlayerLayer());
  }
  // Checked after the scope has destroyed the screen: a player made on the way down would be seen
  // here as well.
  EXPECT_EQ(platform::Player::liveCount(), before);
  // The only cached campaign was used up above, so a second screen for the same placement comes up
  // without one.
  EXPECT_FALSE(CampaignVC::make(internal::sharedClient(), kPlacement)->hasCampaign());
}

// One screen per case: a report's completion may run after the next case has begun.
class ImpressionPrecacheTest : public CampaignFixture,
                               public ::testing::WithParamInterface<std::tuple<bool, bool, std::size_t>> {};

// The third parameter is the number of campaign requests expected after the screen has closed.
TEST_P(ImpressionPrecacheTest, AsksForAPrecacheOnlyAfterASuccessfulReportWithAutoCaching) {
  const auto [autoCaching, reportSucceeds, campaignRequests] = GetParam();
  server.on("GET", "/api/campaigns", Answer::json(facade_testing::campaignsAnswer({"c2"})));
  // Replaces the fixture's answer, which reports success.
  server.on("POST", "/api/impressions/imp-1",
            Answer::json(reportSucceeds ? R"({"status":"success"})" : R"({"status":"error"})"));
  Velantrix::setAutoCaching(autoCaching);
  cacheCampaign();
  // Only a weak reference is kept here, so that the screen's release can be observed below.
  std::weak_ptr<CampaignVC> weak = show();
  ASSERT_FALSE(weak.expired());
  weak.lock()->close();
  // The fixture holds a strong reference from show(); with it in place the wait below could not
  // succeed.
  screenRef.reset();
  // The report's completion holds the screen until it has run.
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return weak.expired(); }, std::chrono::seconds(5)));
  if (campaignRequests) {
    ASSERT_TRUE(waitForHits("/api/campaigns", 1));
    EXPECT_NE(server.requests("/api/campaigns")[0].query.value_or("").find("placementId=p1"), std::string::npos);
    // Waits until the precache has left the kit's list, so that it does not run on into the
    // teardown.
    platform::MainLoop::runUntil([&] { return internal::precachingPlacementsForTesting().empty(); });
  } else {
    // The report's completion has run by now; a count of zero taken before it would prove nothing.
    EXPECT_EQ(server.hits("/api/campaigns"), 0u);
  }
  EXPECT_EQ(server.hits("/api/impressions/imp-1"), 1u);
}

// The last two cases each take away one of the two conditions of the first, and either is enough
// to prevent the request.
INSTANTIATE_TEST_SUITE_P(Cases, ImpressionPrecacheTest,
                         ::testing::Values(std::make_tuple(true, true, std::size_t{1}),
                                           std::make_tuple(false, true, std::size_t{0}),
                                           std::make_tuple(true, false, std::size_t{0})));

// A failed item ends the whole screen, unlike a video that merely stops before its end. The
// player's own error reaches the completion as it is, not as an error of the kit.
TEST_F(CampaignPlaybackTest, PlayerFailureEndsTheScreenWithTheErrorReportedOnce) {
  cacheCampaign();
  auto screen = show();
  ASSERT_TRUE(screen);
  advance(1.0);
  auto error = std::make_shared<platform::Error>("AVFoundationErrorDomain", -11800, "The operation could not be completed");
  screen->playerLayer()->player()->currentItem()->failForTesting(error);
  platform::MainLoop::runUntilIdle();
  EXPECT_TRUE(screen->hasEnded());
  EXPECT_EQ(root->presentedViewController(), nullptr);
  ASSERT_EQ(completions(), 1u);
  EXPECT_EQ(matching("completion show")[0], "completion show false platform [main] showing=no");
  // The error can be seen both by the screen and by the show's completion, yet it is reported
  // once.
  EXPECT_EQ(matching("report: ").size(), 1u);
}

// A stall after playback has begun is treated like the natural end: "finished" goes out and the
// card shows. The error reaches no one, and the show stays open with its completion still pending.
TEST_F(CampaignPlaybackTest, FailingToPlayToTheEndCountsAsTheEnd) {
  cacheCampaign();
  auto screen = show();
  ASSERT_TRUE(screen);
  advance(2.0);
  screen->playerLayer()->player()->currentItem()->failToPlayToEndForTesting(
      std::make_shared<platform::Error>("AVFoundationErrorDomain", -11800, "stalled"));
  platform::MainLoop::runUntilIdle();
  ASSERT_TRUE(waitForHits("/api/impressions/imp-1/finished", 1));
  EXPECT_TRUE(screen->playerPlaceholder()->isHidden());
  EXPECT_EQ(completions(), 0u);
}

// The campaign's type stays "video" while no file is cached for it. The screen is presented first
// and fails afterwards, with the kit's error 2.
TEST_F(CampaignPlaybackTest, AVideoCampaignWithoutItsVideoEndsWithAnError) {
  CampaignShape shape;
  shape.withVideo = false;
  cacheCampaign(shape);
  auto screen = show();
  // Still set although the screen may already have ended, because show() takes its reference
  // before it runs the main loop.
  ASSERT_TRUE(screen);
  platform::MainLoop::runUntilIdle();
  EXPECT_TRUE(screen->hasEnded());
  EXPECT_EQ(matching("completion show"), std::vector<std::string>{"completion show false kit 2 [main] showing=no"});
  EXPECT_EQ(matching("report: ").size(), 1u);
}

}  // namespace
}  // namespace velantrix::campaign_testing
