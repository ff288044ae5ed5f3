/*
 * Loads a cached offer page from disk into a web view and turns the page's links into the end of
 * the screen. The constructor looks the offer and its paths up, viewDidLoad() reads the page and
 * reports the impression, and shouldStartLoadWith() reacts to the links. Both ways out, a link or
 * a missing page, meet in finish(), where finished_ lets just the first one through.
 */
#include "UserInterface/RewardablePopup/RewardablePopupVC.h"

#include "Extensions/ErrorExtensions.h"
#include "Middleware/CacheClient.h"
#include "Middleware/HTTPClient.h"
#include "Model/Client.h"
#include "Model/RewardableOffer.h"
#include "VelantrixInternal.h"
#include "platform/foundation/TextFile.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Color.h"
#include "platform/uikit/MainThread.h"
#include "UserInterface/Shared/KitBundle.h"
#include "UserInterface/Shared/ScreenLinks.h"
#include "velantrix/StringExtensions.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixDelegate.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

namespace {

constexpr const char* kNibName = "RewardablePopupVC";
constexpr const char* kNoPageMessage = "The rewardable popup has no page to show.";

}  // namespace

std::shared_ptr<RewardablePopupVC> RewardablePopupVC::make(std::shared_ptr<Client> client, std::string placementID) {
  return std::make_shared<RewardablePopupVC>(std::move(client), std::move(placementID));
}

// The cache is read here, not in viewDidLoad(), so offer() is already settled before the screen is
// presented. Without an offer both paths stay absent, which viewDidLoad() takes as a failure.
RewardablePopupVC::RewardablePopupVC(std::shared_ptr<Client> client, std::string placementID)
    : BaseViewController(kNibName, requireKitBundle("the rewardable popup")),
      client_(std::move(client)),
      placementID_(std::move(placementID)) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const auto& cache = client_->cacheClient;
  offer_ = cache->getOffer(placementID_);
  if (offer_) {
    htmlPath_ = cache->getHTMLPath(offer_->identifier);
    htmlFolderPath_ = cache->cacheDirectoryPath() + "/" + offer_->identifier;
  }
}

std::shared_ptr<RewardablePopupVC> RewardablePopupVC::self() {
  return std::static_pointer_cast<RewardablePopupVC>(shared_from_this());
}

// Made on first use because setDelegate() needs self(), and shared_from_this() does not work until
// the constructor has returned and a shared_ptr owns the screen.
const std::shared_ptr<WebView>& RewardablePopupVC::webView() {
  if (!webView_) {
    webView_ = WebView::make();
    webView_->setBackgroundColor(platform::Color::clear());
    webView_->setDelegate(self());
  }
  return webView_;
}

void RewardablePopupVC::viewDidLoad() {
  BaseViewController::viewDidLoad();
  view()->addSubview(webView());
  if (!offer_ || !htmlPath_ || !htmlFolderPath_) {
    // Nothing on the screen could close it, and the kit would stay "showing" for good.
    finishSoon(VelantrixError::noPrecachedDataToShow(kNoPageMessage));
    return;
  }
  platform::ErrorPtr readError;
  const auto page = platform::readTextFile(*htmlPath_, &readError);
  if (!page) {
    finishSoon(readError ? readError : VelantrixError::noPrecachedDataToShow(kNoPageMessage));
    return;
  }
  // The trailing slash makes the folder the base of relative links: with base "/cache/42/",
  // "a.png" resolves to "/cache/42/a.png"; without the slash it would resolve to "/cache/a.png".
  webView()->loadHTMLString(*page, platform::URL::fileURL(*htmlFolderPath_ + "/"));
  // Reached once the page has been read and handed over, so a screen that failed above reports no
  // impression.
  client_->httpClient->reportImpression(offer_->impressionID);
}

void RewardablePopupVC::viewDidLayoutSubviews() {
  BaseViewController::viewDidLayoutSubviews();
  webView()->setFrame(view()->bounds());
}

bool RewardablePopupVC::shouldStartLoadWith(WebView&, const platform::URLRequest& request, WebViewNavigationType) {
  auto keepAlive = self();
  const auto url = platform::URL::parse(request.url);
  if (!url || url->scheme().empty() || finished_) return true;
  if (url->scheme() == "closead") {
    finish(true, nullptr);
  } else if (url->scheme() == "click") {
    // Runs before finish(), so the delegate and the click report come before the dismissal and the
    // host's completion.
    handleClick();
    finish(true, nullptr);
  }
  return true;
}

// Opens the offer's own tracking URL; the link only triggers it. If there is no offer, or the URL
// cannot be encoded or parsed, it returns before the delegate call and the report, yet the caller
// still finishes with success.
void RewardablePopupVC::handleClick() {
  if (!offer_) return;
  const auto encoded = urlEncodedString(offer_->trackingURL);
  if (!encoded) return;
  const auto tracking = platform::URL::parse(*encoded);
  if (!tracking) return;
  if (auto delegate = internal::currentDelegate()) delegate->didReceiveClick(placementID_);
  std::optional<HTTPClient::QueryParameters> params;
  if (const auto& parameter = serverParameter()) params = parameter->parameters();
  client_->httpClient->reportClick(offer_->impressionID, params);
  // The click counts whatever the URL; only a safe one is opened.
  if (ScreenLinks::mayLoadOrOpen(*tracking)) platform::Application::shared().openURL(*tracking);
}

void RewardablePopupVC::didFailLoadWithError(WebView&, const platform::ErrorPtr&) {}

void RewardablePopupVC::finishSoon(platform::ErrorPtr error) {
  std::weak_ptr<RewardablePopupVC> weak = self();
  platform::DispatchQueue::main()->async([weak, error] {
    if (auto screen = weak.lock()) screen->finish(false, error);
  });
}

void RewardablePopupVC::finish(bool success, platform::ErrorPtr error) {
  if (finished_) return;
  // Set before the dismissal starts, as links can still arrive while the screen waits for a
  // transition to end.
  finished_ = true;
  auto keepAlive = self();
  // A slide running over the screen (the host presenting on top of it) would refuse a plain
  // dismissal and strand the screen: wait for it; the host hears once the screen is gone.
  dismissOnceTransitionsEnd(false, [keepAlive, success, error] { keepAlive->callCompletionAndReport(success, error); });
}

}  // namespace velantrix
