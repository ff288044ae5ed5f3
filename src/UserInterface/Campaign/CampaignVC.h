#pragma once
// The full-screen screen of one cached campaign: a video with its skip and remaining-time
// countdowns, then its HTML end card; or a playable page with a close countdown. The page
// talks to the screen through link schemes ("closead", "reportclick", "replay",
// "reportfinished"). Main thread only, except the impression report's and the reward answer's
// completions, which run on the URL session's callback queue and touch no view.
//
// It ends once: by its close button, the page's "closead", the end of the store sheet, or a
// failure (a page that cannot load, a player that fails, a video campaign without a video).
// Later events do nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/ObserverToken.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerLayer.h"
#include "platform/store/StoreProductViewController.h"
#include "platform/uikit/Control.h"
#include "UserInterface/Shared/ViewControllers/BaseViewController.h"
#include "UserInterface/Shared/Views/TimerView.h"
#include "UserInterface/Shared/Views/WebView.h"

namespace velantrix {

class Campaign;
class Client;

class CampaignVC : public BaseViewController,
                   public WebViewDelegate,
                   public platform::StoreProductViewControllerDelegate {
 public:
  static constexpr double kSkipDelay = 5.0;
  static constexpr double kCloseDelay = 5.0;
  static constexpr double kRewardedCloseDelay = 30.0;
  static constexpr double kTickInterval = 0.2;

  // Takes the placement's first ready campaign from the cache and marks it used.
  static std::shared_ptr<CampaignVC> make(std::shared_ptr<Client> client, std::string placementID);
  // Use make(): the store sheet's delegate needs the screen's own pointer.
  CampaignVC(std::shared_ptr<Client> client, std::string placementID);
  ~CampaignVC() override;

  // Whether the placement held a ready campaign. A screen without one is never presented.
  bool hasCampaign() const { return static_cast<bool>(campaign_); }

  unsigned supportedOrientations() const override;
  void deviceOrientationDidChange() override;
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  // The video's gravity is chosen again once the size change has ended.
  void viewWillTransition(platform::Size size,
                          const std::shared_ptr<platform::TransitionCoordinator>& coordinator) override;

  // Starts (or restarts) the video from its start with its countdowns.
  void showPlayer();
  // Hides the player and reveals the page; a playable's close countdown starts.
  void showWebView();
  // Loads the campaign's page (a video's end card stays hidden under the player).
  void preloadWebView();
  void showCloseButtonIfNeeded();
  void rewardUserIfNeeded();
  void updateVideoGravity();

  // The layout's actions.
  void skip();
  void mute(platform::Control& sender);
  void close();

  // The application's background and foreground, and the player item's two end notifications.
  void notificationsHandler(const platform::Notification& notification);

  // WebViewDelegate: the page's links, and its load failures.
  bool shouldStartLoadWith(WebView& webView, const platform::URLRequest& request,
                           WebViewNavigationType navigationType) override;
  void didFailLoadWithError(WebView& webView, const platform::ErrorPtr& error) override;
  // The store sheet was closed by the user.
  void productViewControllerDidFinish(platform::StoreProductViewController& controller) override;

  // ---- For tests ----
  const std::shared_ptr<Campaign>& campaign() const { return campaign_; }
  const std::optional<std::string>& filePath() const { return filePath_; }
  const std::optional<std::string>& htmlPath() const { return htmlPath_; }
  const std::optional<std::string>& htmlFolderPath() const { return htmlFolderPath_; }
  const std::shared_ptr<platform::StoreProductViewController>& storeProductViewController() const {
    return storeProductViewController_;
  }
  // Made on first use, like the OS's lazy properties.
  const std::shared_ptr<platform::PlayerLayer>& playerLayer();
  const std::shared_ptr<WebView>& webView();
  bool hasMadePlayerLayer() const { return static_cast<bool>(playerLayer_); }
  bool hasEnded() const { return ended_; }
  bool isVideoSkipped() const { return isVideoSkipped_; }
  double closeButtonCounter() const { return closeButtonCounter_; }
  bool isCloseTimerRunning() const { return closeButtonTimer_ && closeButtonTimer_->isValid(); }

  std::shared_ptr<platform::View> webViewPlaceholder() const { return webViewPlaceholder_.lock(); }
  std::shared_ptr<platform::View> webControlsView() const { return webControlsView_.lock(); }
  std::shared_ptr<platform::View> closeWebViewButton() const { return closeWebViewButton_.lock(); }
  std::shared_ptr<TimerView> closeWebViewTimerView() const { return closeWebViewTimerView_.lock(); }
  std::shared_ptr<platform::View> playerPlaceholder() const { return playerPlaceholder_.lock(); }
  std::shared_ptr<platform::View> playerControlsView() const { return playerControlsView_.lock(); }
  std::shared_ptr<platform::View> skipVideoButton() const { return skipVideoButton_.lock(); }
  std::shared_ptr<TimerView> skipVideoTimerView() const { return skipVideoTimerView_.lock(); }
  std::shared_ptr<TimerView> durationTimerView() const { return durationTimerView_.lock(); }
  std::shared_ptr<platform::Button> muteButton() const { return muteButton_.lock(); }

 protected:
  bool setOutlet(const std::string& name, const std::shared_ptr<platform::View>& view) override;
  bool connectAction(const std::string& selector, const std::shared_ptr<platform::View>& control,
                     std::uint32_t events) override;

 private:
  std::shared_ptr<CampaignVC> self();
  void setUp();
  void makePlayerLayer();
  void playbackTick(platform::MediaTime time, const std::shared_ptr<platform::PlayerItem>& item);
  void playerStatusChanged();
  void videoDidEnd();
  void closeButtonTimerHandler();
  void scheduleCloseTimer();
  double closeCountdownLength() const;
  void reportClick();
  // The one ending: dismissal (after a slide of the store sheet still running), then, with the
  // screen gone, the completion and the error's report for a failure.
  void end(bool success, platform::ErrorPtr error);
  // The same, once the current main-queue work is over (for failures found while presenting).
  void endSoon(platform::ErrorPtr error);
  std::shared_ptr<platform::Player> player() const;

  const std::shared_ptr<Client> client_;
  const std::string placementID_;
  std::shared_ptr<Campaign> campaign_;
  std::optional<std::string> filePath_;
  std::optional<std::string> htmlPath_;
  std::optional<std::string> htmlFolderPath_;
  std::shared_ptr<platform::StoreProductViewController> storeProductViewController_;
  std::optional<platform::MediaTime> playerPauseTime_;
  bool isVideoSkipped_ = false;
  std::unique_ptr<platform::Timer> closeButtonTimer_;
  double closeButtonCounter_ = 0;
  // The page is on show (not covered by the player): only then do the kit's links act.
  bool pageRevealed_ = false;
  // A click sent the tracking page on its way: the campaign's own page gives way to it, and the
  // kit's links act no more.
  bool trackingPageLoaded_ = false;
  // A failure of the campaign's page, kept until the page is to be shown.
  platform::ErrorPtr pageLoadError_;
  bool ended_ = false;

  std::weak_ptr<platform::View> webViewPlaceholder_;
  std::weak_ptr<platform::View> webControlsView_;
  std::weak_ptr<platform::View> closeWebViewButton_;
  std::weak_ptr<TimerView> closeWebViewTimerView_;
  std::weak_ptr<platform::View> playerPlaceholder_;
  std::weak_ptr<platform::View> playerControlsView_;
  std::weak_ptr<platform::View> skipVideoButton_;
  std::weak_ptr<TimerView> skipVideoTimerView_;
  std::weak_ptr<TimerView> durationTimerView_;
  std::weak_ptr<platform::Button> muteButton_;

  std::shared_ptr<platform::PlayerLayer> playerLayer_;
  std::shared_ptr<WebView> webView_;
  // Last, so they go before the player and the views they watch.
  platform::ObserverToken playerStatusObserver_;
  platform::ObserverToken presentationSizeObserver_;
  platform::ObserverToken itemStatusObserver_;
  platform::ObserverToken playToEndObserver_;
  platform::ObserverToken failedToPlayToEndObserver_;
  platform::ObserverToken playerPeriodicTimeObserver_;
  platform::ObserverToken foregroundObserver_;
  platform::ObserverToken backgroundObserver_;
};

}  // namespace velantrix
