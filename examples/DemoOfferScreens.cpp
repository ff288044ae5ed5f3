#include "DemoOfferScreens.h"

#include <memory>
#include <string>

#include "DemoScreens.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/URL.h"
#include "platform/network/URLSession.h"
#include "platform/webkit/WebEngineView.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixServerParameter.h"

namespace demo {
namespace {

using velantrix::Velantrix;
using ErrorPtr = std::shared_ptr<const platform::Error>;
using Page = std::shared_ptr<platform::WebEngineView>;

// A failure may come without an error, as when the server sends the popup neither offer nor error;
// that reads "success=false error=none".
std::string outcome(bool success, const ErrorPtr& error) {
  std::string text = std::string("success=") + (success ? "true" : "false") + " error=";
  return text + (error ? error->localizedDescription() : "none");
}

// A show's end, once: from its completion, or from the user giving up on a page that offers
// nothing to tap (the screen then stays up).
struct ShowEnd {
  std::function<void(bool)> done;
  std::unique_ptr<platform::Timer> poll;
  bool ended = false;

  void operator()(bool success) {
    if (ended) return;
    ended = true;
    poll.reset();
    if (auto call = std::move(done)) call(success);
  }
};

// Runs `then` with the page of the screen on show once `ready` holds for it, checking every
// 50 ms (the popup comes after its offer has been fetched; a page loads as main-queue work).
void whenPage(std::shared_ptr<ShowEnd> end, std::function<bool(const platform::WebEngineView&)> ready,
              std::function<void(Page)> then) {
  auto check = [end, ready, then] {
    if (end->ended) return true;
    auto presented = screenOnShow();
    auto page = presented ? findView<platform::WebEngineView>(presented->view()) : nullptr;
    if (!page || !ready(*page)) return false;
    if (end->poll) end->poll->invalidate();
    platform::DispatchQueue::main()->async([end, then, page] {
      end->poll.reset();
      if (!end->ended) then(page);
    });
    return true;
  };
  if (check()) return;
  end->poll = platform::Timer::scheduleRepeating(0.05, [check] { check(); });
}

// Taps the page's first click: link (taking the offer), else its close link; false when the page
// offers neither.
bool takeTheOffer(const Say& say, platform::WebEngineView& page, const std::vector<std::string>& links) {
  auto link = firstLinkWithScheme(links, "click");
  if (!link) link = firstLinkWithScheme(links, "closead");
  if (!link) return false;
  tapLink(say, page, *link);
  return true;
}

// The wall's page is a remote one, which the headless engine never fetches: the host fetches it
// as the browser would, over the platform's URL session, then lets the engine's pending page
// finish (or fail with the fetch's error) and looks at what the page offers.
void loadWallPage(const Say& say, std::shared_ptr<ShowEnd> end, Page page, const std::string& url) {
  auto task = platform::URLSession::shared()->dataTask(
      platform::URLRequest(url), [say, end, page](std::optional<platform::Data> body,
                                                  std::optional<platform::HTTPURLResponse> response, ErrorPtr error) {
        platform::DispatchQueue::main()->async([say, end, page, body, response, error] {
          if (end->ended) return;
          if (error || !body || !response) {
            say("offer wall page did not load: " + (error ? error->localizedDescription() : std::string("no answer")));
            page->failProvisionalNavigationForTesting(error);
            return;
          }
          page->finishLoadingForTesting();
          const auto links = linksOf(platform::stringFromData(*body));
          say("user: the offer wall page is on show (HTTP " + std::to_string(response->statusCode) +
              "); its links: " + listed(links));
          if (takeTheOffer(say, *page, links)) return;
          say("user: the offer wall page offers no link to tap");
          (*end)(false);
        });
      });
  task->resume();
}

}  // namespace

void showOfferWallAsUser(const std::string& appID, Say say, std::function<void(bool success)> done) {
  hostRoot();
  auto end = std::make_shared<ShowEnd>();
  end->done = std::move(done);
  auto parameter = std::make_shared<velantrix::VelantrixServerParameter>();
  parameter->setParameters(velantrix::VelantrixServerParameter::Parameters{{"clickId", "demo-click"}});
  say("showOfferWall app=" + appID);
  Velantrix::showOfferWall(appID, parameter, [say, end](bool success, ErrorPtr error) {
    say("completion showOfferWall " + outcome(success, error));
    (*end)(success);
  });
  // Once the engine has the remote page pending.
  whenPage(end, [](const platform::WebEngineView& page) { return page.isLoading(); }, [say, end](Page page) {
    const std::string url = page->loads().back().url;
    say("offer wall page " + url);
    loadWallPage(say, end, page, url);
  });
}

void showRewardablePopupAsUser(const std::string& placement, Say say, std::function<void(bool success)> done) {
  hostRoot();
  auto end = std::make_shared<ShowEnd>();
  end->done = std::move(done);
  say("showRewardablePopup placement=" + placement);
  Velantrix::showRewardablePopup(placement, nullptr, [say, end](bool success, ErrorPtr error) {
    say("completion showRewardablePopup " + outcome(success, error));
    (*end)(success);
  });
  whenPage(end, pageLoaded, [say, end](Page page) {
    say("rewardable popup shown");
    const std::string html = pageHTML(*page);
    say("popup page " + html);
    const auto links = linksOf(html);
    say("user: the popup's links: " + listed(links));
    if (takeTheOffer(say, *page, links)) return;
    say("user: the popup page offers no link to tap");
    (*end)(false);
  });
}

}  // namespace demo
