/*
 * Runs the screen that plays one cached campaign, either a video followed by its HTML end card or
 * a playable page from the start. The factory builds the screen, viewDidLoad picks the path, and
 * player events, timers, buttons and links tapped in the page then drive it. Player events lead
 * through videoDidEnd or skip to showWebView, while links come in through shouldStartLoadWith.
 * Three flags steer this: pageRevealed_ and trackingPageLoaded_ decide whether the page's links
 * may act, and ended_ stops later work. Closing and failing both go through end, which reports one
 * result to the host.
 */
#include "UserInterface/Campaign/CampaignVC.h"

#include <cmath>
#include <cstdlib>

#include "Extensions/ErrorExtensions.h"
#include "Middleware/CacheClient.h"
#include "Middleware/HTTPClient.h"
#include "Model/Campaign.h"
#include "Model/Client.h"
#include "VelantrixInternal.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/MainThread.h"
#include "UserInterface/Shared/KitBundle.h"
#include "UserInterface/Shared/ScreenLinks.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixDelegate.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

namespace {

constexpr const char* kNibName = "CampaignVC";
constexpr const char* kNoVideoMessage = "The campaign has no video to play.";
constexpr const char* kNoPageMessage = "The campaign has no page to show.";

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of any
// other character stay as they are.
std::string lowercased(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The scheme of a link as the page wrote it, lower-cased; empty when it has none.
std::string schemeOf(const std::string& urlText) {
  const auto colon = urlText.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(urlText[0])) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = urlText[i];
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return lowercased(urlText.substr(0, colon));
}

// The outlets are held weakly, so a view that was not connected or is already gone is skipped and
// callers need no check of their own.
void setHidden(const std::weak_ptr<platform::View>& view, bool hidden) {
  if (auto strong = view.lock()) strong->setHidden(hidden);
}
template <class T>
void setHidden(const std::weak_ptr<T>& view, bool hidden) {
  if (auto strong = view.lock()) strong->setHidden(hidden);
}

// Work for the main thread, from wherever the platform delivered it.
void onMain(std::function<void()> work) {
  // On the main thread the work runs at once, inside the caller's own call; from another thread it
  // is queued and runs later. Callers must therefore cope with both timings.
  if (platform::MainLoop::isMainThread()) {
    work();
  } else {
    platform::DispatchQueue::main()->async(std::move(work));
  }
}

}  // namespace

// Construction takes two steps because setUp needs shared_from_this, which works only once a
// shared_ptr owns the object. A screen built without this factory would have no delegate on its
// store sheet.
std::shared_ptr<CampaignVC> CampaignVC::make(std::shared_ptr<Client> client, std::string placementID) {
  auto screen = std::make_shared<CampaignVC>(std::move(client), std::move(placementID));
  screen->setUp();
  return screen;
}

// Takes the next cached campaign for the placement and works out its local paths. With no campaign
// the paths stay unset, and later methods test campaign_, filePath_ or htmlPath_ before relying on
// them.
CampaignVC::CampaignVC(std::shared_ptr<Client> client, std::string placementID)
    : BaseViewController(kNibName, requireKitBundle("the campaign screen")),
      client_(std::move(client)),
      placementID_(std::move(placementID)) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const auto& cache = client_->cacheClient;
  campaign_ = cache->getNextCampaign(placementID_);
  // Made even without a campaign, because setUp sets its delegate without a null check.
  storeProductViewController_ = platform::StoreProductViewController::make();
  if (campaign_) {
    const std::string& identifier = campaign_->identifier;
    htmlPath_ = cache->getHTMLPath(identifier);
    htmlFolderPath_ = cache->cacheDirectoryPath() + "/" + identifier;
    filePath_ = cache->getFilePath(identifier);
    // The product is requested now, well before a click presents the sheet, so loading has a head
    // start.
    storeProductViewController_->loadProduct(
        {{platform::kStoreProductParameterITunesItemIdentifier, campaign_->storeAppID}});
    // Flagged while the screen is being built, before it is shown, so that cache look-ups from
    // then on see the record as taken.
    campaign_->setUsed(true);
  }
}

void CampaignVC::setUp() {
  storeProductViewController_->setDelegate(std::static_pointer_cast<CampaignVC>(shared_from_this()));
}

CampaignVC::~CampaignVC() {
  // Observers first (the members' order does it too): nothing may reach a screen going away.
  playerPeriodicTimeObserver_.reset();
  playerStatusObserver_.reset();
  presentationSizeObserver_.reset();
  itemStatusObserver_.reset();
  playToEndObserver_.reset();
  failedToPlayToEndObserver_.reset();
  foregroundObserver_.reset();
  backgroundObserver_.reset();
}

std::shared_ptr<CampaignVC> CampaignVC::self() { return std::static_pointer_cast<CampaignVC>(shared_from_this()); }

// Unlike playerLayer(), this creates nothing. It is null both before the layer has been made and
// when the campaign has no video file, so callers have to test it.
std::shared_ptr<platform::Player> CampaignVC::player() const {
  return playerLayer_ ? playerLayer_->player() : nullptr;
}

// ---- Layout ------------------------------------------------------------------------------

bool CampaignVC::setOutlet(const std::string& name, const std::shared_ptr<platform::View>& view) {
  // The cast target comes from the slot's own type, so a view of the wrong class is refused and
  // the slot keeps its previous value. The slots are weak: the view tree must keep the views
  // alive.
  const auto assign = [&view](auto& slot) {
    using T = typename std::remove_reference_t<decltype(slot)>::element_type;
    auto typed = std::dynamic_pointer_cast<T>(view);
    if (!typed) return false;
    slot = typed;
    return true;
  };
  if (name == "webViewPlaceholder") return assign(webViewPlaceholder_);
  if (name == "webControlsView") return assign(webControlsView_);
  if (name == "closeWebViewButton") return assign(closeWebViewButton_);
  if (name == "closeWebViewTimerView") return assign(closeWebViewTimerView_);
  if (name == "playerPlaceholder") return assign(playerPlaceholder_);
  if (name == "playerControlsView") return assign(playerControlsView_);
  if (name == "skipVideoButton") return assign(skipVideoButton_);
  if (name == "skipVideoTimerView") return assign(skipVideoTimerView_);
  if (name == "durationTimerView") return assign(durationTimerView_);
  if (name == "muteButton") return assign(muteButton_);
  return false;
}

// The actions hold the screen weakly, so a control that outlives it does nothing. An unknown
// selector, or a view that is no control, returns false before any target is added.
bool CampaignVC::connectAction(const std::string& selector, const std::shared_ptr<platform::View>& view,
                               std::uint32_t events) {
  auto control = std::dynamic_pointer_cast<platform::Control>(view);
  if (!control) return false;
  std::weak_ptr<CampaignVC> weak = self();
  platform::Control::Action action;
  if (selector == "skipWithSender:") {
    action = [weak](platform::Control&) {
      if (auto screen = weak.lock()) screen->skip();
    };
  } else if (selector == "muteWithSender:") {
    action = [weak](platform::Control& sender) {
      if (auto screen = weak.lock()) screen->mute(sender);
    };
  } else if (selector == "closeWithSender:") {
    action = [weak](platform::Control&) {
      if (auto screen = weak.lock()) screen->close();
    };
  } else {
    return false;
  }
  control->addTarget(std::weak_ptr<void>(weak), selector, std::move(action), events);
  return true;
}

// ---- Orientation and gravity ---------------------------------------------------------------

unsigned CampaignVC::supportedOrientations() const {
  namespace Mask = platform::InterfaceOrientationMask;
  // Only a playable can lock the screen. The match is on the whole text after lower-casing:
  // "Landscape" locks to landscape, while "landscape-left" or an empty text allows every
  // orientation.
  if (!campaign_ || !campaign_->isPlayable()) return Mask::kAll;
  const std::string orientation = lowercased(campaign_->orientation);
  if (orientation == "landscape") return Mask::kLandscape;
  if (orientation == "portrait") return Mask::kPortrait;
  return Mask::kAll;
}

void CampaignVC::deviceOrientationDidChange() {
  BaseViewController::deviceOrientationDidChange();
  updateVideoGravity();
}

void CampaignVC::viewWillTransition(platform::Size size,
                                    const std::shared_ptr<platform::TransitionCoordinator>& coordinator) {
  BaseViewController::viewWillTransition(size, coordinator);
  if (!coordinator) return;
  std::weak_ptr<CampaignVC> weak = self();
  // The update is passed as the completion, not the animation, because the view's frame and
  // transform are compared with the video only once the rotation has settled.
  coordinator->animateAlongsideTransition(nullptr, [weak] {
    if (auto screen = weak.lock()) screen->updateVideoGravity();
  });
}

// Fills the screen when video and view are both wide or both tall, and otherwise fits the whole
// picture inside. A 1920x1080 video (1.78) on an 844x390 view (2.16) is filled; on a 390x844 view
// (0.46) it is fitted. A ratio of exactly 1 is fitted, and so is a size still at 0x0, whose ratio
// is not a number and fails each comparison.
void CampaignVC::updateVideoGravity() {
  const auto player = this->player();
  if (!player) return;
  const auto item = player->currentItem();
  if (!item) return;
  const auto size = item->presentationSize();
  const auto& root = view();
  const auto frame = root->frame();
  const double vr = size.width / size.height;
  const double fr = frame.width() / frame.height();
  auto gravity = platform::LayerVideoGravity::ResizeAspect;
  if ((vr < 1 && fr < 1) || (vr > 1 && fr > 1)) {
    // The angle is in radians. A quarter turn (about 1.57) lies between the limits and keeps the
    // fitted picture, since the frame's sides may then be swapped against the video; no turn (0)
    // and a half turn (about 3.14) lie outside them and allow filling.
    const double theta = std::fabs(root->transform().angle());
    if (theta < 1.0 || theta > 3.0) gravity = platform::LayerVideoGravity::ResizeAspectFill;
  }
  if (playerLayer_->videoGravity() != gravity) playerLayer_->setVideoGravity(gravity);
}

// ---- View life cycle -----------------------------------------------------------------------

void CampaignVC::viewDidLoad() {
  BaseViewController::viewDidLoad();
  std::weak_ptr<CampaignVC> weak = self();
  // The notification is captured by value because the work may run after the poster's reference
  // has gone. The weak capture keeps the notification center from holding the screen alive.
  auto handler = [weak](const platform::Notification& notification) {
    onMain([weak, notification] {
      if (auto screen = weak.lock()) screen->notificationsHandler(notification);
    });
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  foregroundObserver_ = center.addObserver(platform::kApplicationWillEnterForegroundNotification, nullptr, handler);
  backgroundObserver_ = center.addObserver(platform::kApplicationDidEnterBackgroundNotification, nullptr, handler);

  // This first call to playerLayer() creates the player, so it must come before the player() test
  // below; otherwise a video campaign would look as if it had no video.
  if (auto placeholder = playerPlaceholder_.lock()) placeholder->layer()->addSublayer(playerLayer());
  if (auto placeholder = webViewPlaceholder_.lock()) placeholder->addSubview(webView());

  if (!campaign_) return;
  if (campaign_->isPlayable()) {
    preloadWebView();
    showWebView();
  } else if (!player()) {
    // Nothing would ever end the video phase: the screen ends with an error instead.
    endSoon(VelantrixError::internalError(std::string(kNoVideoMessage)));
  } else {
    showPlayer();
    // The end card loads on a later turn of the main loop, after playback has been started. The
    // strong capture keeps the screen alive until then.
    auto screen = self();
    platform::DispatchQueue::main()->async([screen] { screen->preloadWebView(); });
  }

  auto screen = self();
  // Precaching the next campaigns waits for the impression to be accepted, and the host's
  // auto-caching setting is read at that moment, not when the screen opened. The callback owns the
  // screen, so placementID_ stays valid even if the screen has closed meanwhile.
  client_->httpClient->reportImpression(campaign_->impressionID, [screen](bool success, platform::ErrorPtr) {
    if (success && Velantrix::autoCaching()) {
      Velantrix::precacheCampaigns(screen->placementID_, platform::DispatchQueue::main(), [](bool, platform::ErrorPtr) {});
    }
  });
}

void CampaignVC::viewDidLayoutSubviews() {
  BaseViewController::viewDidLayoutSubviews();
  // Layer and page were added without a size of their own, so each layout pass fits them to their
  // placeholders again.
  if (auto placeholder = playerPlaceholder_.lock()) playerLayer()->setFrame(placeholder->layer()->bounds());
  if (auto placeholder = webViewPlaceholder_.lock()) webView()->setFrame(placeholder->bounds());
}

const std::shared_ptr<WebView>& CampaignVC::webView() {
  if (!webView_) {
    webView_ = WebView::make();
    webView_->setDelegate(std::static_pointer_cast<CampaignVC>(shared_from_this()));
  }
  return webView_;
}

const std::shared_ptr<platform::PlayerLayer>& CampaignVC::playerLayer() {
  if (!playerLayer_) makePlayerLayer();
  return playerLayer_;
}

// Without a file the layer is still made, but empty, so layout code has a layer to size while
// player() stays null. With a file, playerLayer_ is assigned last: an observer that fires during
// the set-up finds player() null and returns.
void CampaignVC::makePlayerLayer() {
  if (!filePath_) {
    playerLayer_ = platform::PlayerLayer::make();
    return;
  }
  auto player = platform::Player::make(platform::URL::fileURL(*filePath_));
  player->seek(platform::MediaTime::zero());
  std::weak_ptr<CampaignVC> weak = self();
  presentationSizeObserver_ = player->addObserver(platform::Player::Property::CurrentItemPresentationSize, [weak] {
    if (auto screen = weak.lock()) screen->updateVideoGravity();
  });
  playerStatusObserver_ = player->addObserver(platform::Player::Property::Status, [weak] {
    if (auto screen = weak.lock()) screen->playerStatusChanged();
  });
  if (auto item = player->currentItem()) {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto ended = [weak](const platform::Notification& notification) {
      onMain([weak, notification] {
        if (auto screen = weak.lock()) screen->notificationsHandler(notification);
      });
    };
    // Passing the item as the sender limits both notifications to this video, so the end of
    // another player's item does not end this one.
    playToEndObserver_ = center.addObserver(platform::kPlayerItemDidPlayToEndTimeNotification, item.get(), ended);
    failedToPlayToEndObserver_ =
        center.addObserver(platform::kPlayerItemFailedToPlayToEndTimeNotification, item.get(), ended);
    itemStatusObserver_ = item->addObserver(platform::PlayerItem::Property::Status, [weak] {
      if (auto screen = weak.lock()) screen->playerStatusChanged();
    });
    // The interval is 200,000,000 ns, or 0.2 s. The callback holds the item strongly because each
    // tick needs its duration; that hold lasts until the observer is released.
    playerPeriodicTimeObserver_ = player->addPeriodicTimeObserver(
        platform::MediaTime::make(200'000'000, platform::MediaTime::kNanosecondTimescale), platform::DispatchQueue::main(),
        [weak, item](platform::MediaTime time) {
          if (auto screen = weak.lock()) screen->playbackTick(time, item);
        });
  }
  playerLayer_ = platform::PlayerLayer::make(std::move(player));
}

// ---- Playback ------------------------------------------------------------------------------

void CampaignVC::showPlayer() {
  const auto player = this->player();
  if (!player || !campaign_) return;
  // A replay plays as a first showing does: a skip before it must not keep the video from
  // resuming after the background.
  isVideoSkipped_ = false;
  // Hides the page from the bridge again, so on a replay the end card's links are refused until
  // showWebView reveals it a second time.
  pageRevealed_ = false;
  setHidden(webControlsView_, true);
  setHidden(playerControlsView_, false);
  setHidden(playerPlaceholder_, false);
  // The skip countdown is shown for any video here; for a rewarded one the first valid
  // playbackTick hides it.
  setHidden(skipVideoTimerView_, false);
  setHidden(skipVideoButton_, true);
  setHidden(durationTimerView_, !campaign_->isRewardedVideo());
  player->seek(platform::MediaTime::zero());
  player->play();
}

void CampaignVC::playbackTick(platform::MediaTime time, const std::shared_ptr<platform::PlayerItem>& item) {
  if (!campaign_) return;
  const double d = item->duration().seconds();
  const double t = time.seconds();
  // The duration may not be a finite number until the item has loaded, and dividing by it would
  // send a meaningless share to the ring. Once it is known, 7.5 s into a 30 s video gives 0.25.
  if (!std::isfinite(d) || !(d > 0) || !std::isfinite(t) || !(t > 0)) return;
  if (auto ring = durationTimerView_.lock()) ring->update(t / d, d);
  if (!campaign_->isRewardedVideo()) {
    if (t < kSkipDelay) {
      if (auto ring = skipVideoTimerView_.lock()) ring->update(t / kSkipDelay, kSkipDelay);
    } else {
      setHidden(skipVideoTimerView_, true);
      setHidden(skipVideoButton_, false);
    }
  } else {
    setHidden(skipVideoTimerView_, true);
    setHidden(skipVideoButton_, true);
  }
}

// Serves both the player's and the item's status observer, since either may fail alone. If both
// report, end ignores the second call.
void CampaignVC::playerStatusChanged() {
  auto keepAlive = self();
  const auto player = this->player();
  if (!player) return;
  if (player->status() == platform::PlayerStatus::Failed && player->error()) {
    end(false, player->error());
    return;
  }
  const auto item = player->currentItem();
  if (item && item->status() == platform::PlayerStatus::Failed && item->error()) end(false, item->error());
}

void CampaignVC::notificationsHandler(const platform::Notification& notification) {
  auto keepAlive = self();
  if (!campaign_) return;
  const auto& name = notification.name;
  if (name == platform::kApplicationDidEnterBackgroundNotification) {
    if (campaign_->isPlayable()) {
      // closeButtonCounter_ is left as it stands, so the countdown goes on from there after the
      // return to the foreground and time in the background does not count.
      if (closeButtonTimer_) closeButtonTimer_->invalidate();
    } else if (const auto player = this->player(); player && player->rate() != 0 && !player->error()) {
      // Only a video that is really playing gets a pause time; one already stopped is not started
      // by the return to the foreground. The position is read after the pause so that it matches
      // the frame left on screen.
      player->pause();
      playerPauseTime_ = player->currentTime();
    }
  } else if (name == platform::kApplicationWillEnterForegroundNotification) {
    if (campaign_->isPlayable()) {
      // An ended screen counts down no more.
      if (!ended_) scheduleCloseTimer();
    } else if (const auto player = this->player(); player && playerPauseTime_ && !isVideoSkipped_) {
      // Zero tolerance on both sides asks for the exact position instead of a nearby key frame, so
      // nothing is repeated or lost.
      player->seek(*playerPauseTime_, platform::MediaTime::zero(), platform::MediaTime::zero());
      player->play();
      playerPauseTime_.reset();
    }
  } else if (name == platform::kPlayerItemDidPlayToEndTimeNotification ||
             name == platform::kPlayerItemFailedToPlayToEndTimeNotification) {
    videoDidEnd();
  }
}

// Reads campaign_ without a test because notificationsHandler has already returned when there is
// none.
void CampaignVC::videoDidEnd() {
  if (ended_) return;
  client_->httpClient->reportFinished(campaign_->impressionID);
  rewardUserIfNeeded();
  showWebView();
}

// Reports the finish as a natural end does, but asks for no reward. The flag keeps a later return
// to the foreground from restarting the video behind the end card.
void CampaignVC::skip() {
  auto keepAlive = self();
  const auto player = this->player();
  if (!player || ended_) return;
  isVideoSkipped_ = true;
  player->pause();
  showWebView();
  if (campaign_) client_->httpClient->reportFinished(campaign_->impressionID);
}

void CampaignVC::mute(platform::Control& sender) {
  sender.setSelected(!sender.isSelected());
  if (const auto player = this->player()) player->setMuted(!player->isMuted());
}

// ---- The page ------------------------------------------------------------------------------

void CampaignVC::preloadWebView() {
  // Reached twice over by timing: directly from viewDidLoad for a playable, a turn later for a
  // video, which may have ended by then. A missing path is left for showWebView to handle.
  if (!htmlPath_ || !htmlFolderPath_ || ended_) return;
  auto keepAlive = self();
  auto error = webView()->loadFileURL(platform::URL::fileURL(*htmlPath_), platform::URL::fileURL(*htmlFolderPath_ + "/"));
  // A page that cannot be read ends the screen now, a video's end card too: its video must not
  // go on to a reward for a screen that failed.
  if (error) endSoon(error);
}

void CampaignVC::showWebView() {
  auto keepAlive = self();
  setHidden(playerControlsView_, true);
  setHidden(playerPlaceholder_, true);
  if (!campaign_ || ended_) return;
  // From here the page's own links are obeyed. It must follow the test above, so that an ended
  // screen does not open the bridge.
  pageRevealed_ = true;
  const bool playable = campaign_->isPlayable();
  setHidden(webControlsView_, !playable);
  if (!playable) {
    // An end card that cannot show would leave nothing to close the screen with.
    if (pageLoadError_) {
      endSoon(pageLoadError_);
    } else if (!htmlPath_) {
      // Preloading returns quietly when there is no page, so this is where a video without an end
      // card is caught. A playable without one still gets its countdown and close button.
      endSoon(VelantrixError::internalError(std::string(kNoPageMessage)));
    }
    return;
  }
  closeButtonCounter_ = closeCountdownLength();
  setHidden(closeWebViewButton_, true);
  setHidden(closeWebViewTimerView_, false);
  scheduleCloseTimer();
}

// Gives both the countdown's start value and the ring's total, so the two agree. A playable counts
// as rewarded here when its ad unit type says so.
double CampaignVC::closeCountdownLength() const {
  return campaign_ && campaign_->isRewardedVideo() ? kRewardedCloseDelay : kCloseDelay;
}

// Does not touch the counter: showWebView sets it for a fresh countdown, while the return to the
// foreground carries on with what was left.
void CampaignVC::scheduleCloseTimer() {
  std::weak_ptr<CampaignVC> weak = self();
  closeButtonTimer_ = platform::Timer::scheduleRepeating(kTickInterval, [weak] {
    if (auto screen = weak.lock()) screen->closeButtonTimerHandler();
  });
}

void CampaignVC::closeButtonTimerHandler() {
  closeButtonCounter_ += -0.2;
  // Tested with <= because repeated subtraction of 0.2 is not exact in binary and may miss zero.
  // The ring gets the elapsed share: with a length of 5 and a counter at 4.8 that is 0.04.
  if (closeButtonCounter_ <= 0) {
    if (closeButtonTimer_) closeButtonTimer_->invalidate();
    setHidden(closeWebViewButton_, false);
    setHidden(closeWebViewTimerView_, true);
  }
  if (campaign_) {
    const double total = closeCountdownLength();
    if (auto ring = closeWebViewTimerView_.lock()) ring->update((total - closeButtonCounter_) / total, total);
  }
}

// Lets a playable that reports itself finished be closed before its countdown is over. A video's
// end card has no such button, so it is left alone.
void CampaignVC::showCloseButtonIfNeeded() {
  if (!campaign_ || !campaign_->isPlayable()) return;
  setHidden(closeWebViewButton_, false);
  setHidden(closeWebViewTimerView_, true);
  if (closeButtonTimer_) closeButtonTimer_->invalidate();
}

// ---- The bridge ----------------------------------------------------------------------------

bool CampaignVC::shouldStartLoadWith(WebView&, const platform::URLRequest& request, WebViewNavigationType) {
  auto keepAlive = self();
  // Lower-casing lets the comparisons below match however the page wrote the link. Ordinary
  // addresses and links without a scheme leave before the flag test, so the first page load passes
  // although the page is not yet revealed.
  const std::string scheme = schemeOf(request.url);
  if (scheme.empty()) return true;
  if (scheme == "itms-appss") return false;
  if (!ScreenLinks::isKitScheme(scheme)) return true;
  // The kit's links act only on the campaign's own page while the user sees it, and never
  // after the end: a hidden end card cannot close the screen, click or earn a reward, and the
  // tracking page (a server's redirects, its links) cannot click again, close or replay.
  if (ended_ || !pageRevealed_ || trackingPageLoaded_) return false;
  if (scheme == "closead") {
    end(true, nullptr);
  } else if (scheme == "reportclick") {
    reportClick();
  } else if (scheme == "replay") {
    showPlayer();
  } else if (scheme == "reportfinished") {
    if (campaign_) client_->httpClient->reportFinished(campaign_->impressionID);
    rewardUserIfNeeded();
    showCloseButtonIfNeeded();
  }
  return true;
}

void CampaignVC::reportClick() {
  if (campaign_) {
    if (const auto tracking = platform::URL::parse(campaign_->preparedTrackingURL)) {
      // The click counts whatever the URL; only a URL that is safe to load is loaded (a kit
      // link would come back into this bridge).
      if (ScreenLinks::mayLoadOrOpen(*tracking)) {
        // Set before the load starts, so that the load's own callbacks already see it. Nothing
        // here clears it: the page's links stay dead from then on, and the screen ends through the
        // store sheet or the close button.
        trackingPageLoaded_ = true;
        webView()->loadRequest(platform::URLRequest(*tracking));
      }
      std::optional<HTTPClient::QueryParameters> params;
      if (const auto& parameter = serverParameter()) params = parameter->parameters();
      client_->httpClient->reportClick(campaign_->impressionID, params);
      if (auto delegate = internal::currentDelegate()) delegate->didReceiveClick(placementID_);
    }
  }
  // Stands outside both tests, so the store sheet opens whether or not a tracking page was loaded.
  present(storeProductViewController_, true);
}

void CampaignVC::didFailLoadWithError(WebView& webView, const platform::ErrorPtr& error) {
  // The tracking page is the server's business.
  if (trackingPageLoaded_ || ended_ || !error || !campaign_) return;
  auto keepAlive = self();
  // The page could not be loaded at all: the screen ends now, as when it cannot be read.
  if (!webView.hasPage()) {
    end(false, error);
    return;
  }
  // It broke off after it had started. A playable still counts down to its close button; a
  // video's end card has no close control of the screen's own: the screen ends once it is due.
  if (campaign_->isPlayable()) return;
  if (pageRevealed_) {
    end(false, error);
  } else if (!pageLoadError_) {
    // The first error is kept until the end card is due, so the video may play on; showWebView
    // then ends the screen with it.
    pageLoadError_ = error;
  }
}

void CampaignVC::productViewControllerDidFinish(platform::StoreProductViewController&) {
  auto keepAlive = self();
  // The ending takes the sheet away with the screen, once a slide of the sheet has ended.
  end(true, nullptr);
}

void CampaignVC::close() {
  auto keepAlive = self();
  end(true, nullptr);
}

// ---- The reward ----------------------------------------------------------------------------

void CampaignVC::rewardUserIfNeeded() {
  auto delegate = internal::currentDelegate();
  if (!delegate) return;
  if (!campaign_ || !campaign_->isRewardedVideo() || !campaign_->isClientRewarded() || campaign_->isRewarded) return;
  // Set before the request goes out, because the answer comes later and the video's end and the
  // page's finish link may both get here. A refusal leaves it set, so the question is not
  // repeated; a missing delegate returns earlier and leaves it clear.
  campaign_->isRewarded = true;
  auto screen = self();
  auto campaign = campaign_;
  client_->httpClient->canReward(placementID_, [screen, campaign, delegate](bool answer, platform::ErrorPtr) {
    if (!answer) return;
    Velantrix::printLog("Did receive reward: " + std::to_string(campaign->rewardAmount) +
                        " for placement: " + screen->placementID_);
    // The delegate is called on the main thread whichever thread brought the answer. The captures
    // keep the screen, the record and the delegate alive, so a reward still arrives after the
    // screen has closed.
    platform::DispatchQueue::main()->async([screen, campaign, delegate] {
      delegate->didReceiveReward(screen->placementID_, campaign->rewardAmount);
    });
  });
}

// ---- Ending --------------------------------------------------------------------------------

void CampaignVC::endSoon(platform::ErrorPtr error) {
  auto screen = self();
  platform::DispatchQueue::main()->async([screen, error] { screen->end(false, error); });
}

void CampaignVC::end(bool success, platform::ErrorPtr error) {
  if (ended_) return;
  // Set before any other step, so a callback triggered by the pause or the dismissal cannot end
  // the screen again. The host therefore gets the result of the first call, such as a failure that
  // comes just before a tap on close.
  ended_ = true;
  auto keepAlive = self();
  if (closeButtonTimer_) closeButtonTimer_->invalidate();
  if (const auto player = this->player()) player->pause();
  // The store sheet over the screen goes with it. While the sheet slides in or out the platform
  // refuses a dismissal, so the slide is waited for; the host hears of the end only once the
  // screen is gone.
  dismissOnceTransitionsEnd(false, [keepAlive, success, error] { keepAlive->callCompletionAndReport(success, error); });
}

}  // namespace velantrix
