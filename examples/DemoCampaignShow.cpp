#include "DemoCampaignShow.h"

#include <memory>

#include "DemoScreens.h"
#include "platform/foundation/Clock.h"
#include "platform/media/PlayerLayer.h"
#include "platform/store/StoreProductViewController.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/ViewController.h"
#include "platform/webkit/WebEngineView.h"
#include "velantrix/Velantrix.h"

namespace demo {

namespace {

using ErrorPtr = std::shared_ptr<const platform::Error>;

// Whether the view that shows the video is on screen.
bool videoShowing(const std::shared_ptr<platform::View>& view) {
  // Only the hidden flag of the view that holds the player layer counts, not those of its parents.
  // If it is hidden, the search goes on with its siblings.
  for (const auto& layer : view->layer()->sublayers()) {
    if (std::dynamic_pointer_cast<platform::PlayerLayer>(layer)) return !view->isHidden();
  }
  for (const auto& subview : view->subviews()) {
    if (videoShowing(subview)) return true;
  }
  return false;
}

bool visible(const std::shared_ptr<platform::View>& view) {
  for (auto v = view; v; v = v->superview()) {
    if (v->isHidden()) return false;
  }
  return true;
}

// The screen's own close button ("×"), whether on screen yet or not.
std::shared_ptr<platform::Button> closeButton(const std::shared_ptr<platform::View>& view) {
  if (auto button = std::dynamic_pointer_cast<platform::Button>(view)) {
    if (button->title(platform::ControlState::Normal) == "×") return button;
  }
  for (const auto& subview : view->subviews()) {
    if (auto found = closeButton(subview)) return found;
  }
  return nullptr;
}

// Acts on what the screen offers, as a user would: waits the video out, then taps the page's
// click link (reportclick:), or else its close link (closead:), or else the screen's close
// button once it shows; closes the store sheet a click brings up.
struct ScriptedUser : std::enable_shared_from_this<ScriptedUser> {
  Say say;
  std::function<void()> giveUp;  // the screen offers nothing to tap
  std::unique_ptr<platform::Timer> poll;
  bool pageSeen = false;
  bool tapped = false;
  bool closed = false;

  // Looks at the screen every 0.1 s of real time.
  void start() {
    // The user owns the timer, so a strong reference here would keep both alive forever.
    std::weak_ptr<ScriptedUser> weak = shared_from_this();
    poll = platform::Timer::scheduleRepeating(0.1, [weak] {
      if (auto user = weak.lock()) user->look();
    });
  }

  void look() {
    auto shown = screenOnShow();
    if (!shown) return;
    if (!tapped) return lookAtPage(*shown);
    auto sheet = std::dynamic_pointer_cast<platform::StoreProductViewController>(shown->presentedViewController());
    if (!closed && sheet && !sheet->isBeingPresented()) {
      say("user: the store sheet is on show; closes it");
      closed = true;
      sheet->closeForTesting();
    }
  }

  void lookAtPage(platform::ViewController& shown) {
    if (videoShowing(shown.view())) return;  // the video plays: wait it out
    auto page = findView<platform::WebEngineView>(shown.view());
    if (!page || !pageLoaded(*page)) return;  // a tap lands only on a page that has loaded
    const auto links = linksOf(pageHTML(*page));
    if (!pageSeen) {
      pageSeen = true;
      say("user: the card is on show; its links: " + listed(links));
    }
    auto link = firstLinkWithScheme(links, "reportclick");
    if (!link) link = firstLinkWithScheme(links, "closead");
    if (link) {
      tapped = true;
      const bool followed = tapLink(say, *page, *link);
      say(std::string("user: the link was ") + (followed ? "followed" : "refused"));
      return;
    }
    // No link: the screen's close button. A playable shows it after a countdown; an end card's
    // screen has none (its controls stay hidden), so nothing is left to tap.
    const auto close = closeButton(shown.view());
    if (close && visible(close)) {
      tapped = true;
      say("user taps the screen's close button");
      if (!close->tap()) say("user: the button took no tap");
    } else if (!close || !visible(close->superview())) {
      tapped = true;
      poll.reset();
      say("user: the card offers no link to tap, and the screen no close button");
      if (giveUp) giveUp();
    }
  }
};

}  // namespace

void showCampaignAsUser(const std::string& placement, Say say, std::function<void(bool success)> done) {
  hostRoot();
  auto user = std::make_shared<ScriptedUser>();
  user->say = say;
  auto once = std::make_shared<std::function<void(bool)>>(std::move(done));
  auto finish = [once](bool success) {
    if (!*once) return;
    auto done = std::move(*once);
    *once = nullptr;
    done(success);
  };
  user->giveUp = [finish] { finish(false); };
  say("showCampaign placement=" + placement);
  velantrix::Velantrix::showCampaign(placement, nullptr, [user, say, finish, placement](bool success, ErrorPtr error) {
    user->poll.reset();
    say("completion showCampaign placement=" + placement + " success=" + (success ? "true" : "false") +
        " error=" + (error ? error->localizedDescription() : "none") +
        " showing=" + (velantrix::Velantrix::isShowingAds() ? "yes" : "no"));
    finish(success);
  });
  if (velantrix::Velantrix::isShowingAds()) {
    say("the campaign screen is on show");
    user->start();
  }
}

}  // namespace demo
