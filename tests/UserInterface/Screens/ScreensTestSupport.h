#pragma once
// Every full-screen screen (a video's end card, a playable, the rewardable popup, the offer
// wall) shown through the facade against the local HTTPS test server, on either web engine:
// the campaign fixture plus the popup's template and offer, the wall's host, and an
// application that logs each URL it is asked to open into the one event log.
#include <memory>
#include <string>

#include "Model/RewardableOffer.h"
#include "UserInterface/Campaign/CampaignTestSupport.h"
#include "UserInterface/OfferWall/OfferWallVC.h"
#include "UserInterface/RewardablePopup/RewardablePopupVC.h"
#include "platform/foundation/Settings.h"
#include "platform/webkit/WebPlatform.h"

namespace velantrix::screens_testing {

using campaign_testing::CampaignShape;
using testsupport::Answer;

enum class Screen { EndCard, Playable, Popup, Wall };

inline const char* nameOf(Screen screen) {
  switch (screen) {
    case Screen::EndCard: return "end card";
    case Screen::Playable: return "playable";
    case Screen::Popup: return "popup";
    case Screen::Wall: return "wall";
  }
  return "?";
}

class ScreensFixture : public campaign_testing::CampaignFixture {
 protected:
  static constexpr const char* kWallApp = "wall-app";

  void SetUp() override {
    CampaignFixture::SetUp();
    platform::Application::shared().setOpenURLHandler([log = eventLog](const platform::URL& url) {
      log->add("open " + url.absoluteString());
      return true;
    });
    auto settings = platform::Settings::get();
    settings.offerWallHost = "offerwall.test";
    platform::Settings::set(settings);
    server.on("POST", "/api/impressions/imp-7", Answer::json(R"({"status":"success"})"));
    server.on("POST", "/api/impressions/imp-7/click", Answer::json(R"({"status":"success"})"));
    server.on("GET", "/api/rewardedPopup", Answer::html(R"(<a href="click://">Go</a>)"));
  }
  void TearDown() override {
    CampaignFixture::TearDown();
    platform::WebPlatform::setSystemVersion(std::nullopt);
  }

  // Selects the engine of the screens made from now on ("9.0" modern, "8.4" legacy).
  static void useEngine(const char* systemVersion) {
    platform::WebPlatform::setSystemVersion(platform::OperatingSystemVersion::parse(systemVersion));
  }

  // Shows the screen through the facade (its completion logs "completion screen ..."): a video
  // played to its end, a playable at once, the popup once its offer has come, the wall with its
  // page still loading. trackingURL is the campaign's or the offer's. Null when none came up.
  std::shared_ptr<BaseViewController> showScreen(Screen screen, const std::string& trackingURL = "https://track.example/click") {
    if (screen == Screen::EndCard || screen == Screen::Playable) {
      CampaignShape shape;
      shape.trackingURL = trackingURL;
      if (screen == Screen::Playable) shape.type = "playable";
      cacheCampaign(shape);
      Velantrix::showCampaign(kPlacement, nullptr, recorder("screen"));
      screenRef = std::dynamic_pointer_cast<CampaignVC>(root->presentedViewController());
      platform::MainLoop::runUntilIdle();
      if (screenRef && screen == Screen::EndCard) advance(30.0);
      return screenRef;
    }
    if (screen == Screen::Popup) {
      if (!cache()->rewardablePopup()) {
        Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), recorder("template"));
        EXPECT_TRUE(waitFor("completion template true"));
      }
      server.on("GET", std::string("/api/offers/") + kPlacement,
                Answer::json(platform::Json{{"status", "success"},
                                            {"impressionId", "imp-7"},
                                            {"trackingUrl", trackingURL},
                                            {"offer", platform::Json::object()}}
                                 .dump()));
      Velantrix::showRewardablePopup(kPlacement, nullptr, recorder("screen"));
      platform::MainLoop::runUntil([&] { return root->presentedViewController() || has("completion screen"); },
                                   std::chrono::seconds(10));
      platform::MainLoop::runUntilIdle();  // its page loads
    } else {
      Velantrix::showOfferWall(kWallApp, nullptr, recorder("screen"));
      platform::MainLoop::runUntilIdle();
    }
    return std::dynamic_pointer_cast<BaseViewController>(root->presentedViewController());
  }

  static std::shared_ptr<WebView> webViewOf(const std::shared_ptr<BaseViewController>& screen) {
    if (auto campaign = std::dynamic_pointer_cast<CampaignVC>(screen)) return campaign->webView();
    if (auto popup = std::dynamic_pointer_cast<RewardablePopupVC>(screen)) return popup->webView();
    if (auto wall = std::dynamic_pointer_cast<OfferWallVC>(screen)) return wall->webView();
    return nullptr;
  }
  // The engine behind the screen's web view, whichever the system version chose.
  static platform::WebEngineView& engineOf(const std::shared_ptr<BaseViewController>& screen) {
    auto view = webViewOf(screen);
    if (view->wkWebView()) return *view->wkWebView();
    return *view->uiWebView();
  }
  // The user taps a link on the screen's page; the engine's answer. Runs the main queue after.
  static bool tap(const std::shared_ptr<BaseViewController>& screen, const std::string& link) {
    const auto url = platform::URL::parse(link);
    EXPECT_TRUE(url) << link;
    if (!url) return false;
    const bool allowed = engineOf(screen).clickLinkForTesting(*url);
    platform::MainLoop::runUntilIdle();
    return allowed;
  }

  // Ends a screen still on show the way its user would, and lets its reports go out.
  void closeIfShown(const std::shared_ptr<BaseViewController>& screen) {
    if (root->presentedViewController() == screen) {
      if (auto campaign = std::dynamic_pointer_cast<CampaignVC>(screen)) {
        campaign->close();
      } else {
        tap(screen, "closead://");
      }
    }
    settleNetwork();
  }
  void settleNetwork() {
    internal::sharedClient()->httpClient->urlSession()->delegateQueue()->sync([] {});
    platform::MainLoop::runUntilIdle();
  }
};

}  // namespace velantrix::screens_testing
