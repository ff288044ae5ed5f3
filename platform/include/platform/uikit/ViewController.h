#pragma once
// View controllers with modal presentation, headless. Main thread only.
//
// The view is made on first use: loadView() (from the layout named at creation, else a plain
// view of the screen's bounds), then viewDidLoad(). Presentation follows the OS's order:
//   presented: viewWillAppear, its view goes into the presenter's window (didMoveToWindow),
//   is framed to the window and laid out (viewWillLayoutSubviews, viewDidLayoutSubviews), then
//   viewDidAppear; then the completion.
// Without animation that all happens inside present(). With animation a transition coordinator
// runs for kTransitionDuration seconds on the platform clock (Clock.h); viewDidAppear, the
// coordinator's completions and the present completion run when it ends. Dismissal mirrors it:
// viewWillDisappear, the view leaves the window, viewDidDisappear, then the completion.
// A full-screen presentation (style FullScreen) also takes the presenter's view out of the
// window while it is covered (with its disappear and appear calls); over-full-screen leaves it.
//
// Refused, with a warning on stderr and false returned (the completion does not run):
// presenting from a controller whose view is not in a window, one that already presents
// another, one in a running transition, or presenting a controller that is already presented,
// in a window or a window's root; dismissing when nothing is presented or a transition is running.
// dismissOnceTransitionsEnd() waits for the running transition instead.
//
// A size change of the window (Window::transitionToSize, Screen::transitionToSize: the interface
// turning, a resized window) calls viewWillTransition(size, coordinator) on the window's root
// controller and on each controller presented over it, before their views take the new size;
// the coordinator ends kTransitionDuration later on the clock.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/LayoutLoader.h"
#include "platform/uikit/View.h"

namespace platform {

class Timer;
class TransitionCoordinator;

// The OS's raw values.
enum class ModalPresentationStyle {
  FullScreen = 0,
  PageSheet = 1,
  FormSheet = 2,
  CurrentContext = 3,
  Custom = 4,
  OverFullScreen = 5,
  OverCurrentContext = 6,
};

class ViewController : public std::enable_shared_from_this<ViewController>, public LayoutOwner {
 public:
  static constexpr double kTransitionDuration = 0.3;

  static std::shared_ptr<ViewController> make(std::string nibName = {}, std::optional<Bundle> bundle = std::nullopt);
  // nibName names a layout of bundle (the main bundle when absent); empty for none.
  explicit ViewController(std::string nibName = {}, std::optional<Bundle> bundle = std::nullopt);
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // Loads the view when needed (loadView, then viewDidLoad).
  const std::shared_ptr<View>& view();
  bool isViewLoaded() const { return static_cast<bool>(view_); }
  void loadViewIfNeeded() { (void)view(); }
  // Replaces the root view (what loadView overrides call).
  void setView(std::shared_ptr<View> view);
  const std::string& nibName() const { return nibName_; }
  const std::optional<Bundle>& nibBundle() const { return nibBundle_; }

  // --- Life cycle, for subclasses; each default does nothing ---
  // Sets the view. The default loads the named layout (stopping the process with a message
  // when it cannot: a broken build) or makes a plain view of the screen's bounds.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  // The controller's window is about to take size. Completions registered with the coordinator
  // run once the change has ended. It is no presentation: transitionCoordinator() does not
  // return it, and presenting or dismissing meanwhile is not refused because of it.
  virtual void viewWillTransition(Size /*size*/, const std::shared_ptr<TransitionCoordinator>& /*coordinator*/) {}
  virtual bool prefersStatusBarHidden() const { return false; }

  // --- Presentation ---
  ModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle style);
  bool modalPresentationCapturesStatusBarAppearance() const { return capturesStatusBar_; }
  void setModalPresentationCapturesStatusBarAppearance(bool captures);

  // True when the presentation started (see the header comment for refusals).
  bool present(const std::shared_ptr<ViewController>& controller, bool animated,
               std::function<void()> completion = {});
  // Dismisses what this controller presents (with everything above it); when it presents
  // nothing, asks its presenter to dismiss it. True when a dismissal started.
  bool dismiss(bool animated, std::function<void()> completion = {});
  // Takes this controller, with whatever it presents, away: its presenter dismisses it as soon
  // as no transition of the presenter or of that chain runs (a running one is waited for, where
  // dismiss() refuses). The completion runs once, when it is gone; at once when it is not
  // presented.
  void dismissOnceTransitionsEnd(bool animated, std::function<void()> completion = {});
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
  // The coordinator of a transition that involves this controller, while it runs.
  std::shared_ptr<TransitionCoordinator> transitionCoordinator() const { return coordinator_; }
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }
  // Whether viewDidAppear ran more recently than viewDidDisappear.
  bool isShowing() const { return appeared_; }

 protected:
  // For loadView overrides and layouts: connects by name. The defaults know no names.
  bool setOutlet(const std::string&, const std::shared_ptr<View>&) override { return false; }
  bool connectAction(const std::string&, const std::shared_ptr<View>&, std::uint32_t) override { return false; }

 private:
  friend class Window;
  friend class TransitionCoordinator;
  static void warn(const std::string& message);
  void appear(bool animated, bool finish);
  void disappear(bool animated, bool finish);
  void finishPresentation(const std::shared_ptr<ViewController>& presented, bool animated,
                          const std::function<void()>& completion);
  void finishDismissal(std::vector<std::shared_ptr<ViewController>> chain, bool animated,
                       const std::function<void()>& completion);
  void layoutRoot();

  std::string nibName_;
  std::optional<Bundle> nibBundle_;
  std::shared_ptr<View> view_;
  bool loadingView_ = false;
  ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::FullScreen;
  bool capturesStatusBar_ = false;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  std::shared_ptr<TransitionCoordinator> coordinator_;
  bool beingPresented_ = false;
  bool beingDismissed_ = false;
  bool appeared_ = false;
  bool coversPresenter_ = false;
  bool isWindowRoot_ = false;
};

// A running presentation, dismissal or size change. Completions registered while it runs are
// called, in order, when it ends; an ended coordinator refuses new ones. Main thread only.
class TransitionCoordinator : public std::enable_shared_from_this<TransitionCoordinator> {
 public:
  TransitionCoordinator(bool animated, double duration);
  ~TransitionCoordinator();
  TransitionCoordinator(const TransitionCoordinator&) = delete;
  TransitionCoordinator& operator=(const TransitionCoordinator&) = delete;

  // The animation block (if any) runs at once, inside the transition; the completion when it
  // ends. False when the transition has already ended (nothing runs).
  bool animateAlongsideTransition(std::function<void()> animation, std::function<void()> completion);
  bool isAnimated() const { return animated_; }
  bool isCompleted() const { return completed_; }
  double transitionDuration() const { return duration_; }
  // Ends the transition now (tests; the clock ends it after transitionDuration()).
  void complete();

 private:
  friend class ViewController;
  friend class Window;
  void start(std::function<void()> finish, std::function<void()> last);

  bool animated_;
  double duration_;
  bool completed_ = false;
  std::function<void()> finish_;
  std::function<void()> last_;
  std::vector<std::function<void()>> completions_;
  std::unique_ptr<Timer> timer_;
};

}  // namespace platform
