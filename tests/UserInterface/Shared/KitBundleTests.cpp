/*
 * Checks the resources the kit ships with: the layouts connect to the names the code expects, the
 * images and the version are present, and a screen refuses to exist without the bundle.
 * LayoutScreen stands in for the real screens: while its view loads, the layout offers it outlets
 * and actions by name, and it accepts those it was told about and records them. The layout tests
 * then inspect the recorded views and tap the buttons, so a renamed or dropped connection shows up
 * as a missing entry.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/uikit/Control.h"
#include "platform/uikit/Image.h"
#include "support/TestEnvironment.h"
#include "support/UIKitTestSupport.h"
#include "UserInterface/Shared/KitBundle.h"
#include "UserInterface/Shared/ViewControllers/BaseViewController.h"
#include "UserInterface/Shared/Views/TimerView.h"
#include "velantrix/Version.h"

namespace velantrix {
namespace {

// A screen on one of the kit's layouts that takes every connection and records it.
class LayoutScreen : public BaseViewController {
 public:
  LayoutScreen(std::string layout, std::set<std::string> outlets, std::set<std::string> actions)
      : BaseViewController(std::move(layout)),
        knownOutlets_(std::move(outlets)),
        knownActions_(std::move(actions)) {}

  // Filled while the view loads, so it stays empty until the view has been asked for or presented.
  std::map<std::string, std::shared_ptr<platform::View>> outlets;
  std::vector<std::string> actionsRun;

 protected:
  bool setOutlet(const std::string& name, const std::shared_ptr<platform::View>& view) override {
    // An unknown name is refused, and so is a second view for a name already taken; the map
    // therefore holds only expected names, each with its first view.
    if (!knownOutlets_.count(name) || outlets.count(name)) return false;
    outlets[name] = view;
    return true;
  }
  bool connectAction(const std::string& selector, const std::shared_ptr<platform::View>& control,
                     std::uint32_t events) override {
    if (!knownActions_.count(selector)) return false;
    // Needs the screen to be owned by a shared_ptr when its view loads. The handler gets only a
    // weak pointer, because a button that owned its screen would form a cycle through the view.
    std::weak_ptr<LayoutScreen> weak = std::static_pointer_cast<LayoutScreen>(shared_from_this());
    std::static_pointer_cast<platform::Control>(control)->addTarget(
        weak, selector,
        [weak, selector](platform::Control&) {
          if (auto self = weak.lock()) self->actionsRun.push_back(selector);
        },
        events);
    return true;
  }

 private:
  std::set<std::string> knownOutlets_;
  std::set<std::string> knownActions_;
};

const std::set<std::string> kCampaignOutlets = {
    "webViewPlaceholder", "webControlsView",    "closeWebViewButton", "closeWebViewTimerView", "playerPlaceholder",
    "playerControlsView", "skipVideoButton",    "skipVideoTimerView", "durationTimerView",     "muteButton"};
const std::set<std::string> kCampaignActions = {"skipWithSender:", "muteWithSender:", "closeWithSender:"};

using uitest::UIKitTest;

TEST_F(UIKitTest, TheCampaignLayoutConnectsItsOutletsAndActions) {
  auto screen = std::make_shared<LayoutScreen>("CampaignVC", kCampaignOutlets, kCampaignActions);
  ASSERT_TRUE(root->present(screen, false));
  auto& o = screen->outlets;
  // Since setOutlet turns away strangers and repeats, equal sizes prove that every expected outlet
  // was connected.
  ASSERT_EQ(o.size(), kCampaignOutlets.size());
  // The cast succeeds only if the layout created the kit's own class for the ring and not a plain
  // view.
  for (const char* ring : {"closeWebViewTimerView", "skipVideoTimerView", "durationTimerView"})
    EXPECT_TRUE(std::dynamic_pointer_cast<TimerView>(o[ring])) << ring;
  EXPECT_TRUE(std::dynamic_pointer_cast<platform::Button>(o["muteButton"]));

  // The player's placeholder lies over the web view's; both fill the screen.
  const auto& top = screen->view()->subviews();
  const auto web = std::find(top.begin(), top.end(), o["webViewPlaceholder"]);
  const auto player = std::find(top.begin(), top.end(), o["playerPlaceholder"]);
  ASSERT_NE(web, top.end());
  ASSERT_NE(player, top.end());
  // Later subviews are drawn over earlier ones, so the position in the list decides which
  // placeholder covers the other.
  EXPECT_LT(web, player);
  screen->view()->layoutIfNeeded();
  EXPECT_EQ(o["webViewPlaceholder"]->frame(), platform::Rect(0, 0, 375, 667));
  EXPECT_EQ(o["playerPlaceholder"]->frame(), platform::Rect(0, 0, 375, 667));

  // Each button reaches its action; the rings sit on the buttons they stand for.
  EXPECT_TRUE(std::static_pointer_cast<platform::Control>(o["skipVideoButton"])->tap());
  EXPECT_TRUE(std::static_pointer_cast<platform::Control>(o["muteButton"])->tap());
  // Puts the player's controls out of the way before the web view's close button is tapped. The
  // order of the three taps is also the order expected in actionsRun.
  o["playerControlsView"]->setHidden(true);
  EXPECT_TRUE(std::static_pointer_cast<platform::Control>(o["closeWebViewButton"])->tap());
  EXPECT_EQ(screen->actionsRun, (std::vector<std::string>{"skipWithSender:", "muteWithSender:", "closeWithSender:"}));
  EXPECT_EQ(o["skipVideoTimerView"]->frame(), o["skipVideoButton"]->frame());
  EXPECT_EQ(o["closeWebViewTimerView"]->frame(), o["closeWebViewButton"]->frame());
}

// With empty name sets the screen would refuse any connection. Asking for the view is enough to
// load the layout, so nothing has to be presented.
TEST_F(UIKitTest, ThePopupAndOfferWallLayoutsAreARootViewOnly) {
  for (const char* layout : {"RewardablePopupVC", "OfferWallVC"}) {
    auto screen = std::make_shared<LayoutScreen>(layout, std::set<std::string>{}, std::set<std::string>{});
    EXPECT_TRUE(screen->view()->subviews().empty()) << layout;
  }
}

TEST(KitBundle, HoldsTheFiveImagesAndTheVersion) {
  const auto bundle = requireKitBundle("the test");
  const struct {
    const char* name;
    // One number serves for width and height, as the images are square.
    double size;
  } images[] = {{"rating_empty", 30},
                {"rating_full", 30},
                {"rating_half_full", 30},
                {"sound_on_tablet", 40},
                {"sound_off_tablet", 40}};
  for (const auto& i : images) {
    const auto image = platform::Image::named(i.name, bundle);
    ASSERT_NE(image, nullptr) << i.name;
    EXPECT_EQ(image->format(), platform::Image::Format::PNG);
    EXPECT_EQ(image->width(), i.size);
    EXPECT_EQ(image->height(), i.size);
    EXPECT_EQ(image->name(), i.name);
  }
  // A name the bundle does not hold gives null, so the non-null checks above do tell a missing
  // image apart.
  EXPECT_EQ(platform::Image::named("rating_quarter", bundle), nullptr);
  EXPECT_EQ(bundle.shortVersion(), std::string(kVersion));
}

TEST(KitBundleDeathTest, AScreenCannotBeBuiltWithoutTheBundle) {
  // In this style the child process starts the test binary afresh, so it carries no state from
  // earlier tests, and the path override made in it never reaches the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The temporary directory is real but "missing" is never created inside it, so the override
  // points at a path that does not exist.
  const std::string empty = testsupport::makeTempDir("no-bundle") + "/missing";
  EXPECT_DEATH(
      {
        platform::Bundle::setKitResourcesPathOverride(empty);
        LayoutScreen screen("CampaignVC", kCampaignOutlets, kCampaignActions);
      },
      "the screen \"CampaignVC\" needs the resource bundle \"com.velantrix.Velantrix\"");
}

}  // namespace
}  // namespace velantrix
