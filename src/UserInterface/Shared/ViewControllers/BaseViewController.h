#pragma once
// The base of the kit's full-screen screens: presentation over the top-most controller, the
// hidden status bar, the hand-made rotation that follows the device, and the "TEST MODE"
// banner. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/ObserverToken.h"
#include "platform/foundation/Error.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/ViewController.h"
#include "velantrix/VelantrixServerParameter.h"

namespace velantrix {

class BaseViewController : public platform::ViewController {
 public:
  // The show operation's completion: success, or failure with an error.
  using Completion = std::function<void(bool success, std::shared_ptr<const platform::Error> error)>;

  static constexpr double kHalfPi = 1.5707963267948966;
  static constexpr double kPi = 3.141592653589793;

  // The kit's screens: the layout nibName of the kit's resource bundle. Without the bundle (a
  // broken build) the construction stops the process.
  explicit BaseViewController(std::string nibName);
  // The layout named nibName in bundle (see ViewController).
  BaseViewController(std::string nibName, std::optional<platform::Bundle> bundle);
  ~BaseViewController() override;

  // Stores both, then presents this screen over the top-most controller without animation,
  // after the running transition of that controller if there is one. Without a controller to
  // present over, or when the presentation is refused, the completion gets (false,
  // internalError "Can't find top most view controller to show ads.") at once and the error
  // reporter gets the error's text.
  void showOverScreen(std::shared_ptr<VelantrixServerParameter> serverParameter, Completion completion);

  // The orientations the screen accepts (a mask of InterfaceOrientationMask bits); all by
  // default. Only deviceOrientationDidChange() reads it.
  virtual unsigned supportedOrientations() const { return platform::InterfaceOrientationMask::kAll; }
  // Adds the banner when the kit is in test mode (once, from viewDidLoad).
  virtual void showTestModeLabelIfNeeded();
  // Turns and frames the root view for the device's orientation (at appearance and at every
  // device rotation).
  virtual void deviceOrientationDidChange();

  bool prefersStatusBarHidden() const override { return true; }
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  // The angle that turns a screen drawn for status bar s into the device's orientation d;
  // absent for a pair the table does not cover (an unknown or flat orientation).
  static std::optional<double> rotationAngle(platform::InterfaceOrientation s, platform::DeviceOrientation d);

  const Completion& completion() const { return completion_; }
  // A screen's last step: the host's completion, then the report of a failure. The completion
  // is copied first, so it outlives anything the host's code releases while it runs.
  void callCompletionAndReport(bool success, std::shared_ptr<const platform::Error> error);
  const std::shared_ptr<VelantrixServerParameter>& serverParameter() const { return serverParameter_; }
  std::optional<platform::DeviceOrientation> lastDeviceOrientation() const { return lastDeviceOrientation_; }

 private:
  void presentOver(const std::shared_ptr<platform::ViewController>& top);
  void presentAfterTransition();
  void failToPresent();

  Completion completion_;
  std::shared_ptr<VelantrixServerParameter> serverParameter_;
  std::optional<platform::DeviceOrientation> lastDeviceOrientation_;
  // Last, so it goes first: no rotation reaches a screen being torn down.
  platform::ObserverToken orientationObserver_;
};

}  // namespace velantrix
