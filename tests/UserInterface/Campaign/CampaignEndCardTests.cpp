// The page: the close countdown, the bridge's links, the click with its store sheet, the
// reward, and the one ending of the screen.
#include <algorithm>

#include "UserInterface/Campaign/CampaignTestSupport.h"
#include "platform/webkit/WebPlatform.h"
#include "velantrix/UIViewController+Velantrix.h"

namespace velantrix::campaign_testing {
namespace {

// Drives one campaign screen at a time through its page. A helper caches a campaign and shows it,
// and a video is then run to its end so that its card is up, while a playable starts on its page.
// The tests act on the page through its links, the virtual clock or a forced failure. They then
// read the outcome from the recorded events, the fake server's hit counts and what the root
// controller presents. Events, requests and the chosen engine outlast a single show, so a test
// that loops over several cases clears or sets them at the start of a round.
class CampaignEndCardTest : public CampaignFixture {
 protected:
  // A video campaign played to its end: the card is on show.
  std::shared_ptr<CampaignVC> showEndCard(const CampaignShape& shape = {}) {
    // The campaign has to be cached before show(), which presents what the cache holds. A null
    // screen is handed back untouched, so the caller's ASSERT_TRUE reports it instead of a crash
    // here.
    cacheCampaign(shape);
    auto screen = show();
    // 30 seconds takes the default video exactly to its end. Tests that stop earlier, at 1 or 10
    // seconds, still find the video on show.
    if (screen) advance(30.0);
    return screen;
  }
  // No time passes here: a playable has no video before its page, so its close countdown still has
  // all its ticks when the caller gets the screen. The ad unit type decides how long that
  // countdown is.
  std::shared_ptr<CampaignVC> showPlayable(const std::string& adUnitType = "interstitial") {
    CampaignShape shape;
    shape.type = "playable";
    shape.adUnitType = adUnitType;
    cacheCampaign(shape);
    return show();
  }
  // Call this before checking that a request or an event did not happen; without it a zero count
  // could just mean that the answer was still on its way. The order matters: the empty block waits
  // behind callbacks already queued by the session, and the main loop then runs what those
  // callbacks posted to it.
  void settleNetwork() {
    internal::sharedClient()->httpClient->urlSession()->delegateQueue()->sync([] {});
    platform::MainLoop::runUntilIdle();
  }
  // Works with the modern engine only, since it goes through wkWebView() without a check; tests
  // that switch engines use engine() instead. The result refers to the engine's own list, which
  // grows with later loads, so a test that compares before and after copies the size first.
  const std::vector<platform::WebLoad>& loads(const std::shared_ptr<CampaignVC>& screen) {
    return screen->webView()->wkWebView()->loads();
  }
  // The show ended as a shown one: no error, the screen gone.
  void expectCompletedShow() {
    // Comparing the whole list, not just looking for the line, also proves that the completion ran
    // once. A test that shows several screens must therefore clear the events between them. The
    // "showing=no" part was recorded inside the completion, so the showing state was already reset
    // when the host heard.
    EXPECT_EQ(matching("completion show"), std::vector<std::string>{"completion show true null [main] showing=no"});
  }
  void expectCompletedShowWithoutReports() {
    expectCompletedShow();
    EXPECT_TRUE(matching("report: ").empty());
  }
  // The page on show fails as a network would fail it, and what that starts on the main queue
  // runs. False when there was no page to fail.
  bool failPage(const std::shared_ptr<CampaignVC>& screen, int code, const std::string& text) {
    // The result is kept before the main loop runs, because the failure may end the screen during
    // that run.
    const bool failed =
        engine(screen).failNavigationForTesting(std::make_shared<platform::Error>("NSURLErrorDomain", code, text));
    platform::MainLoop::runUntilIdle();
    return failed;
  }
  // Taps the card's click link. The tracking page is then on its way, and the card, whose URL
  // goes into `card`, shows until it comes.
  void clickTowardsTheTrackingPage(const std::shared_ptr<CampaignVC>& screen, std::string& card) {
    auto& web = engine(screen);
    ASSERT_TRUE(web.currentURL());
    card = *web.currentURL();
    ASSERT_TRUE(web.clickLinkForTesting(*platform::URL::parse("reportclick://")));
    platform::MainLoop::runUntilIdle();
    ASSERT_TRUE(web.isLoading());
    // The tracking page is requested but not yet committed, so the view still names the card.
    // Tests of redirects need exactly this state.
    ASSERT_EQ(web.currentURL(), card);
  }
  // The engine behind the screen's web view, whichever the system version chose.
  static platform::WebEngineView& engine(const std::shared_ptr<CampaignVC>& screen) {
    // A null modern view means that the legacy one was chosen, so the second return relies on
    // exactly one of the two being there.
    const auto& view = screen->webView();
    if (view->wkWebView()) return *view->wkWebView();
    return *view->uiWebView();
  }
  // The version override is static state of the platform, so it would leak into the next test.
  // Clearing it here rather than at the end of a test also covers a test that stopped at a failed
  // ASSERT.
  void TearDown() override {
    CampaignFixture::TearDown();
    platform::WebPlatform::setSystemVersion(std::nullopt);
  }
  // Must run before the screen is shown, because the screen picks its engine from the version.
  // "9.0" gives the modern engine and "8.4" the legacy one.
  static void useEngine(const char* systemVersion) {
    platform::WebPlatform::setSystemVersion(platform::OperatingSystemVersion::parse(systemVersion));
  }
};

// An interstitial's countdown is 25 ticks of 0.2 seconds, or 5 seconds. The clock moves one tick
// at a time so that the label can be read after each one.
TEST_F(CampaignEndCardTest, PlayablePageLoadsAtOnceAndItsCloseButtonAppearsOnTheTwentyFifthTick) {
  auto screen = showPlayable();
  ASSERT_TRUE(screen);
  ASSERT_EQ(loads(screen).size(), 1u);
  EXPECT_EQ(loads(screen)[0].kind, platform::WebLoad::Kind::FileURL);
  EXPECT_EQ(loads(screen)[0].url, platform::URL::fileURL(*screen->htmlPath()).absoluteString());
  EXPECT_FALSE(screen->webControlsView()->isHidden());
  EXPECT_TRUE(screen->playerPlaceholder()->isHidden());
  EXPECT_TRUE(screen->closeWebViewButton()->isHidden());
  std::vector<std::string> labels;
  for (int tick = 1; tick <= 24; ++tick) {
    platform::Clock::advance(0.2);
    labels.push_back(screen->closeWebViewTimerView()->label()->text().value_or(""));
    ASSERT_TRUE(screen->closeWebViewButton()->isHidden()) << tick;
  }
  // The label fits the seconds left, rounded up. After tick 4 there are 21 ticks or 4.2 seconds
  // left, shown as "5"; after tick 5 there are 4.0 seconds left, shown as "4"; after tick 24 the
  // last 0.2 seconds show as "1".
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 6),
            (std::vector<std::string>{"5", "5", "5", "5", "4", "4"}));
  EXPECT_EQ(labels.back(), "1");
  platform::Clock::advance(0.2);
  EXPECT_FALSE(screen->closeWebViewButton()->isHidden());
  EXPECT_TRUE(screen->closeWebViewTimerView()->isHidden());
  EXPECT_FALSE(screen->isCloseTimerRunning());
}

// A rewarded playable counts far longer than an interstitial. 150 ticks of 0.2 seconds make 30
// seconds and the button is still hidden; one further tick reveals it.
TEST_F(CampaignEndCardTest, RewardedPlayableRevealsItsCloseButtonOnTheHundredFiftyFirstTick) {
  auto screen = showPlayable("rewarded_video");
  ASSERT_TRUE(screen);
  for (int tick = 1; tick <= 150; ++tick) platform::Clock::advance(0.2);
  EXPECT_TRUE(screen->closeWebViewButton()->isHidden());
  platform::Clock::advance(0.2);
  EXPECT_FALSE(screen->closeWebViewButton()->isHidden());
}

TEST_F(CampaignEndCardTest, CloseCountdownStopsInTheBackgroundAndResumesWithTheSameTicksLeft) {
  auto screen = showPlayable();
  ASSERT_TRUE(screen);
  // 10 ticks before the background and 14 after it make 24, one short of the 25 needed. The 60
  // seconds in between would have been enough for 300 ticks, so a countdown that ran on in the
  // background would already show the button.
  for (int tick = 1; tick <= 10; ++tick) platform::Clock::advance(0.2);
  platform::Application::shared().enterBackground();
  platform::Clock::advance(60.0);
  EXPECT_TRUE(screen->closeWebViewButton()->isHidden());
  platform::Application::shared().enterForeground();
  // The notification's work is drained before the clock moves, so that the countdown is running
  // again when the first of the 14 ticks comes.
  platform::MainLoop::runUntilIdle();
  for (int tick = 1; tick <= 14; ++tick) platform::Clock::advance(0.2);
  EXPECT_TRUE(screen->closeWebViewButton()->isHidden());
  platform::Clock::advance(0.2);
  EXPECT_FALSE(screen->closeWebViewButton()->isHidden());
}

TEST_F(CampaignEndCardTest, BridgeAnswersByScheme) {
  struct Row {
    const char* url;
    bool answer;
    bool ends;
  };
  // The answer says whether the web view may load the URL. "itms-appss" is refused while the
  // similar "itms-apps" passes, so the scheme is compared as a whole and not by its beginning.
  // "page.html" has no scheme and counts as an ordinary page, and the upper-case "CLOSEAD" shows
  // that letter case does not matter.
  const Row rows[] = {{"itms-appss://apps.example/app/id1", false, false},
                      {"itms-apps://apps.example/app/id1", true, false},
                      {"https://www.example.com/page", true, false},
                      {"page.html", true, false},
                      {"CLOSEAD://", true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    events.clear();
    auto screen = showPlayable();
    ASSERT_TRUE(screen);
    // The bridge is asked directly, without the engine, so the row checks the answer itself and
    // not what a load would do afterwards.
    EXPECT_EQ(screen->shouldStartLoadWith(*screen->webView(), platform::URLRequest(std::string(row.url)),
                                          WebViewNavigationType::LinkClicked),
              row.answer);
    EXPECT_EQ(screen->hasEnded(), row.ends);
    if (row.ends) {
      expectCompletedShow();
    }
    // Four rows leave the screen up, and the next row can show its own only after this one has
    // ended. For the row that has ended already, the call adds nothing.
    screen->close();
  }
}

TEST_F(CampaignEndCardTest, ClickLoadsTheTrackingPageReportsTellsTheDelegateAndShowsTheSheet) {
  auto parameter = std::make_shared<VelantrixServerParameter>();
  // The space in the value is there to exercise the encoding: the report's query must come out as
  // "sub=a%20b&", with the space escaped and an ampersand after the last pair.
  parameter->setParameters(VelantrixServerParameter::Parameters{{"sub", "a b"}});
  cacheCampaign();
  auto screen = show(parameter);
  ASSERT_TRUE(screen);
  advance(30.0);
  EXPECT_TRUE(click(screen, "reportclick://"));
  // The tracking page is the newest load, a network request, unlike the card, which came from a
  // file.
  EXPECT_EQ(loads(screen).back().kind, platform::WebLoad::Kind::Request);
  EXPECT_EQ(loads(screen).back().url, "https://track.example/click");
  EXPECT_EQ(matching("didReceiveClick"), std::vector<std::string>{"didReceiveClick p1 [main]"});
  EXPECT_EQ(screen->presentedViewController(), screen->storeProductViewController());
  EXPECT_TRUE(screen->storeProductViewController()->transitionCoordinator()->isAnimated());
  // The report travels on the session's thread, so its arrival has to be awaited before the
  // recorded request can be read by index.
  ASSERT_TRUE(waitForHits("/api/impressions/imp-1/click", 1));
  EXPECT_EQ(server.requests("/api/impressions/imp-1/click")[0].query.value_or(""), "sub=a%20b&");
  platform::Clock::advance(platform::ViewController::kTransitionDuration);
  // A click alone does not end the show. The host hears only after the sheet is closed below.
  EXPECT_EQ(completions(), 0u);

  screen->storeProductViewController()->closeForTesting();
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  expectCompletedShowWithoutReports();
}

// Both engines get both kinds of redirect, since each reports redirects through its own delegate
// calls and the outcome has to be the same.
TEST_F(CampaignEndCardTest, AClickHandsTheViewToTheTrackingPageWhoseRedirectsThenFollow) {
  for (const char* version : {"9.0", "8.4"}) {
    useEngine(version);
    for (bool toTheStoreScheme : {false, true}) {
      SCOPED_TRACE(std::string(version) + (toTheStoreScheme ? " itms-appss" : " https"));
      events.clear();
      auto screen = showEndCard();
      ASSERT_TRUE(screen);
      auto& web = engine(screen);
      std::string card;
      ASSERT_NO_FATAL_FAILURE(clickTowardsTheTrackingPage(screen, card));
      if (toTheStoreScheme) {
        // The tracker sends the user on to the store's "itms-appss" scheme: refused, the card
        // stays, and nothing ends or is reported.
        EXPECT_FALSE(web.redirectForTesting(*platform::URL::parse("itms-appss://itunes.example/app/id1")));
        platform::MainLoop::runUntilIdle();
        EXPECT_FALSE(web.isLoading());
        EXPECT_EQ(web.currentURL(), card);
      } else {
        // An ordinary redirect is followed, and the view's URL changes to the landing page once
        // the load is finished.
        EXPECT_TRUE(web.redirectForTesting(*platform::URL::parse("https://store.example/landing")));
        EXPECT_TRUE(web.finishLoadingForTesting());
        EXPECT_EQ(web.currentURL(), "https://store.example/landing");
      }
      EXPECT_FALSE(screen->hasEnded());
      EXPECT_TRUE(matching("report: ").empty());
      // The sheet's slide is completed first, so that closing it ends the screen at once instead
      // of waiting for a running transition.
      platform::Clock::advance(platform::ViewController::kTransitionDuration);
      screen->storeProductViewController()->closeForTesting();
      platform::MainLoop::runUntilIdle();
      expectCompletedShow();
    }
  }
}

// The tracking page, on its way or on show, is the server's: a redirect or a link of it to one
// of the kit's links is refused and does nothing, on either engine. The click counts once, and
// the sheet's close ends the screen as a shown one.
TEST_F(CampaignEndCardTest, TheTrackingPageCannotUseTheKitsLinks) {
  // The two ways reach the bridge at different moments: a redirect comes while the tracking page
  // is still loading over the card, a link only once that page is on show. With two engines, two
  // campaign types and four links this makes 32 rounds.
  enum class Way { Redirect, Link };
  const std::string tracking = "https://track.example/click";
  for (const char* version : {"9.0", "8.4"}) {
    useEngine(version);
    for (bool playable : {false, true}) {
      for (Way way : {Way::Redirect, Way::Link}) {
        for (const char* link : {"reportclick://", "closead://", "replay://", "reportfinished://"}) {
          SCOPED_TRACE(std::string(version) + (playable ? " playable " : " end card ") +
                       (way == Way::Redirect ? "redirects to " : "links to ") + link);
          events.clear();
          server.clearRequests();
          // Rewarded: a video asks for its reward at its end, a playable only by its page.
          std::shared_ptr<CampaignVC> screen;
          if (playable) {
            screen = showPlayable("rewarded_video");
          } else {
            CampaignShape shape;
            shape.adUnitType = "rewarded_video";
            screen = showEndCard(shape);
            // The video's own end sends these two requests. Waiting for them here puts them in the
            // count before the link is tried, so a total of 1 at the end proves that the link
            // added none.
            ASSERT_TRUE(waitForHits("/api/impressions/imp-1/finished", 1));
            ASSERT_TRUE(waitForHits("/api/canReward/p1", 1));
          }
          ASSERT_TRUE(screen);
          auto& web = engine(screen);
          std::string card;
          ASSERT_NO_FATAL_FAILURE(clickTowardsTheTrackingPage(screen, card));
          if (way == Way::Redirect) {
            EXPECT_FALSE(web.redirectForTesting(*platform::URL::parse(link)));
          } else {
            // The tracking page must be committed before its link is tapped; otherwise the tap
            // would still come from the card, where kit links act.
            ASSERT_TRUE(web.finishLoadingForTesting());
            EXPECT_FALSE(web.clickLinkForTesting(*platform::URL::parse(link)));
          }
          platform::MainLoop::runUntilIdle();

          // Not loaded, and nothing done: no second tracking page, no replay, no close button.
          EXPECT_EQ(web.currentURL(), way == Way::Redirect ? card : tracking);
          // One load of the tracking page comes from the real click. An accepted "reportclick"
          // would have made it two.
          EXPECT_EQ(std::count_if(web.loads().begin(), web.loads().end(),
                                  [&](const platform::WebLoad& load) { return load.url == tracking; }),
                    1);
          EXPECT_FALSE(screen->hasEnded());
          EXPECT_EQ(screen->presentedViewController(), screen->storeProductViewController());
          EXPECT_TRUE(screen->playerPlaceholder()->isHidden());
          if (playable) {
            // No time has passed since the playable was shown, so its countdown must still be
            // running. An accepted "reportfinished" would have stopped it and revealed the button.
            EXPECT_TRUE(screen->isCloseTimerRunning());
            EXPECT_TRUE(screen->closeWebViewButton()->isHidden());
          }

          platform::Clock::advance(platform::ViewController::kTransitionDuration);
          screen->storeProductViewController()->closeForTesting();
          ASSERT_TRUE(waitForHits("/api/impressions/imp-1/click", 1));
          settleNetwork();
          expectCompletedShowWithoutReports();
          EXPECT_EQ(root->presentedViewController(), nullptr);
          EXPECT_EQ(matching("didReceiveClick"), std::vector<std::string>{"didReceiveClick p1 [main]"});
          EXPECT_EQ(server.hits("/api/impressions/imp-1/click"), 1u);
          // A playable asks for nothing by itself, so its counts stay at 0 unless the refused link
          // acted after all. The video's single requests are the ones awaited above.
          EXPECT_EQ(server.hits("/api/impressions/imp-1/finished"), playable ? 0u : 1u);
          EXPECT_EQ(server.hits("/api/canReward/p1"), playable ? 0u : 1u);
        }
      }
    }
  }
}

// The two rows are an empty tracking URL and one with a bare space, which does not parse. In both
// the card stays loaded and the sheet still opens, but neither the server nor the delegate is told
// of a click.
TEST_F(CampaignEndCardTest, WithoutAUsableTrackingURLOnlyTheSheetShows) {
  // Without a server parameter the report carries no parameters.
  for (const char* tracking : {"", "https://track.example/a b"}) {
    SCOPED_TRACE(tracking);
    events.clear();
    server.clearRequests();
    CampaignShape shape;
    shape.trackingURL = tracking;
    auto screen = showEndCard(shape);
    ASSERT_TRUE(screen);
    const auto loadsBefore = loads(screen).size();
    EXPECT_TRUE(click(screen, "reportclick://"));
    platform::MainLoop::runUntilIdle();
    EXPECT_EQ(loads(screen).size(), loadsBefore);
    EXPECT_EQ(screen->presentedViewController(), screen->storeProductViewController());
    EXPECT_TRUE(matching("didReceiveClick").empty());
    platform::Clock::advance(platform::ViewController::kTransitionDuration);
    screen->storeProductViewController()->closeForTesting();
    // The check for zero hits means something only once pending network work has run.
    settleNetwork();
    EXPECT_EQ(server.hits("/api/impressions/imp-1/click"), 0u);
    EXPECT_EQ(completions(), 1u);
  }
}

TEST_F(CampaignEndCardTest, ClickWithoutServerParameterSendsNoParameters) {
  auto screen = showEndCard();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(click(screen, "reportclick://"));
  ASSERT_TRUE(waitForHits("/api/impressions/imp-1/click", 1));
  // A missing query and an empty one both pass.
  EXPECT_EQ(server.requests("/api/impressions/imp-1/click")[0].query.value_or(""), "");
}

TEST_F(CampaignEndCardTest, EndingWhileTheSheetIsUpTakesBothAway) {
  // No tracking URL: the card stays, and its own link closes the ad while the sheet is up.
  CampaignShape shape;
  shape.trackingURL = "";
  auto screen = showEndCard(shape);
  ASSERT_TRUE(screen);
  EXPECT_TRUE(click(screen, "reportclick://"));
  // The slide is over before the link is used, so the ending finds the sheet fully shown. Endings
  // during a slide are covered by the next test.
  platform::Clock::advance(platform::ViewController::kTransitionDuration);
  EXPECT_TRUE(click(screen, "closead://"));
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(completions(), 1u);
  // A late close of the sheet reaches a screen that has already ended, and must not call the host
  // a second time.
  screen->storeProductViewController()->closeForTesting();
  EXPECT_EQ(completions(), 1u);
}

// Each way of ending at each moment of the store sheet: the screen and the sheet go (after a
// slide still running), and the host hears once, when they are gone.
TEST_F(CampaignEndCardTest, EndingAtAnyMomentOfTheSheetTakesBothAwayBeforeTheHostHears) {
  // Three moments and three ways give nine rounds, each with a fresh screen.
  enum class Moment { SlidingIn, Shown, SlidingOut };
  enum class Way { ClosedLink, CloseButton, SheetClose };
  const std::pair<Moment, const char*> moments[] = {
      {Moment::SlidingIn, "sliding in"}, {Moment::Shown, "shown"}, {Moment::SlidingOut, "sliding out"}};
  const std::pair<Way, const char*> ways[] = {
      {Way::ClosedLink, "closead"}, {Way::CloseButton, "close button"}, {Way::SheetClose, "sheet's close"}};
  constexpr double kSlide = platform::ViewController::kTransitionDuration;
  for (const auto& [moment, momentName] : moments) {
    for (const auto& [way, wayName] : ways) {
      SCOPED_TRACE(std::string(wayName) + " while the sheet is " + momentName);
      // No tracking URL: the page stays under the sheet, and its own "closead" still acts.
      CampaignShape shape;
      shape.type = "playable";
      shape.trackingURL = "";
      cacheCampaign(shape);
      std::vector<std::string> heard;
      // The completion records the state at the moment it runs: whether the root still presents
      // something and whether the kit still counts as showing. A completion that came too early
      // would read "screen up" or "showing", which a check made afterwards could not tell.
      Velantrix::showCampaign(kPlacement, nullptr, [&](bool success, ErrorPtr error) {
        heard.push_back(std::string(success ? "true " : "false ") + describe(error) +
                        (root->presentedViewController() ? " screen up" : " screen gone") +
                        (Velantrix::isShowingAds() ? " showing" : ""));
      });
      auto screen = std::dynamic_pointer_cast<CampaignVC>(root->presentedViewController());
      ASSERT_TRUE(screen);
      platform::MainLoop::runUntilIdle();
      // 5 seconds use up the interstitial countdown of 25 ticks, so the close button is there to
      // be tapped.
      advance(5.0);
      auto button = std::dynamic_pointer_cast<platform::Control>(screen->closeWebViewButton());
      ASSERT_TRUE(button && !button->isHidden());
      auto sheet = screen->storeProductViewController();
      ASSERT_TRUE(click(screen, "reportclick://"));
      ASSERT_EQ(screen->presentedViewController(), sheet);

      // The time the running slide still needs, or 0 when the sheet stands still. It decides below
      // whether the ending must wait.
      double slideLeft = 0;
      if (moment == Moment::SlidingIn) {
        platform::Clock::advance(0.1);
        slideLeft = kSlide - 0.1;
      } else {
        platform::Clock::advance(kSlide);
        if (moment == Moment::SlidingOut) {
          ASSERT_TRUE(sheet->dismiss(true));  // the user swipes the sheet away
          platform::Clock::advance(0.1);
          slideLeft = kSlide - 0.1;
        }
      }
      if (way == Way::ClosedLink) {
        EXPECT_TRUE(click(screen, "closead://"));  // the page's script closes the ad
      } else if (way == Way::CloseButton) {
        // This round cannot end through the button, so it checks that the tap has no effect and
        // then closes the sheet, which lets the shared checks below run for it too.
        if (moment == Moment::Shown) {
          // The sheet covers the whole screen: a finger cannot reach the button under it.
          EXPECT_FALSE(button->tap());
          EXPECT_TRUE(heard.empty());
          sheet->closeForTesting();
        } else {
          EXPECT_TRUE(button->tap());
        }
      } else {
        sheet->closeForTesting();
      }
      platform::MainLoop::runUntilIdle();
      // An ending during a slide is accepted at once but carried out only when the slide is over.
      // Until then the root keeps presenting the screen and the host hears nothing.
      if (slideLeft > 0) {
        EXPECT_TRUE(heard.empty()) << "the screen is still on show";
        EXPECT_EQ(root->presentedViewController(), screen);
        // Later ways of ending add nothing.
        sheet->closeForTesting();
        // The screen counts as ended from the first request on, so a second link is refused even
        // though the page is still visible.
        EXPECT_FALSE(click(screen, "closead://"));
        // Stops 0.01 seconds before the slide's end, where the host must still have heard nothing;
        // the last 0.01 seconds then bring the ending. This pins it to the end of the transition
        // and not to some earlier tick.
        platform::Clock::advance(slideLeft - 0.01);
        EXPECT_TRUE(heard.empty());
        platform::Clock::advance(0.01);
        platform::MainLoop::runUntilIdle();
      }
      EXPECT_EQ(heard, std::vector<std::string>{"true null screen gone"});
      EXPECT_EQ(root->presentedViewController(), nullptr);
      EXPECT_EQ(topMostViewController(), root);
      EXPECT_EQ(sheet->presentingViewController(), nullptr);
      EXPECT_EQ(screen->view()->window(), nullptr);
      EXPECT_EQ(sheet->view()->window(), nullptr);
      // The test still holds the sheet and the button after both have left the window. Using them
      // now must not produce a second completion, even after another second.
      sheet->closeForTesting();
      EXPECT_FALSE(button->tap());
      platform::Clock::advance(1.0);
      platform::MainLoop::runUntilIdle();
      EXPECT_EQ(heard.size(), 1u);
      EXPECT_FALSE(Velantrix::isShowingAds());
    }
  }
}

TEST_F(CampaignEndCardTest, ReplayPlaysTheVideoAgainOverThePageAndItsEndReportsAgainWithoutASecondReward) {
  CampaignShape shape;
  shape.adUnitType = "rewarded_video";
  auto screen = showEndCard(shape);
  ASSERT_TRUE(screen);
  // The first end's reward request has to be in before the replay, so that the final count of 1
  // shows that the replay's end asked for nothing.
  ASSERT_TRUE(waitForHits("/api/canReward/p1", 1));
  EXPECT_TRUE(click(screen, "replay://"));
  EXPECT_FALSE(screen->playerPlaceholder()->isHidden());
  EXPECT_EQ(screen->playerLayer()->player()->currentTime().seconds(), 0.0);
  // Counted after the replay has started, so the comparison covers the video's second end, which
  // only uncovers the card loaded before.
  const auto loadsBefore = loads(screen).size();
  advance(30.0);
  // One "finished" report comes from the first end and one from the replay's.
  ASSERT_TRUE(waitForHits("/api/impressions/imp-1/finished", 2));
  EXPECT_TRUE(screen->playerPlaceholder()->isHidden());
  EXPECT_EQ(loads(screen).size(), loadsBefore);  // the page was not loaded again
  settleNetwork();
  EXPECT_EQ(server.hits("/api/canReward/p1"), 1u);
}

TEST_F(CampaignEndCardTest, ReplayOnAPlayableDoesNothing) {
  auto screen = showPlayable();
  ASSERT_TRUE(screen);
  // The link is accepted, since the page is on show, but there is no video to go back to, so the
  // page and its controls stay.
  EXPECT_TRUE(click(screen, "replay://"));
  EXPECT_TRUE(screen->playerPlaceholder()->isHidden());
  EXPECT_FALSE(screen->webControlsView()->isHidden());
}

TEST_F(CampaignEndCardTest, ReportFinishedOnAPlayableRevealsTheCloseButtonAtOnce) {
  auto screen = showPlayable();
  ASSERT_TRUE(screen);
  // One second is 5 of the 25 ticks, so the countdown cannot be what reveals the button.
  platform::Clock::advance(1.0);
  EXPECT_TRUE(click(screen, "reportfinished://"));
  EXPECT_FALSE(screen->closeWebViewButton()->isHidden());
  EXPECT_TRUE(screen->closeWebViewTimerView()->isHidden());
  EXPECT_FALSE(screen->isCloseTimerRunning());
  ASSERT_TRUE(waitForHits("/api/impressions/imp-1/finished", 1));
  std::dynamic_pointer_cast<platform::Control>(screen->closeWebViewButton())->sendActions(platform::ControlEvents::kTouchUpInside);
  expectCompletedShow();
}

TEST_F(CampaignEndCardTest, RewardIsAskedOnceAndGrantedOnTheMainQueueWhenTheServerAgrees) {
  struct Row {
    const char* method;
    const char* answer;
    std::size_t requests;
    bool granted;
  };
  // The request count and the grant are separate columns. With "client" the server is asked, and
  // its answer decides; with "server" nothing is asked, so even a server that would say "true"
  // leads to no grant.
  const Row rows[] = {{"client", "true", 1, true}, {"client", "false", 1, false}, {"server", "true", 0, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.answer);
    events.clear();
    server.clearRequests();
    server.on("GET", "/api/canReward/p1", Answer::text(row.answer));
    CampaignShape shape;
    shape.adUnitType = "rewarded_video";
    shape.rewardMethod = row.method;
    auto screen = showEndCard(shape);
    ASSERT_TRUE(screen);
    // A later "reportfinished" and a replay's end ask nothing more.
    EXPECT_TRUE(click(screen, "reportfinished://"));
    EXPECT_TRUE(click(screen, "replay://"));
    advance(30.0);
    // Three reports: the video's end, the page's "reportfinished" and the replay's end. The reward
    // request is compared with them further down and stays at one at most.
    ASSERT_TRUE(waitForHits("/api/impressions/imp-1/finished", 3));
    // The screen is closed without waiting for the reward, so a granted one may arrive after the
    // end and must still reach the delegate.
    screen->close();
    // The reward's completion and its main-queue call hold the screen until they have run.
    std::weak_ptr<CampaignVC> weak = screen;
    // Both strong references of the test have to go, the local one and the fixture's. After that
    // the screen's release is the sign that the reward's callbacks have run, which makes the
    // checks for "no reward" reliable.
    screen.reset();
    screenRef.reset();
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return weak.expired(); }, std::chrono::seconds(5)));
    EXPECT_EQ(server.hits("/api/canReward/p1"), row.requests);
    EXPECT_EQ(matching("didReceiveReward"),
              row.granted ? std::vector<std::string>{"didReceiveReward p1 10 [main]"} : std::vector<std::string>{});
  }
  // The test-mode log keeps every line: one for the one granted reward.
  const std::string log = Velantrix::getLog(), line = "Did receive reward: 10 for placement: p1";
  // The log is not cleared between the rows, so it covers all three. The second search starts one
  // character after the first hit and must find nothing, which makes the line unique.
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

TEST_F(CampaignEndCardTest, WithoutADelegateAtTheEndALaterReportFinishedAsks) {
  // With no delegate to receive a reward, the video's end does not ask for one and does not use up
  // the single request either. That leaves it for the page's later "reportfinished", once a
  // delegate is set.
  Velantrix::setDelegate(nullptr);
  CampaignShape shape;
  shape.adUnitType = "rewarded_video";
  auto screen = showEndCard(shape);
  ASSERT_TRUE(screen);
  ASSERT_TRUE(waitForHits("/api/impressions/imp-1/finished", 1));
  settleNetwork();
  EXPECT_EQ(server.hits("/api/canReward/p1"), 0u);
  Velantrix::setDelegate(clickDelegate);
  EXPECT_TRUE(click(screen, "reportfinished://"));
  ASSERT_TRUE(waitForHits("/api/canReward/p1", 1));
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return has("didReceiveReward"); }, std::chrono::seconds(5)));
}

TEST_F(CampaignEndCardTest, TheRewardGoesToTheDelegateSetWhenItWasAskedFor) {
  // The delay of 100 milliseconds keeps the answer on its way while the delegate is exchanged
  // below.
  server.on("GET", "/api/canReward/p1", Answer::text("true").delayed(std::chrono::milliseconds(100)));
  CampaignShape shape;
  shape.adUnitType = "rewarded_video";
  auto screen = showEndCard(shape);
  ASSERT_TRUE(screen);
  auto otherLog = std::make_shared<testsupport::EventLog>();
  auto other = std::make_shared<ClickRewardDelegate>(otherLog);
  Velantrix::setDelegate(other);
  std::weak_ptr<ClickRewardDelegate> first = clickDelegate;
  clickDelegate.reset();  // the host lets go of the first one
  // The test has dropped its reference and the kit now has another delegate, so the pending reward
  // is what keeps the first one alive.
  ASSERT_FALSE(first.expired());
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return has("didReceiveReward"); }, std::chrono::seconds(5)));
  EXPECT_TRUE(otherLog->events().empty());
}

// Kit links do nothing on a page the user does not see, and nothing after the end.
TEST_F(CampaignEndCardTest, HiddenEndCardAndEndedScreenIgnoreKitLinks) {
  CampaignShape shape;
  shape.adUnitType = "rewarded_video";
  cacheCampaign(shape);
  auto screen = show();
  ASSERT_TRUE(screen);
  // One second into the video the card is loaded but covered by the player, so each link has to be
  // refused.
  advance(1.0);
  for (const char* link : {"reportfinished://", "closead://", "reportclick://", "replay://"}) {
    SCOPED_TRACE(link);
    EXPECT_FALSE(click(screen, link));
  }
  EXPECT_FALSE(screen->hasEnded());
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  EXPECT_FALSE(screen->playerPlaceholder()->isHidden());
  settleNetwork();
  EXPECT_EQ(server.hits("/api/impressions/imp-1/finished"), 0u);
  EXPECT_EQ(server.hits("/api/canReward/p1"), 0u);

  // Skipping brings up the card without playing the video to its end. The reward count at the
  // bottom is still 0, so a skipped video earns no request.
  screen->skip();  // the card shows: links act
  EXPECT_TRUE(click(screen, "closead://"));
  for (const char* link : {"reportfinished://", "reportclick://", "replay://", "closead://"}) {
    SCOPED_TRACE(link);
    // The first "closead" ended the screen. From then on each link is refused, including a second
    // "closead".
    EXPECT_FALSE(click(screen, link));
  }
  screen->close();
  settleNetwork();
  EXPECT_EQ(completions(), 1u);
  EXPECT_EQ(server.hits("/api/canReward/p1"), 0u);
  EXPECT_EQ(server.hits("/api/impressions/imp-1/click"), 0u);
}

TEST_F(CampaignEndCardTest, TheFirstEndingWins) {
  auto screen = showPlayable();
  ASSERT_TRUE(screen);
  // Three endings follow one another: a direct close, the page's link and a page failure. Only the
  // first may reach the host, so the completion is a success and the later failure is not even
  // reported.
  screen->close();
  EXPECT_FALSE(click(screen, "closead://"));
  failPage(screen, -1100, "gone");
  expectCompletedShowWithoutReports();
}

TEST_F(CampaignEndCardTest, APlayableWhosePageBreaksOffAfterItStartedCountsDownToItsCloseButton) {
  for (const char* version : {"9.0", "8.4"}) {
    SCOPED_TRACE(version);
    useEngine(version);
    events.clear();
    auto screen = showPlayable();
    ASSERT_TRUE(screen);
    // 5 ticks before the failure and 19 after it make 24, and the 25th reveals the button. The
    // failure therefore neither restarts nor shortens the countdown, and the user keeps a way out
    // of the broken page.
    for (int tick = 1; tick <= 5; ++tick) platform::Clock::advance(0.2);
    EXPECT_TRUE(failPage(screen, -1005, "The network connection was lost."));
    EXPECT_FALSE(screen->hasEnded());
    EXPECT_EQ(completions(), 0u);
    for (int tick = 6; tick <= 24; ++tick) platform::Clock::advance(0.2);
    EXPECT_TRUE(screen->closeWebViewButton()->isHidden());
    platform::Clock::advance(0.2);
    ASSERT_FALSE(screen->closeWebViewButton()->isHidden());
    std::dynamic_pointer_cast<platform::Control>(screen->closeWebViewButton())->sendActions(platform::ControlEvents::kTouchUpInside);
    expectCompletedShowWithoutReports();
  }
}

TEST_F(CampaignEndCardTest, AnEndCardThatCannotBeLoadedEndsTheScreenAtOnceWithoutAReward) {
  // The card was there when the screen was made, and is gone when it is loaded: the legacy
  // engine cannot read it, the modern one cannot start it.
  for (const char* version : {"8.4", "9.0"}) {
    SCOPED_TRACE(version);
    useEngine(version);
    events.clear();
    server.clearRequests();
    CampaignShape shape;
    shape.adUnitType = "rewarded_video";
    cacheCampaign(shape);
    // Called directly, without the show() helper, because the file has to be removed after the
    // screen was made but before the main loop runs the load.
    Velantrix::showCampaign(kPlacement, nullptr, recorder("show"));
    screenRef = std::dynamic_pointer_cast<CampaignVC>(root->presentedViewController());
    ASSERT_TRUE(screenRef);
    ASSERT_TRUE(std::filesystem::remove(*screenRef->htmlPath()));
    platform::MainLoop::runUntilIdle();
    // Before any time has passed on the video.
    EXPECT_EQ(matching("completion show"), std::vector<std::string>{"completion show false platform [main]"});
    EXPECT_EQ(matching("report: ").size(), 1u);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(Velantrix::isShowingAds());
    // This is the time in which the video would have reached its end. The ended screen must not
    // finish it, ask for a reward or complete a second time.
    advance(30.0);
    settleNetwork();
    EXPECT_EQ(server.hits("/api/canReward/p1"), 0u);
    EXPECT_TRUE(matching("didReceiveReward").empty());
    EXPECT_EQ(matching("completion show").size(), 1u);
  }
}

TEST_F(CampaignEndCardTest, AVideoWhoseCardCannotShowEndsWithAnErrorWhenTheVideoEnds) {
  for (bool failLoad : {false, true}) {
    SCOPED_TRACE(failLoad ? "load fails" : "no page");
    events.clear();
    CampaignShape shape;
    // The campaign has a page exactly when failLoad is set: the first round has no card at all,
    // the second has one whose load is then broken off.
    shape.withPage = !failLoad ? false : true;
    cacheCampaign(shape);
    auto screen = show();
    ASSERT_TRUE(screen);
    if (failLoad) {
      ASSERT_TRUE(screen->webView()->wkWebView()->failNavigationForTesting(
          std::make_shared<platform::Error>("NSURLErrorDomain", -1100, "The file is gone")));
    }
    // 10 seconds and then 20 make up the 30 of the video. A missing card does not cut the video
    // short; the error comes when the card would have been needed.
    advance(10.0);
    EXPECT_FALSE(screen->hasEnded());  // the video plays on
    advance(20.0);
    platform::MainLoop::runUntilIdle();
    EXPECT_TRUE(screen->hasEnded());
    // The two counts together say that there was one completion and that it was the failed one.
    EXPECT_EQ(matching("completion show").size(), 1u);
    EXPECT_EQ(matching("completion show false").size(), 1u);
  }
}

}  // namespace
}  // namespace velantrix::campaign_testing
