/*
 * Checks how view controllers load their views, present and dismiss one another, and follow
 * changes of window size, mostly by comparing a shared string log with the exact expected order of
 * callbacks. Transitions without animation finish inside the call, while animated ones finish only
 * when the test advances Clock by kTransitionDuration. Tests clear the log between phases so that
 * each comparison covers one step. The window and its root controller come from the UIKitTest
 * fixture. The last test covers the key window and the notifications for application state and
 * device orientation.
 */
#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "support/UIKitTestSupport.h"

namespace platform {
namespace {

using uitest::RecordingController;
using uitest::UIKitTest;
using Log = std::vector<std::string>;

// Writes to the same log as its controller, so that the moment the view enters or leaves the
// window can be placed among the controller's callbacks. The log is held by reference and must
// outlive the view.
class LoggedView : public View {
 public:
  explicit LoggedView(Log& log) : log_(log) {}
  void didMoveToWindow() override { log_.push_back(window() ? "view.inWindow" : "view.outOfWindow"); }

 private:
  Log& log_;
};

class LoggedController : public RecordingController {
 public:
  LoggedController(std::string name, Log& log) : RecordingController(std::move(name), log), log_(log) {}
  // Replaces the default view with a logging one. The controller calls this when its view is first
  // needed, so nothing is created in the constructor.
  void loadView() override { setView(std::make_shared<LoggedView>(log_)); }

 private:
  Log& log_;
};

TEST_F(UIKitTest, ViewIsMadeOnceOnFirstUse) {
  Log log;
  auto controller = RecordingController::make("c", log);
  EXPECT_FALSE(controller->isViewLoaded());
  // The first view() call loads the view and the second returns the same object, which is why
  // viewDidLoad appears once in the log.
  auto view = controller->view();
  EXPECT_EQ(controller->view(), view);
  EXPECT_EQ(log, Log{"c.viewDidLoad"});
  EXPECT_EQ(view->frame(), Rect(0, 0, 375, 667));
  EXPECT_EQ(view->owningViewController(), controller);
}

TEST_F(UIKitTest, PresentingWithoutAnimationRunsTheLifeCycleInOrderAtOnce) {
  Log log;
  auto presented = std::make_shared<LoggedController>("p", log);
  presented->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
  // Nothing advances the clock in this test, so the whole sequence, completion included, has to
  // run before present() returns.
  ASSERT_TRUE(root->present(presented, false, [&] { log.push_back("completion"); }));
  // The view enters the window after viewWillAppear and is laid out before viewDidAppear, so a
  // controller can rely on final frames in viewDidAppear. The completion comes last.
  EXPECT_EQ(log, (Log{"p.viewDidLoad", "p.viewWillAppear", "view.inWindow", "p.viewWillLayoutSubviews",
                      "p.viewDidLayoutSubviews", "p.viewDidAppear", "completion"}));
  EXPECT_EQ(root->presentedViewController(), presented);
  EXPECT_EQ(presented->presentingViewController(), root);
  EXPECT_EQ(presented->view()->window(), window);
  EXPECT_EQ(presented->view()->frame(), window->bounds());
  EXPECT_EQ(root->view()->window(), window);  // over full screen: the presenter stays

  log.clear();
  ASSERT_TRUE(presented->dismiss(false, [&] { log.push_back("completion"); }));
  EXPECT_EQ(log, (Log{"p.viewWillDisappear", "view.outOfWindow", "p.viewDidDisappear", "completion"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(presented->presentingViewController(), nullptr);
}

TEST_F(UIKitTest, AFullScreenPresentationCoversThePresenterUntilDismissed) {
  Log log;
  auto presenter = RecordingController::make("a", log);
  ASSERT_TRUE(root->present(presenter, false));
  auto top = RecordingController::make("b", log);
  log.clear();
  // No presentation style is set on top, and the default one takes the presenter's view out of the
  // window. The presenter therefore disappears now and appears again on dismissal.
  ASSERT_TRUE(presenter->present(top, false));
  EXPECT_EQ(presenter->view()->window(), nullptr);
  // Only the presence of the entry matters here, not its place among those of the presented
  // controller.
  EXPECT_NE(std::find(log.begin(), log.end(), "a.viewDidDisappear"), log.end());
  log.clear();
  ASSERT_TRUE(top->dismiss(false));
  EXPECT_EQ(presenter->view()->window(), window);
  EXPECT_EQ(log.front(), "b.viewWillDisappear");
  EXPECT_EQ(log.back(), "a.viewDidAppear");
}

TEST_F(UIKitTest, DismissingFromTheBottomDismissesEverythingAboveTopFirst) {
  Log log;
  auto a = RecordingController::make("a", log), b = RecordingController::make("b", log);
  a->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
  b->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
  ASSERT_TRUE(root->present(a, false));
  ASSERT_TRUE(a->present(b, false));
  log.clear();
  // Called on the controller at the bottom, this takes down the whole chain above it. Both
  // viewWillDisappear calls run, topmost first, before either viewDidDisappear.
  ASSERT_TRUE(root->dismiss(false));
  EXPECT_EQ(log, (Log{"b.viewWillDisappear", "a.viewWillDisappear", "b.viewDidDisappear", "a.viewDidDisappear"}));
  EXPECT_EQ(a->view()->window(), nullptr);
  EXPECT_EQ(b->view()->window(), nullptr);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_FALSE(root->dismiss(false));  // nothing left
}

TEST_F(UIKitTest, PresentationIsRefusedWhereTheSystemRefusesIt) {
  bool ran = false;
  // One completion is shared by all the refused calls, so the check at the end shows that a
  // refused presentation never runs its completion.
  auto done = [&] { ran = true; };
  auto offscreen = ViewController::make();
  EXPECT_FALSE(offscreen->present(ViewController::make(), false, done));  // view never loaded
  offscreen->loadViewIfNeeded();
  EXPECT_FALSE(offscreen->present(ViewController::make(), false, done));  // not in a window

  auto first = ViewController::make();
  ASSERT_TRUE(root->present(first, false));
  EXPECT_FALSE(root->present(ViewController::make(), false, done));  // already presenting
  EXPECT_FALSE(first->present(root, false, done));                   // root is in a window
  EXPECT_FALSE(first->present(first, false, done));
  auto second = ViewController::make();
  ASSERT_TRUE(first->present(second, false));
  // second is already presented by first, and a controller can't be presented twice.
  EXPECT_FALSE(ViewController::make()->present(second, false, done));
  EXPECT_FALSE(ran);
}

TEST_F(UIKitTest, AnimatedPresentationEndsOnTheClock) {
  Log log;
  auto presented = RecordingController::make("p", log);
  presented->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
  // Returns true as soon as the transition has started; viewDidAppear and the completion wait for
  // the clock.
  ASSERT_TRUE(root->present(presented, true, [&] { log.push_back("completion"); }));
  // Presenter and presented share one coordinator while the transition runs. The test keeps its
  // own reference so that it can still query the coordinator after the controllers have dropped
  // it.
  auto coordinator = root->transitionCoordinator();
  ASSERT_NE(coordinator, nullptr);
  EXPECT_EQ(presented->transitionCoordinator(), coordinator);
  EXPECT_TRUE(presented->isBeingPresented());
  EXPECT_TRUE(coordinator->animateAlongsideTransition(nullptr, [&] { log.push_back("alongside"); }));
  EXPECT_FALSE(root->present(ViewController::make(), false));  // busy
  EXPECT_FALSE(presented->dismiss(false));                     // busy

  // Stops just short of the end: viewWillAppear has been logged once and viewDidAppear not at all,
  // so the next small step is what ends the transition.
  Clock::advance(ViewController::kTransitionDuration - 0.001);
  EXPECT_EQ(std::count(log.begin(), log.end(), "p.viewWillAppear(animated)"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "p.viewDidAppear(animated)"), 0);
  Clock::advance(0.001);
  // Takes the last three entries only, as the earlier ones are not under test here. Blocks
  // registered with the coordinator run after viewDidAppear and before the completion passed to
  // present().
  const Log tail(log.end() - 3, log.end());
  EXPECT_EQ(tail, (Log{"p.viewDidAppear(animated)", "alongside", "completion"}));
  EXPECT_EQ(root->transitionCoordinator(), nullptr);
  EXPECT_TRUE(coordinator->isCompleted());
  // A completed coordinator takes no more blocks and says so by returning false.
  EXPECT_FALSE(coordinator->animateAlongsideTransition(nullptr, [&] { log.push_back("late"); }));

  log.clear();
  ASSERT_TRUE(presented->dismiss(true, [&] { log.push_back("dismissed"); }));
  EXPECT_EQ(presented->view()->window(), window);  // leaves at the end of the transition
  Clock::advance(ViewController::kTransitionDuration);
  EXPECT_EQ(log, (Log{"p.viewWillDisappear(animated)", "p.viewDidDisappear(animated)", "dismissed"}));
  EXPECT_EQ(presented->view()->window(), nullptr);
}

TEST_F(UIKitTest, ATransitionsCompletionMayPresentAgain) {
  auto first = ViewController::make();
  first->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
  ASSERT_TRUE(root->present(first, true));
  auto second = ViewController::make();
  bool presented = false;
  // The block runs when the transition no longer counts as busy, so a presentation from inside it
  // is accepted, whereas one made during the slide would be refused.
  root->transitionCoordinator()->animateAlongsideTransition(nullptr, [&] { presented = first->present(second, false); });
  // The step must be at least as long as the transition, or the block would not have run by the
  // next line.
  Clock::advance(1);
  EXPECT_TRUE(presented);
  EXPECT_EQ(first->presentedViewController(), second);
}

// Logs its size transitions: the size, the window's size when told, and the coordinator's end.
class SizeController : public RecordingController {
 public:
  // The base is initialised first, so it gets a copy of the name and only the member takes the
  // original. Moving it into the base would leave name_ empty.
  SizeController(std::string name, Log& log) : RecordingController(name, log), name_(std::move(name)), log_(log) {}
  // Reads the window's frame at the time of the call, so the log shows whether the controller was
  // told before or after the resize. A view that is covered has no window, and this is logged as
  // such.
  void viewWillTransition(Size size, const std::shared_ptr<TransitionCoordinator>& coordinator) override {
    const auto window = view()->window();
    log_.push_back(name_ + ".viewWillTransition " + text(size) + " in " +
                   (window ? text(window->frame().size) : std::string("no window")));
    // The block captures this and runs at the end of the transition, so the controller has to live
    // until then.
    coordinator->animateAlongsideTransition(nullptr, [this] { log_.push_back(name_ + ".ended"); });
  }
  // Drops fractions, so 667.0 is logged as "667".
  static std::string text(Size s) { return std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)); }

 private:
  std::string name_;
  Log& log_;
};

TEST_F(UIKitTest, ASizeChangeTellsTheWindowsControllersFirstAndEndsOnTheClock) {
  Log log;
  auto base = std::make_shared<SizeController>("r", log);
  window->setRootViewController(base);
  auto over = std::make_shared<SizeController>("p", log);
  over->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
  ASSERT_TRUE(base->present(over, false));
  auto cover = std::make_shared<SizeController>("q", log);  // full screen: takes "p" out of the window
  ASSERT_TRUE(over->present(cover, false));
  log.clear();

  // The controllers now form a chain from r through p to q. All three are told of the new size, in
  // that order, even p, whose view is out of the window.
  auto coordinator = window->transitionToSize({667, 375});
  ASSERT_NE(coordinator, nullptr);
  EXPECT_TRUE(coordinator->isAnimated());
  EXPECT_EQ(coordinator->transitionDuration(), ViewController::kTransitionDuration);
  // These three entries come first and still give the window as 375x667, which shows that the
  // controllers are told before the window is resized.
  const Log told(log.begin(), log.begin() + 3);
  EXPECT_EQ(told, (Log{"r.viewWillTransition 667x375 in 375x667", "p.viewWillTransition 667x375 in no window",
                       "q.viewWillTransition 667x375 in 375x667"}));
  // The resize and its layout happen inside the call; only the end of the transition waits for the
  // clock.
  EXPECT_NE(std::find(log.begin(), log.end(), "q.viewDidLayoutSubviews"), log.end());
  EXPECT_EQ(window->frame(), Rect(0, 0, 667, 375));
  EXPECT_EQ(base->view()->frame(), Rect(0, 0, 667, 375));
  EXPECT_EQ(cover->view()->frame(), Rect(0, 0, 667, 375));
  // It is no presentation: nothing is refused meanwhile.
  EXPECT_EQ(cover->transitionCoordinator(), nullptr);
  ASSERT_TRUE(cover->dismiss(false));
  EXPECT_EQ(over->view()->frame(), Rect(0, 0, 667, 375)) << "framed again when it comes back";

  log.clear();
  Clock::advance(ViewController::kTransitionDuration - 0.001);
  EXPECT_TRUE(log.empty());
  Clock::advance(0.001);
  // The blocks run in the order they were registered. q still gets its end although it was
  // dismissed halfway, as the test holds a reference to it.
  EXPECT_EQ(log, (Log{"r.ended", "p.ended", "q.ended"}));
  EXPECT_TRUE(coordinator->isCompleted());

  log.clear();
  // Null means that no transition was started, either because the size is already right or because
  // it is negative. In neither case is a controller told.
  EXPECT_EQ(window->transitionToSize({667, 375}), nullptr);  // the same size
  EXPECT_EQ(window->transitionToSize({-1, 375}), nullptr);
  EXPECT_TRUE(log.empty());

  // The screen's change resizes the windows that fill it, and no other.
  Screen::main().setSize(667, 375);
  // The screen was just set to 667 by 375, the size window has now, so window fills the screen and
  // follows it. This one, at 100 by 100, does not and keeps its frame.
  auto small = Window::make(Rect(0, 0, 100, 100));
  ASSERT_TRUE(Screen::main().transitionToSize(375, 667));
  EXPECT_EQ(Screen::main().bounds(), (Screen::Bounds{0, 0, 375, 667}));
  EXPECT_EQ(window->frame(), Rect(0, 0, 375, 667));
  EXPECT_EQ(small->frame(), Rect(0, 0, 100, 100));
  EXPECT_EQ(log.front(), "r.viewWillTransition 375x667 in 667x375");
  EXPECT_FALSE(Screen::main().transitionToSize(-5, 10));
}

// Ending a controller whose presentation or dismissal is still sliding: it goes once the slide
// has ended, and only then is its completion run.
TEST_F(UIKitTest, DismissOnceTransitionsEndWaitsForTheRunningSlide) {
  Log log;
  auto screen = RecordingController::make("s", log);
  screen->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
  ASSERT_TRUE(root->present(screen, false));
  auto sheet = RecordingController::make("sheet", log);
  ASSERT_TRUE(screen->present(sheet, true));
  EXPECT_FALSE(root->dismiss(false)) << "refused while the sheet slides in";
  bool gone = false;
  // The block records whether root had already let go of screen when it ran, so gone turns true
  // only if the dismissal was finished before its completion.
  screen->dismissOnceTransitionsEnd(false, [&] { gone = root->presentedViewController() == nullptr; });
  Clock::advance(ViewController::kTransitionDuration - 0.001);
  EXPECT_FALSE(gone);
  EXPECT_EQ(root->presentedViewController(), screen);
  // The last step ends the slide, and the waiting dismissal follows within the same advance,
  // taking down the sheet together with the screen that presented it.
  Clock::advance(0.001);
  EXPECT_TRUE(gone);
  EXPECT_EQ(sheet->view()->window(), nullptr);
  EXPECT_EQ(screen->view()->window(), nullptr);

  int calls = 0;
  screen->dismissOnceTransitionsEnd(false, [&] { ++calls; });  // no longer presented: at once
  EXPECT_EQ(calls, 1);
}

TEST_F(UIKitTest, KeyWindowAndApplicationNotifications) {
  EXPECT_EQ(Application::shared().keyWindow(), window);
  EXPECT_TRUE(window->isKeyWindow());
  auto other = Window::make();
  // There is one key window at a time: making another window key takes the role from the fixture's
  // window.
  other->makeKey();
  EXPECT_FALSE(window->isKeyWindow());

  Log log;
  auto& center = NotificationCenter::defaultCenter();
  // Read when a notification arrives, so the logged number tells which state the application was
  // in at that moment.
  auto state = [] { return std::to_string(static_cast<int>(Application::shared().applicationState())); };
  auto t1 = center.addObserver(kApplicationDidEnterBackgroundNotification, nullptr,
                               [&](const Notification&) { log.push_back("background:" + state()); });
  auto t2 = center.addObserver(kApplicationWillEnterForegroundNotification, nullptr,
                               [&](const Notification&) { log.push_back("foreground:" + state()); });
  auto t3 = center.addObserver(kDeviceOrientationDidChangeNotification, nullptr, [&](const Notification&) {
    log.push_back("rotated:" + std::to_string(static_cast<int>(Device::current().orientation())));
  });
  Application::shared().enterBackground();
  Application::shared().enterForeground();
  Device::current().rotate(DeviceOrientation::LandscapeLeft);
  // Both application notices see state 2: the first is sent once the state has changed to
  // background, the second before it changes back. The orientation is likewise updated before its
  // notice goes out.
  EXPECT_EQ(log, (Log{"background:2", "foreground:2", "rotated:3"}));
  EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Active);
}

}  // namespace
}  // namespace platform
