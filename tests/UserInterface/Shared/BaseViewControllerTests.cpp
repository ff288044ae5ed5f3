/*
 * Checks how a screen gets itself presented over the top-most controller, turns with the device
 * and carries a banner in test mode. A bare BaseViewController subclass goes through
 * showOverScreen, and the tests then move the platform's shared state (key window, clock, status
 * bar, device) and read back the presentation chain, the view's transform and its subviews. A
 * failure has two outlets, the screen's completion and the fixture's error observer, and both are
 * compared with the same text. That platform state is global, so it has to be set before the step
 * that reads it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "Extensions/ErrorExtensions.h"
#include "VelantrixInternal.h"
#include "platform/uikit/Label.h"
#include "support/UIKitTestSupport.h"
#include "UserInterface/Shared/ViewControllers/BaseViewController.h"
#include "velantrix/UIViewController+Velantrix.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {
namespace {

using platform::DeviceOrientation;
using platform::InterfaceOrientation;

// Completion and observer must both carry exactly this text, so a change to the wording, the
// domain or the code breaks the failure tests below.
constexpr const char* kReport = "Can't find top most view controller to show ads. Domain: com.velantrix Code: 2";

// The smallest screen that can be shown: it is built on no named layout, and the orientation mask
// is the one thing a test can vary.
class Screen : public BaseViewController {
 public:
  explicit Screen(unsigned mask = platform::InterfaceOrientationMask::kAll) : BaseViewController({}, std::nullopt), mask_(mask) {}
  unsigned supportedOrientations() const override { return mask_; }

 private:
  unsigned mask_;
};

class BaseViewControllerTest : public uitest::UIKitTest {
 protected:
  void SetUp() override {
    UIKitTest::SetUp();
    internal::resetFacadeForTesting();
    internal::setErrorReportObserverForTesting([log = reportLog](const std::string& m) { log->push_back(m); });
  }
  // Undoes SetUp in reverse, resetting the facade while the UIKit fixture is still standing.
  void TearDown() override {
    internal::resetFacadeForTesting();
    UIKitTest::TearDown();
  }
  // Flattens each outcome to one string, such as "true:none" or "false:" plus the message, so a
  // single vector comparison checks the flag, the error and the number of calls. The vector is
  // captured by reference and must still exist whenever the completion runs.
  BaseViewController::Completion recordInto(std::vector<std::string>& out) {
    return [&out](bool ok, std::shared_ptr<const platform::Error> error) {
      out.push_back(std::string(ok ? "true" : "false") + ":" + (error ? errorMessage(*error) : "none"));
    };
  }
  // Held by the observer too, so a late report cannot write into a finished test.
  const std::shared_ptr<std::vector<std::string>> reportLog = std::make_shared<std::vector<std::string>>();
  // Bound to the vector behind reportLog, so it has to stay declared after it: members are
  // initialised in declaration order.
  std::vector<std::string>& reports = *reportLog;
};

// Covers both ways of having nothing to present over: no key window at all, and a key window
// without a root controller. The log is cleared on each pass, so one report is expected per
// attempt.
TEST_F(BaseViewControllerTest, WithoutAControllerToPresentOverTheCompletionFailsAndTheErrorIsReported) {
  for (bool withWindow : {false, true}) {
    SCOPED_TRACE(withWindow);
    reports.clear();
    platform::Application::shared().setKeyWindow(withWindow ? platform::Window::make() : nullptr);  // no root
    EXPECT_EQ(topMostViewController(), nullptr);
    auto screen = std::make_shared<Screen>();
    std::vector<std::string> outcome;
    auto parameter = std::make_shared<VelantrixServerParameter>();
    screen->showOverScreen(parameter, recordInto(outcome));
    EXPECT_EQ(outcome, std::vector<std::string>{std::string("false:") + kReport});
    EXPECT_EQ(reports, std::vector<std::string>{kReport});
    // The attempt fails before the view is needed, so a screen that cannot appear never loads one.
    EXPECT_FALSE(screen->isViewLoaded());
    EXPECT_EQ(screen->serverParameter(), parameter);  // kept until the screen goes
    EXPECT_TRUE(screen->completion());
  }
}

// Builds the chain root, a, b. The search has to follow it to its end, because a controller that
// already presents something cannot present the screen as well.
TEST_F(BaseViewControllerTest, PresentsOverTheLastPresentedControllerWithoutAnimation) {
  auto a = platform::ViewController::make(), b = platform::ViewController::make();
  ASSERT_TRUE(root->present(a, false));
  ASSERT_TRUE(a->present(b, false));
  EXPECT_EQ(topMostViewController(), b);
  auto screen = std::make_shared<Screen>();
  std::vector<std::string> outcome;
  screen->showOverScreen(nullptr, recordInto(outcome));
  EXPECT_EQ(b->presentedViewController(), screen);
  EXPECT_EQ(screen->modalPresentationStyle(), platform::ModalPresentationStyle::OverFullScreen);
  EXPECT_TRUE(screen->modalPresentationCapturesStatusBarAppearance());
  EXPECT_TRUE(screen->prefersStatusBarHidden());
  EXPECT_TRUE(screen->isShowing());
  EXPECT_EQ(screen->transitionCoordinator(), nullptr);  // not animated
  EXPECT_TRUE(outcome.empty());                         // the screen reports its own end
  EXPECT_TRUE(reports.empty());
}

// The animated presentation leaves a transition running on a. The screen has to hold back until
// the clock has moved by the whole transition, and only then goes up, itself unanimated.
TEST_F(BaseViewControllerTest, WaitsForTheTopMostControllersTransition) {
  auto a = platform::ViewController::make();
  a->setModalPresentationStyle(platform::ModalPresentationStyle::OverFullScreen);
  ASSERT_TRUE(root->present(a, true));
  auto screen = std::make_shared<Screen>();
  screen->showOverScreen(nullptr, {});
  EXPECT_EQ(a->presentedViewController(), nullptr);
  platform::Clock::advance(platform::ViewController::kTransitionDuration);
  EXPECT_EQ(a->presentedViewController(), screen);
  EXPECT_EQ(screen->transitionCoordinator(), nullptr);
}

// The presenter is looked up again once the wait is over. Here a is top-most when the call is made
// but gone afterwards, so a screen that had remembered a would not end up on root.
TEST_F(BaseViewControllerTest, AfterTheWaitItPresentsOverWhatIsTopMostThen) {
  auto a = platform::ViewController::make();
  a->setModalPresentationStyle(platform::ModalPresentationStyle::OverFullScreen);
  ASSERT_TRUE(root->present(a, false));
  ASSERT_TRUE(a->dismiss(true));  // the top-most controller is on its way out
  auto screen = std::make_shared<Screen>();
  std::vector<std::string> outcome;
  screen->showOverScreen(nullptr, recordInto(outcome));
  platform::Clock::advance(1);
  EXPECT_EQ(root->presentedViewController(), screen);
  EXPECT_TRUE(screen->isShowing());
  EXPECT_TRUE(outcome.empty());
}

// The second lookup can fail too: the window is removed while the block waits, so the failure
// arrives late but with the same text as an immediate one.
TEST_F(BaseViewControllerTest, APresentationThatCannotHappenAfterTheWaitEndsWithTheError) {
  auto a = platform::ViewController::make();
  ASSERT_TRUE(root->present(a, true));
  auto screen = std::make_shared<Screen>();
  std::weak_ptr<Screen> weakScreen = screen;
  std::vector<std::string> outcome;
  screen->showOverScreen(nullptr, recordInto(outcome));
  // From here the pending block is the only owner. The last check of the test shows that the block
  // lets go of the screen after reporting, so a failed show leaks nothing.
  screen.reset();  // the waiting block keeps it
  EXPECT_FALSE(weakScreen.expired());
  platform::Application::shared().setKeyWindow(nullptr);  // the host's window went away
  platform::Clock::advance(1);
  EXPECT_EQ(outcome, std::vector<std::string>{std::string("false:") + kReport});
  EXPECT_EQ(reports, std::vector<std::string>{kReport});
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_TRUE(weakScreen.expired());
}

// Unlike the case without a controller, one is found here, but it refuses to present because its
// view has left the window. The refusal must end in the same error, and without the clock moving.
TEST_F(BaseViewControllerTest, ARefusedPresentationEndsWithTheErrorAtOnce) {
  root->view()->removeFromSuperview();  // the top-most controller is out of its window
  auto screen = std::make_shared<Screen>();
  std::vector<std::string> outcome;
  screen->showOverScreen(nullptr, recordInto(outcome));
  EXPECT_EQ(outcome, std::vector<std::string>{std::string("false:") + kReport});
  EXPECT_EQ(reports, std::vector<std::string>{kReport});
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

// ---------------------------------------------------------------- rotation

struct RotationCase {
  // Cast to InterfaceOrientation for the status bar; a plain int lets the cases include values
  // that have no row in the table.
  int s;
  // Cast to DeviceOrientation for the device, likewise with values that have no column.
  int d;
  std::optional<double> angle;  // absent: the transform keeps its earlier value
};

// Rows follow s and columns follow d, both counted from 1: s = 1 with d = 3 reads table[0][2], a
// quarter turn of h, while s = 3 with d = 1 reads table[2][0], which is -h. The sixteen pairs are
// followed by four that have no angle.
std::vector<RotationCase> rotationCases() {
  const double h = BaseViewController::kHalfPi, p = BaseViewController::kPi;
  const double table[4][4] = {{0, p, h, -h}, {p, 0, -h, h}, {-h, h, 0, p}, {h, -h, p, 0}};
  std::vector<RotationCase> cases;
  for (int s = 1; s <= 4; ++s)
    for (int d = 1; d <= 4; ++d) cases.push_back({s, d, table[s - 1][d - 1]});
  // A value outside 1 to 4 on either side gives no angle, which is different from an angle of 0:
  // the view must keep its turn instead of being straightened.
  for (int d : {0, 5, 6}) cases.push_back({1, d, std::nullopt});
  cases.push_back({0, 3, std::nullopt});
  return cases;
}

class RotationTest : public BaseViewControllerTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationTest, RootViewIsTurnedByTheTableAndFramedToTheScreen) {
  const auto& c = GetParam();
  auto screen = std::make_shared<Screen>();
  screen->showOverScreen(nullptr, {});
  // An earlier, known turn, for the pairs that keep it.
  const auto earlier = platform::AffineTransform::rotation(0.25);
  screen->view()->setTransform(earlier);
  // Set before the device rotates, because the angle depends on both and the rotation is what
  // makes the screen work it out.
  platform::Application::shared().setStatusBarOrientation(static_cast<InterfaceOrientation>(c.s));
  platform::Device::current().rotate(static_cast<DeviceOrientation>(c.d));

  const auto t = screen->view()->transform();
  if (c.angle) {
    EXPECT_EQ(BaseViewController::rotationAngle(static_cast<InterfaceOrientation>(c.s), static_cast<DeviceOrientation>(c.d)),
              c.angle);
    // Half a turn either way is the same transform, so an expected -pi is compared as pi.
    EXPECT_NEAR(t.angle(), *c.angle == -BaseViewController::kPi ? BaseViewController::kPi : *c.angle, 1e-12);
    // A zero angle has to give the exact identity, not a matrix that is merely close to it.
    if (*c.angle == 0) {
      EXPECT_TRUE(t.isIdentity());
    }
  } else {
    // The odd 0.25 pays off here: had the view started from identity, a wrongly applied zero turn
    // would pass unnoticed.
    EXPECT_EQ(t, earlier);
  }
  const auto f = screen->view()->frame();
  if (!c.angle) return;  // the frame of an arbitrary turn is not a plain rectangle
  // The frame is the turned view's bounding box in its parent, so it covers the 375 by 667 screen
  // at every table angle, even where the bounds are swapped.
  EXPECT_NEAR(f.minX(), 0, 1e-9);
  EXPECT_NEAR(f.minY(), 0, 1e-9);
  EXPECT_NEAR(f.width(), 375, 1e-9);
  EXPECT_NEAR(f.height(), 667, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Table, RotationTest, ::testing::ValuesIn(rotationCases()), [](const auto& info) {
  return "S" + std::to_string(info.param.s) + "_D" + std::to_string(info.param.d);
});

// Checks what the frame cannot show: after a quarter turn the content is laid out in 667 by 375.
TEST_F(BaseViewControllerTest, PortraitDeviceInLandscapeTurnsAQuarterAndSwapsTheBounds) {
  auto screen = std::make_shared<Screen>();
  screen->showOverScreen(nullptr, {});
  platform::Device::current().rotate(DeviceOrientation::LandscapeLeft);
  EXPECT_NEAR(screen->view()->transform().angle(), BaseViewController::kHalfPi, 1e-12);
  EXPECT_NEAR(screen->view()->bounds().width(), 667, 1e-9);
  EXPECT_NEAR(screen->view()->bounds().height(), 375, 1e-9);
}

// A screen limited to one kind of orientation is turned only for device positions of that kind.
// Each block dismisses its screen, so the next one is presented from root again.
TEST_F(BaseViewControllerTest, ScreensThatAcceptOneOrientationAreTurnedForIt) {
  namespace Mask = platform::InterfaceOrientationMask;
  const double h = BaseViewController::kHalfPi;
  auto angleAfter = [](Screen& screen, DeviceOrientation d) {
    platform::Device::current().rotate(d);
    return screen.view()->transform().angle();
  };
  {
    SCOPED_TRACE("portrait only");
    auto screen = std::make_shared<Screen>(Mask::kPortrait);
    screen->showOverScreen(nullptr, {});
    EXPECT_NEAR(angleAfter(*screen, DeviceOrientation::LandscapeLeft), 0, 1e-12);
    EXPECT_TRUE(screen->view()->transform().isIdentity());
    ASSERT_TRUE(screen->dismiss(false));
  }
  {
    SCOPED_TRACE("landscape only");
    auto screen = std::make_shared<Screen>(Mask::kLandscape);
    // The device lies flat before the screen exists, so there is no landscape to take over and the
    // screen falls back to LandscapeRight, a turn of -h.
    platform::Device::current().setOrientation(DeviceOrientation::FaceUp);
    screen->showOverScreen(nullptr, {});  // appears with the device flat
    EXPECT_EQ(screen->lastDeviceOrientation(), DeviceOrientation::LandscapeRight);
    EXPECT_NEAR(screen->view()->transform().angle(), -h, 1e-12);
    EXPECT_NEAR(angleAfter(*screen, DeviceOrientation::LandscapeLeft), h, 1e-12);
    EXPECT_NEAR(angleAfter(*screen, DeviceOrientation::Portrait), h, 1e-12);  // keeps the last landscape
    EXPECT_EQ(screen->lastDeviceOrientation(), DeviceOrientation::LandscapeLeft);
    ASSERT_TRUE(screen->dismiss(false));
  }
  {
    SCOPED_TRACE("a mask that is neither (26) counts as any");
    auto screen = std::make_shared<Screen>(Mask::kAllButUpsideDown);
    screen->showOverScreen(nullptr, {});
    EXPECT_NEAR(angleAfter(*screen, DeviceOrientation::LandscapeRight), -h, 1e-12);
    // FaceUp has no angle, so the earlier -h stays because the transform is left alone, not
    // because an orientation was remembered, as the next check confirms.
    EXPECT_NEAR(angleAfter(*screen, DeviceOrientation::FaceUp), -h, 1e-12);
    EXPECT_FALSE(screen->lastDeviceOrientation());
  }
}

TEST_F(BaseViewControllerTest, RotationsFromAnotherThreadTurnTheScreenOnTheMainThreadAndEndWithIt) {
  auto screen = std::make_shared<Screen>();
  screen->showOverScreen(nullptr, {});
  std::thread([] { platform::Device::current().rotate(DeviceOrientation::PortraitUpsideDown); }).join();
  // The thread has been joined, yet nothing has turned: the change waits on the main queue until
  // the loop runs, which keeps view work off other threads.
  EXPECT_TRUE(screen->view()->transform().isIdentity());
  platform::MainLoop::runUntilIdle();
  EXPECT_NEAR(screen->view()->transform().angle(), BaseViewController::kPi, 1e-12);

  std::weak_ptr<Screen> weak = screen;
  ASSERT_TRUE(screen->dismiss(false));
  screen.reset();
  // Listening for rotations must not keep the screen alive; once it is dismissed, the test's
  // pointer was the last owner.
  EXPECT_TRUE(weak.expired());
  platform::Device::current().rotate(DeviceOrientation::Portrait);  // reaches nobody
}

// ---------------------------------------------------------------- banner

std::vector<std::shared_ptr<platform::Label>> banners(const platform::View& view) {
  // Looks at direct subviews only, so a banner nested any deeper would count as missing.
  std::vector<std::shared_ptr<platform::Label>> out;
  for (const auto& v : view.subviews())
    if (auto label = std::dynamic_pointer_cast<platform::Label>(v); label && label->text() == "TEST MODE")
      out.push_back(label);
  return out;
}

TEST_F(BaseViewControllerTest, TheBannerSpansTheWidthAtTheCentreOnlyInTestMode) {
  // The banner is 100 high and centred: (667 - 100) / 2 = 283.5 upright, and (375 - 100) / 2 =
  // 137.5 in the turned bounds, where the width becomes 667.
  const struct {
    bool testMode;
    DeviceOrientation device;
    platform::Rect frame;
  } cases[] = {
      {false, DeviceOrientation::Portrait, {}},
      {true, DeviceOrientation::Portrait, platform::Rect(0, 283.5, 375, 100)},
      {true, DeviceOrientation::LandscapeLeft, platform::Rect(0, 137.5, 667, 100)},  // in the turned bounds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.testMode << " " << static_cast<int>(c.device));
    // Mode and orientation are both set before the screen is shown, since the banner is decided
    // when the view loads.
    internal::setTestMode(c.testMode);
    platform::Device::current().setOrientation(c.device);
    auto screen = std::make_shared<Screen>();
    screen->showOverScreen(nullptr, {});
    // The banner is placed by constraints, so its frame means nothing until a layout pass has run.
    screen->view()->layoutIfNeeded();
    const auto found = banners(*screen->view());
    if (!c.testMode) {
      EXPECT_TRUE(found.empty());
      EXPECT_TRUE(screen->view()->subviews().empty());
    } else {
      ASSERT_EQ(found.size(), 1u);
      const auto& label = *found.front();
      // Last among the subviews means drawn on top of the others.
      EXPECT_EQ(screen->view()->subviews().back(), found.front());
      EXPECT_EQ(label.font(), platform::Font::system(40));
      EXPECT_EQ(label.textAlignment(), platform::TextAlignment::Center);
      EXPECT_EQ(label.textColor(), platform::Color::black());
      EXPECT_EQ(label.backgroundColor(), platform::Color::white(1.0, 0.6));
      EXPECT_FALSE(label.translatesAutoresizingMaskIntoConstraints());
      EXPECT_EQ(label.frame(), c.frame);
    }
    ASSERT_TRUE(screen->dismiss(false));
  }
}

// The view has loaded by the time the mode changes, and neither the switch nor the layout change
// of a rotation may add the banner afterwards.
TEST_F(BaseViewControllerTest, TestModeComingOnAfterLoadAddsNoBanner) {
  auto screen = std::make_shared<Screen>();
  screen->showOverScreen(nullptr, {});
  internal::setTestMode(true);
  platform::Device::current().rotate(DeviceOrientation::LandscapeLeft);
  EXPECT_TRUE(banners(*screen->view()).empty());
}

}  // namespace
}  // namespace velantrix
