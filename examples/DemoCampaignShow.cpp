/*
 * Shows one campaign and plays the person in front of it. showCampaignAsUser() makes sure there is
 * a key window, starts the show and, if the kit reports it as showing, sets a ScriptedUser polling
 * the screen. That user acts twice, in a fixed order: it taps the card's link once no video is
 * visible, then closes the store sheet. The kit's completion stops the polling and passes the
 * result on. The completion also keeps the user alive, as the timer holds only a weak reference.
 */
#include "DemoCampaignShow.h"

#include <memory>

#include "platform/foundation/Clock.h"
#include "platform/foundation/URL.h"
#include "platform/media/PlayerLayer.h"
#include "platform/store/StoreProductViewController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "platform/webkit/WebEngineView.h"
#include "velantrix/Velantrix.h"

namespace demo {

namespace {

using ErrorPtr = std::shared_ptr<const platform::Error>;

// The host's one window; a plain root controller for the kit to present over.
void ensureKeyWindow() {
  // Static, so the window outlives this call and can serve later shows.
  static std::shared_ptr<platform::Window> window;
  if (platform::Application::shared().keyWindow()) return;
  window = platform::Window::make();
  window->setRootViewController(platform::ViewController::make());
  window->makeKeyAndVisible();
}

// Depth first, the view itself before its subviews; null when nothing matches. view must not be
// null.
template <class T>
std::shared_ptr<T> findView(const std::shared_ptr<platform::View>& view) {
  if (auto found = std::dynamic_pointer_cast<T>(view)) return found;
  for (const auto& subview : view->subviews()) {
    if (auto found = findView<T>(subview)) return found;
  }
  return nullptr;
}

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

// Must be created by make_shared, because start() calls shared_from_this().
struct ScriptedUser : std::enable_shared_from_this<ScriptedUser> {
  std::function<void(const std::string&)> say;
  std::unique_ptr<platform::Timer> poll;
  // Each flag turns true once, so the repeated polling doesn't repeat an action; tapped also moves
  // look() on to its second half.
  bool tapped = false;
  bool closed = false;

  // The controller presented over the root one, or null if there is no window, root or
  // presentation.
  std::shared_ptr<platform::ViewController> screen() const {
    auto window = platform::Application::shared().keyWindow();
    return window && window->rootViewController() ? window->rootViewController()->presentedViewController() : nullptr;
  }

  // Looks at the screen every 0.1 s of real time and acts as a user would.
  void start() {
    // The user owns the timer, so a strong reference here would keep both alive forever.
    std::weak_ptr<ScriptedUser> weak = shared_from_this();
    poll = platform::Timer::scheduleRepeating(0.1, [weak] {
      if (auto user = weak.lock()) user->look();
    });
  }

  void look() {
    auto shown = screen();
    if (!shown) return;
    if (!tapped) {
      if (videoShowing(shown->view())) return;  // the video plays: wait it out
      say("user: the card is on show; taps its click link");
      // Set before the click, so there is one attempt even if the link is refused. Without a web
      // view the outcome is also "refused".
      tapped = true;
      bool allowed = false;
      const auto link = *platform::URL::parse("reportclick://");
      if (auto engine = findView<platform::WebEngineView>(shown->view())) allowed = engine->clickLinkForTesting(link);
      say(std::string("user: the link was ") + (allowed ? "followed" : "refused"));
      return;
    }
    auto sheet = std::dynamic_pointer_cast<platform::StoreProductViewController>(shown->presentedViewController());
    // A sheet still being presented is left for a later tick.
    if (!closed && sheet && !sheet->isBeingPresented()) {
      say("user: the store sheet is on show; closes it");
      closed = true;
      sheet->closeForTesting();
    }
  }
};

}  // namespace

void showCampaignAsUser(const std::string& placement, std::function<void(const std::string&)> say,
                        std::function<void(bool success)> done) {
  ensureKeyWindow();
  auto user = std::make_shared<ScriptedUser>();
  user->say = say;
  say("showCampaign placement=" + placement);
  velantrix::Velantrix::showCampaign(placement, nullptr, [user, say, done, placement](bool success, ErrorPtr error) {
    // Stops the polling before done runs; poll is empty if the user never started.
    user->poll.reset();
    say("completion showCampaign placement=" + placement + " success=" + (success ? "true" : "false") +
        " error=" + (error ? error->localizedDescription() : "none") +
        " showing=" + (velantrix::Velantrix::isShowingAds() ? "yes" : "no"));
    done(success);
  });
  // If the show isn't up by now, no user is started and the result comes from the completion
  // alone.
  if (velantrix::Velantrix::isShowingAds()) {
    say("the campaign screen is on show");
    user->start();
  }
}

}  // namespace demo
