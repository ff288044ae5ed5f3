/*
 * Takes one native ad from fetch to click: the precache callback builds a layout, binds the first
 * ad to it, prints what the views hold, puts the view in the host's window and taps the button
 * twice. A one-second timer then removes the view and ends the demo. The shared layout carries the
 * views and that timer between the steps, and a shared flag carries the binding's outcome to the
 * last one. When no ad arrives, the demo ends with false and no view is built.
 */
#include "DemoNativeAd.h"

#include <memory>
#include <vector>

#include "DemoScreens.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/Label.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixError.h"
#include "velantrix/VelantrixMediaView.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdOptions.h"
#include "velantrix/VelantrixNativeAdView.h"
#include "velantrix/VelantrixRatingView.h"

namespace demo {

namespace {

using ErrorPtr = std::shared_ptr<const platform::Error>;
using velantrix::Velantrix;

// The host's layout: every outlet connected.
struct Layout {
  std::shared_ptr<velantrix::VelantrixNativeAdView> view;
  std::shared_ptr<platform::Label> name, developer, description, reviews;
  std::shared_ptr<platform::Button> cta;
  std::shared_ptr<platform::ImageView> icon, image, privacy;
  std::shared_ptr<velantrix::VelantrixRatingView> rating;
  std::shared_ptr<velantrix::VelantrixMediaView> media;
  // The timer's callback holds the layout and the layout holds the timer, so the two keep each
  // other alive until the callback resets this field.
  std::unique_ptr<platform::Timer> wait;
};

std::shared_ptr<Layout> makeLayout() {
  auto layout = std::make_shared<Layout>();
  auto& l = *layout;
  l.view = velantrix::VelantrixNativeAdView::make({0, 0, 375, 400});
  l.icon = platform::ImageView::make({10, 10, 60, 60});
  l.name = platform::Label::make({80, 10, 280, 20});
  l.developer = platform::Label::make({80, 32, 280, 20});
  l.rating = velantrix::VelantrixRatingView::make({80, 54, 100, 20});
  l.reviews = platform::Label::make({190, 54, 100, 20});
  l.description = platform::Label::make({10, 80, 355, 40});
  l.media = velantrix::VelantrixMediaView::make({10, 130, 355, 200});
  l.image = platform::ImageView::make({10, 130, 355, 200});
  l.cta = platform::Button::make({10, 340, 200, 44});
  l.privacy = platform::ImageView::make({345, 10, 20, 20});
  // The media view has the same frame as the image view and is added after it, so it comes later
  // in the subview order.
  for (const std::shared_ptr<platform::View>& v : std::vector<std::shared_ptr<platform::View>>{
           l.icon, l.name, l.developer, l.rating, l.reviews, l.description, l.image, l.media, l.cta, l.privacy})
    l.view->addSubview(v);
  // Adding a subview only gives it a place; these calls tell the ad view which part each one
  // plays.
  l.view->setIconImageView(l.icon);
  l.view->setAppNameLabel(l.name);
  l.view->setAppDeveloperLabel(l.developer);
  l.view->setAppDescriptionLabel(l.description);
  l.view->setReviewsLabel(l.reviews);
  l.view->setCallToActionButton(l.cta);
  l.view->setImageView(l.image);
  l.view->setMediaView(l.media);
  l.view->setRatingView(l.rating);
  l.view->setPrivacyPolicyImageView(l.privacy);
  return layout;
}

std::string describeError(const ErrorPtr& error) {
  return error ? error->domain() + " " + std::to_string(error->code()) : "none";
}

// Tells the stars apart by comparing each image with the rating view's own two: two full stars, a
// half one and two others read "FFHEE".
std::string stars(const velantrix::VelantrixRatingView& rating) {
  std::string shown;
  for (const auto& star : rating.starViews()) {
    const auto& image = star->image();
    shown += image == rating.fullStarImage() ? 'F' : image == rating.halfFullStarImage() ? 'H' : 'E';
  }
  return shown;
}

}  // namespace

// The callback runs after this function has returned, so it holds copies of the placement, say and
// done, not references.
void showNativeAd(const std::string& placement, std::function<void(const std::string&)> say,
                  std::function<void(bool success)> done) {
  say("precacheNativeAds placement=" + placement);
  Velantrix::precacheNativeAds(
      placement, nullptr, platform::DispatchQueue::main(),
      [placement, say, done](std::vector<std::shared_ptr<velantrix::VelantrixNativeAd>> ads, ErrorPtr error) {
        say("completion precacheNativeAds placement=" + placement + " ads=" + std::to_string(ads.size()) +
            " error=" + describeError(error));
        // A failed fetch also comes with an empty list, so this one test covers both cases; the
        // line above has already printed the error.
        if (ads.empty()) return done(false);
        auto ad = ads.front();
        auto layout = makeLayout();
        // Its completion runs before populateNativeAdView returns.
        auto bound = std::make_shared<bool>(false);
        // The flag is shared because the timer's callback reads it long after this scope has
        // ended. A failed binding leaves it false, yet the view is still shown and tapped.
        Velantrix::populateNativeAdView(layout->view, ad, std::nullopt, [say, bound](bool success, ErrorPtr error) {
          *bound = success;
          say(std::string("completion populateNativeAdView success=") + (success ? "true" : "false") +
              " error=" + describeError(error));
        });
        const auto& l = *layout;
        // Printed before the view joins a window, so these lines show what the binding alone
        // filled in. Absent text prints as empty.
        say("native view: name=" + l.name->text().value_or("") + " developer=" + l.developer->text().value_or("") +
            " reviews=" + l.reviews->text().value_or("") + " cta=" +
            l.cta->title(platform::ControlState::Normal).value_or("") + " stars=" + stars(*l.rating));
        say("native view: description=" + l.description->text().value_or(""));
        say(std::string("native view: icon=") + (l.icon->image() ? "from file" : "none") +
            " media=" + (l.media->player()->currentItem() ? "video" : "none") +
            " video from file=" + (l.media->player()->currentItem() && l.media->player()->currentItem()->url().isFileURL()
                                       ? "yes" : "no"));

        // The binding reports an impression at once only for a view already in a window; this one
        // joins its window here, after the binding.
        hostRoot()->view()->addSubview(layout->view);
        say("native view: in the window");
        for (int tap = 1; tap <= 2; ++tap) {
          say("user: taps the call-to-action (" + std::to_string(tap) + ")");
          if (!layout->cta->tap()) say("user: the button took no tap");
        }
        // The reports go out without an answer being awaited; give them a moment before moving on.
        layout->wait = platform::Timer::scheduleOnce(1.0, [layout, say, done, bound] {
          layout->view->removeFromSuperview();
          say("native view: removed");
          layout->wait.reset();
          // The result is that of the binding; a tap the button did not take does not change it.
          done(*bound);
        });
      });
}

}  // namespace demo
