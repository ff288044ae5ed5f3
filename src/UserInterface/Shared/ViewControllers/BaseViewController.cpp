/*
 * Presents a screen over the current top controller, keeps it turned to match the device, and
 * hands its outcome to the host. showOverScreen() stores the completion first, then presents at
 * once or after a running transition; once the view has loaded, an observer drives the rotation. A
 * refused presentation ends in failToPresent(), while a derived screen ends through
 * callCompletionAndReport(), and both use the stored completion.
 */
#include "UserInterface/Shared/ViewControllers/BaseViewController.h"

#include "Extensions/ErrorExtensions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/MainThread.h"
#include "platform/uikit/Screen.h"
#include "UserInterface/Shared/KitBundle.h"
#include "velantrix/UIViewController+Velantrix.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

namespace {
constexpr const char* kNoTopMostController = "Can't find top most view controller to show ads.";
}

BaseViewController::BaseViewController(std::string nibName, std::optional<platform::Bundle> bundle)
    : ViewController(std::move(nibName), std::move(bundle)) {
  registerKitLayoutClasses();
}

// nibName is copied, not moved, because both arguments read it and C++ leaves their evaluation
// order open.
BaseViewController::BaseViewController(std::string nibName)
    : BaseViewController(nibName, requireKitBundle("the screen \"" + nibName + "\"")) {}

BaseViewController::~BaseViewController() = default;

void BaseViewController::showOverScreen(std::shared_ptr<VelantrixServerParameter> serverParameter,
                                        Completion completion) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Stored before the search for a controller, since failToPresent() reports through completion_.
  completion_ = std::move(completion);
  serverParameter_ = std::move(serverParameter);
  const auto top = topMostViewController();
  if (!top) {
    failToPresent();
    return;
  }
  setModalPresentationStyle(platform::ModalPresentationStyle::OverFullScreen);
  setModalPresentationCapturesStatusBarAppearance(true);
  presentOver(top);
}

void BaseViewController::presentOver(const std::shared_ptr<platform::ViewController>& top) {
  if (auto coordinator = top->transitionCoordinator()) {
    // The screen is held by the block until the transition ends; the presenter is not, and
    // is looked up again then: the transition may have been its own dismissal.
    auto self = std::static_pointer_cast<BaseViewController>(shared_from_this());
    // A false result means the block was not queued, so control falls through and presents
    // directly instead of waiting for a call that would not come.
    if (coordinator->animateAlongsideTransition(nullptr, [self] { self->presentAfterTransition(); })) return;
  }
  if (!top->present(shared_from_this(), false)) failToPresent();
}

// Goes back through presentOver() because the new top controller may be in a transition of its
// own; the wait then repeats. A controller whose view is not in a window counts as a failure, as
// it cannot present.
void BaseViewController::presentAfterTransition() {
  const auto top = topMostViewController();
  if (!top || !top->isViewLoaded() || !top->view()->window()) {
    failToPresent();
    return;
  }
  presentOver(top);
}

void BaseViewController::failToPresent() {
  auto self = shared_from_this();  // the completion may drop the last owner of this screen
  const auto error = VelantrixError::internalError(std::string(kNoTopMostController));
  if (completion_) {
    const auto completion = completion_;  // survives a completion that replaces the stored one
    completion(false, error);
  }
  Velantrix::logError(errorMessage(*error));
}

void BaseViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // The observer holds the screen weakly: the screen owns the observer's token, so a strong
  // reference would form a cycle and keep both alive.
  std::weak_ptr<BaseViewController> weak = std::static_pointer_cast<BaseViewController>(shared_from_this());
  orientationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kDeviceOrientationDidChangeNotification, nullptr, [weak](const platform::Notification&) {
        auto turn = [weak] {
          if (auto self = weak.lock()) self->deviceOrientationDidChange();
        };
        // The screen's views belong to the main thread, whoever posts.
        if (platform::MainLoop::isMainThread()) {
          turn();
        } else {
          platform::DispatchQueue::main()->async(turn);
        }
      });
  showTestModeLabelIfNeeded();
}

void BaseViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  deviceOrientationDidChange();
}

std::optional<double> BaseViewController::rotationAngle(platform::InterfaceOrientation s,
                                                        platform::DeviceOrientation d) {
  const int row = static_cast<int>(s), column = static_cast<int>(d);
  // Both values serve as 1-based indexes, so this check also keeps the table access in bounds: s =
  // 1, d = 3 reads table[0][2], a quarter turn, while d = 5 gives no angle.
  if (row < 1 || row > 4 || column < 1 || column > 4) return std::nullopt;
  // Rows are status bar orientations, columns device orientations. The diagonal is 0 because the
  // screen is already upright, and mirrored quarter turns cancel out: row 1, column 3 is +kHalfPi
  // and row 3, column 1 is -kHalfPi.
  static const double table[4][4] = {
      {0, kPi, kHalfPi, -kHalfPi},
      {kPi, 0, -kHalfPi, kHalfPi},
      {-kHalfPi, kHalfPi, 0, kPi},
      {kHalfPi, -kHalfPi, kPi, 0},
  };
  return table[row - 1][column - 1];
}

void BaseViewController::deviceOrientationDidChange() {
  using platform::DeviceOrientation;
  namespace Mask = platform::InterfaceOrientationMask;
  const auto s = platform::Application::shared().statusBarOrientation();
  auto d = platform::Device::current().orientation();
  const unsigned mask = supportedOrientations();
  // The two fixed masks replace the device's reading; with any other mask it is used as it is.
  if (mask == Mask::kPortrait) {
    d = DeviceOrientation::Portrait;
  } else if (mask == Mask::kLandscape) {
    // A landscape screen keeps its last landscape side: after LandscapeLeft, a turn to Portrait
    // still yields LandscapeLeft. If no landscape reading has come yet, LandscapeRight is chosen
    // and remembered.
    if (d == DeviceOrientation::LandscapeLeft || d == DeviceOrientation::LandscapeRight) {
      lastDeviceOrientation_ = d;
    } else if (lastDeviceOrientation_) {
      d = *lastDeviceOrientation_;
    } else {
      d = DeviceOrientation::LandscapeRight;
      lastDeviceOrientation_ = d;
    }
  }
  const auto& root = view();
  // With no angle, for instance for a device lying flat, the previous transform stays and only the
  // frame is set again.
  if (const auto angle = rotationAngle(s, d)) {
    root->setTransform(*angle == 0 ? platform::AffineTransform::identity() : platform::AffineTransform::rotation(*angle));
  }
  const auto screen = platform::Screen::main().bounds();
  root->setFrame(platform::Rect(0, 0, screen.width, screen.height));
}

void BaseViewController::showTestModeLabelIfNeeded() {
  if (!Velantrix::isTestMode()) return;
  using platform::LayoutAttribute;
  using platform::LayoutConstraint;
  auto label = platform::Label::make();
  // Otherwise constraints derived from the label's empty frame would conflict with the ones added
  // below.
  label->setTranslatesAutoresizingMaskIntoConstraints(false);
  label->setFont(platform::Font::system(40));
  label->setText(std::string("TEST MODE"));
  label->setTextAlignment(platform::TextAlignment::Center);
  label->setTextColor(platform::Color::black());
  label->setBackgroundColor(platform::Color::white(1.0, 0.6));
  const auto& root = view();
  // Must precede the constraints, which tie the label to root and need both in one view hierarchy.
  root->addSubview(label);
  root->addConstraints({
      LayoutConstraint::make(label, LayoutAttribute::Leading, root, LayoutAttribute::Leading, 1, 0),
      LayoutConstraint::make(label, LayoutAttribute::Trailing, root, LayoutAttribute::Trailing, 1, 0),
      LayoutConstraint::make(label, LayoutAttribute::CenterY, root, LayoutAttribute::CenterY, 1, 0),
      LayoutConstraint::make(label, LayoutAttribute::Height, 100),
  });
}

void BaseViewController::callCompletionAndReport(bool success, std::shared_ptr<const platform::Error> error) {
  if (completion_) {
    const auto call = completion_;
    call(success, error);
  }
  // Logged after the host has been told; a failure without an error is not logged.
  if (!success && error) Velantrix::logError(errorMessage(*error));
}

}  // namespace velantrix
