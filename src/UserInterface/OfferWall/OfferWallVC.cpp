/*
 * Builds the wall's page URL from the host setting and the user's ids, loads it into a web view,
 * and turns the page's links and load failures into one ending. viewDidLoad starts the load. From
 * then on the web view's delegate calls drive the screen, and links with the two special schemes
 * lead to finish() directly or through handleClick(). The finished_ flag is the state these paths
 * share: the first one to reach finish() decides the result the host hears, and later ones return
 * early.
 */
#include "UserInterface/OfferWall/OfferWallVC.h"

#include "Extensions/ErrorExtensions.h"
#include "Model/Client.h"
#include "VelantrixInternal.h"
#include "platform/adsupport/AdvertisingIdentifier.h"
#include "platform/foundation/Settings.h"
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

constexpr const char* kNibName = "OfferWallVC";
constexpr const char* kClickPrefix = "click://";
constexpr const char* kBadPageURLMessage = "The offer wall's page URL is not valid.";

void removeAll(std::string& text, const std::string& needle) {
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) text.erase(at, needle.size());
}

}  // namespace

std::shared_ptr<OfferWallVC> OfferWallVC::make(std::shared_ptr<Client> client, std::string appID, std::string userID) {
  return std::make_shared<OfferWallVC>(std::move(client), std::move(appID), std::move(userID));
}

// The web view is not made here: its delegate comes from self(), which needs a shared_ptr that
// already owns the screen.
OfferWallVC::OfferWallVC(std::shared_ptr<Client> client, std::string appID, std::string userID)
    : BaseViewController(kNibName, requireKitBundle("the offer wall")),
      client_(std::move(client)),
      appID_(std::move(appID)),
      userID_(std::move(userID)) {
  PLATFORM_ASSERT_MAIN_THREAD();
}

std::shared_ptr<OfferWallVC> OfferWallVC::self() { return std::static_pointer_cast<OfferWallVC>(shared_from_this()); }

std::string OfferWallVC::pageURLText(const std::string& host, const std::string& appID, const std::string& userID,
                                     const std::string& advertisingIdentifier, const std::string& clickID) {
  using platform::percentEncodeQueryComponent;
  // The host goes in as it stands, unlike the four values, which is why pageURL() compares the
  // parsed result with it.
  return "https://" + host + "/ioswidget/?appid=" + percentEncodeQueryComponent(appID) +
         "&userid=" + percentEncodeQueryComponent(userID) + "&idfa=" + percentEncodeQueryComponent(advertisingIdentifier) +
         "&pub_click_id=" + percentEncodeQueryComponent(clickID);
}

std::optional<platform::URL> OfferWallVC::pageURL(const std::string& host, const std::string& appID,
                                                  const std::string& userID, const std::string& advertisingIdentifier,
                                                  const std::string& clickID) {
  auto url = platform::URL::parse(pageURLText(host, appID, userID, advertisingIdentifier, clickID));
  // A host setting holding a path, a query, user info or nothing would send the user's ids to
  // some other page (or none).
  if (!url || url->scheme() != "https" || url->host().empty() || url->encodedPath() != "/ioswidget/") return std::nullopt;
  // Appended, not joined with "+": GCC 12 at -O3 warns -Wrestrict (falsely) on ":" + a string.
  std::string authority = url->host();
  // The port counts as part of the setting: "wall:8443" parses to host "wall" and port 8443, and
  // is rebuilt for the comparison. With "me@wall" the rebuilt text is only "wall", so the URL is
  // refused.
  if (const auto port = url->port()) {
    authority += ':';
    authority += std::to_string(*port);
  }
  if (authority != host) return std::nullopt;
  return url;
}

const std::shared_ptr<WebView>& OfferWallVC::webView() {
  if (!webView_) {
    webView_ = WebView::make();
    webView_->setDelegate(self());
  }
  return webView_;
}

void OfferWallVC::viewDidLoad() {
  BaseViewController::viewDidLoad();
  view()->addSubview(webView());

  const auto& identifiers = platform::AdvertisingIdentifierManager::sharedManager();
  // With ad tracking off the identifier is empty, yet the "idfa" parameter stays in the URL
  // without a value. The click id does the same when the host gave none.
  const std::string advertisingIdentifier =
      identifiers.isAdvertisingTrackingEnabled() ? identifiers.advertisingIdentifier() : std::string();
  std::string clickID;
  if (const auto& parameter = serverParameter()) {
    if (const auto parameters = parameter->parameters()) {
      if (const auto entry = parameters->find("clickId"); entry != parameters->end()) clickID = entry->second;
    }
  }
  const auto url = pageURL(platform::Settings::get().offerWallHost, appID_, userID_, advertisingIdentifier, clickID);
  if (!url) {
    // Without a page nothing could ever close the wall. Ended after the presentation that is
    // loading this view has completed.
    std::weak_ptr<OfferWallVC> weak = self();
    // The block holds the screen weakly, so a wall released before it runs is not kept alive or
    // ended.
    platform::DispatchQueue::main()->async([weak] {
      if (auto screen = weak.lock()) screen->finish(false, VelantrixError::internalError(kBadPageURLMessage));
    });
    return;
  }
  platform::URLRequest request(*url);
  request.timeoutSeconds = 60.0;
  webView()->loadRequest(request);
}

void OfferWallVC::viewDidLayoutSubviews() {
  BaseViewController::viewDidLayoutSubviews();
  webView()->setFrame(view()->bounds());
}

bool OfferWallVC::shouldStartLoadWith(WebView&, const platform::URLRequest& request, WebViewNavigationType) {
  // Ending the wall can drop its other owners; this reference keeps the object valid until the
  // method returns.
  auto keepAlive = self();
  const auto url = platform::URL::parse(request.url);
  if (!url || url->scheme().empty() || finished_) return true;
  if (url->scheme() == "closead") {
    finish(true, nullptr);
  } else if (url->scheme() == "click") {
    handleClick(url->absoluteString());
  }
  return true;
}

// Text that fails to decode, encode or parse returns before anything is reported, so the wall
// stays open and the page can send another link. Otherwise the delegate hears of the click before
// the completion runs.
void OfferWallVC::handleClick(const std::string& linkText) {
  std::string text = linkText;
  removeAll(text, kClickPrefix);
  const auto decoded = platform::percentDecode(text);
  if (!decoded) return;
  const auto encoded = urlEncodedString(*decoded);
  if (!encoded) return;
  const auto target = platform::URL::parse(*encoded);
  if (!target) return;
  if (auto delegate = internal::currentDelegate()) delegate->didReceiveClick(appID_);
  // The click counts and ends the wall whatever its target; only a safe one is opened.
  if (ScreenLinks::mayLoadOrOpen(*target)) platform::Application::shared().openURL(*target);
  finish(true, nullptr);
}

void OfferWallVC::didFailLoadWithError(WebView&, const platform::ErrorPtr& error) {
  auto keepAlive = self();
  finish(false, error);
}

void OfferWallVC::didFailLaterNavigation(WebView&, const platform::ErrorPtr& error) {
  auto keepAlive = self();
  finish(false, error);
}

void OfferWallVC::finish(bool success, platform::ErrorPtr error) {
  if (finished_) return;
  // Set before the dismissal starts, so an event arriving while the screen is still leaving cannot
  // end it again. The callback's own reference keeps the screen alive until the host has its
  // answer.
  finished_ = true;
  auto keepAlive = self();
  // A slide running over the screen (the host presenting on top of it) would refuse a plain
  // dismissal and strand the screen: wait for it; the host hears once the screen is gone.
  dismissOnceTransitionsEnd(false, [keepAlive, success, error] { keepAlive->callCompletionAndReport(success, error); });
}

}  // namespace velantrix
