/*
 * Plays a user against two web screens that the kit presents over the key window's root
 * controller. Each scenario starts the show, finds the web page in the presented controller's view
 * tree and clicks a link in it. The offer wall is already presented when its call returns, so its
 * page is looked up directly, while the popup arrives later and is polled for. In both, `done` is
 * called from the show's completion, not from the tapping code.
 */
#include "DemoOfferScreens.h"

#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "platform/webkit/WebEngineView.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixServerParameter.h"

namespace demo {
namespace {

using velantrix::Velantrix;
using Say = std::function<void(const std::string&)>;
using ErrorPtr = std::shared_ptr<const platform::Error>;

// A failure may come without an error, as when the server sends the popup neither offer nor error;
// that reads "success=false error=none".
std::string outcome(bool success, const ErrorPtr& error) {
  std::string text = std::string("success=") + (success ? "true" : "false") + " error=";
  return text + (error ? error->localizedDescription() : "none");
}

// The app's own screen, the one the kit presents over.
std::shared_ptr<platform::ViewController> hostRoot() {
  auto window = platform::Application::shared().keyWindow();
  if (!window) {
    window = platform::Window::make();
    window->setRootViewController(platform::ViewController::make());
    window->makeKeyAndVisible();
  }
  return window->rootViewController();
}

// The web page of the screen on show, found in its view tree.
std::shared_ptr<platform::WebEngineView> findPage(const std::shared_ptr<platform::View>& view) {
  // The search is depth-first and tests a view before its subviews, so the first page met wins. A
  // null view ends that branch with null.
  if (!view) return nullptr;
  if (auto page = std::dynamic_pointer_cast<platform::WebEngineView>(view)) return page;
  for (const auto& subview : view->subviews()) {
    if (auto page = findPage(subview)) return page;
  }
  return nullptr;
}

// Runs `then` with the page of the screen on show once there is one (the popup comes after its
// offer has been fetched), checking every 50 ms.
void whenShown(std::shared_ptr<std::unique_ptr<platform::Timer>> poll,
               std::function<void(std::shared_ptr<platform::WebEngineView>)> then) {
  // Returns true once a page was found. The direct call below uses that result to skip the timer;
  // the timer's ticks ignore it.
  auto check = [poll, then] {
    auto presented = hostRoot()->presentedViewController();
    auto page = presented ? findPage(presented->view()) : nullptr;
    if (!page) return false;
    // Stops further ticks, so `then` is not queued twice. `*poll` is still null when the first,
    // direct check finds the page.
    if (*poll) (*poll)->invalidate();
    // This may be running inside the timer's own callback, and destroying the timer there would
    // destroy the callback with it. The reset therefore waits for a later turn of the main queue.
    platform::DispatchQueue::main()->async([poll, then, page] {
      poll->reset();
      then(page);
    });
    return true;
  };
  if (check()) return;
  *poll = platform::Timer::scheduleRepeating(0.05, [check] { check(); });
}

void tap(const Say& say, platform::WebEngineView& page, const std::string& link) {
  say("user taps " + link);
  // A link that does not parse is still printed as tapped, but nothing is clicked.
  if (auto url = platform::URL::parse(link)) page.clickLinkForTesting(*url);
}

}  // namespace

void showOfferWallAsUser(Say say, std::function<void(bool success)> done) {
  // Called for its side effect: the kit needs a key window with a root controller to present over.
  hostRoot();
  auto parameter = std::make_shared<velantrix::VelantrixServerParameter>();
  parameter->setParameters(velantrix::VelantrixServerParameter::Parameters{{"clickId", "demo-click"}});
  say("showOfferWall app=offerwall");
  Velantrix::showOfferWall("offerwall", parameter, [say, done](bool success, ErrorPtr error) {
    say("completion showOfferWall " + outcome(success, error));
    done(success);
  });
  // No waiting is needed, since a wall that was not refused is presented before showOfferWall
  // returns.
  auto presented = hostRoot()->presentedViewController();
  auto page = presented ? findPage(presented->view()) : nullptr;
  if (!page) return;  // the completion has said why
  if (!page->loads().empty()) say("offer wall page " + page->loads().back().url);
  tap(say, *page, "click://https://offers.demo.invalid/offer/42?from=wall");
}

void showRewardablePopupAsUser(Say say, std::function<void(bool success)> done) {
  hostRoot();
  say("showRewardablePopup placement=popup");
  // Created before the show because the completion and the polling share it: whichever finishes
  // first can stop the timer.
  auto poll = std::make_shared<std::unique_ptr<platform::Timer>>();
  auto popupEnded = std::make_shared<bool>(false);
  Velantrix::showRewardablePopup("popup", nullptr, [say, done, popupEnded, poll](bool success, ErrorPtr error) {
    say("completion showRewardablePopup " + outcome(success, error));
    *popupEnded = true;
    // Without this, a popup that fails before it has a page would leave the timer polling on.
    if (*poll) (*poll)->invalidate();
    done(success);
  });
  whenShown(poll, [say, popupEnded](std::shared_ptr<platform::WebEngineView> page) {
    // The page is handed over one queue turn after it was found, and the popup may have ended in
    // between.
    if (*popupEnded) return;
    say("rewardable popup shown");
    if (page->loads().empty()) return;
    const std::string& html = page->loads().back().html;
    say("popup page " + html);
    // The user taps the page's first link, its call to action.
    const std::string marker = "<a href=\"";
    // The marker is 9 characters long. In `<p><a href="go">` start is 3, the value begins at 12
    // and the closing quote is at 14, so the length is 14 - 3 - 9 = 2 and the link is "go". A
    // missing marker makes `end` npos too, so one test covers both failures.
    const auto start = html.find(marker);
    const auto end = start == std::string::npos ? start : html.find('"', start + marker.size());
    if (end == std::string::npos) return say("popup page has no link to tap");
    tap(say, *page, html.substr(start + marker.size(), end - start - marker.size()));
  });
}

}  // namespace demo
