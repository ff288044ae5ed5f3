/*
 * Simulates taps on controls, buttons and tap recognizers, then checks whether the tap was taken,
 * which handlers ran and which objects are still alive. A view must be in the fixture's window
 * before it can take a tap, so the tests add it there first. Targets are held weakly by controls
 * and recognizers alike. Being taken and having somebody to call are therefore separate results: a
 * tap can succeed although its target has gone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/uikit/Control.h"
#include "platform/uikit/GestureRecognizer.h"
#include "support/UIKitTestSupport.h"

namespace platform {
namespace {

using uitest::UIKitTest;

// One row of the tap table. `arrange` changes the parent or the control just before the tap,
// `inWindow` says whether the parent is attached to the window, and `takes` is both the expected
// result of tap() and whether events are expected.
struct TapCase {
  const char* name;
  std::function<void(View& parent, Control& control)> arrange;
  bool inWindow;
  bool takes;
};

class TapTest : public UIKitTest, public ::testing::WithParamInterface<TapCase> {};

TEST_P(TapTest, OnlyAVisibleEnabledInteractiveControlInAWindowTakesATap) {
  const auto& c = GetParam();
  auto parent = View::make(Rect(0, 0, 100, 100));
  auto control = Control::make(Rect(0, 0, 10, 10));
  parent->addSubview(control);
  if (c.inWindow) window->addSubview(parent);
  c.arrange(*parent, *control);
  // The handlers don't use this value. It is there because a target is held weakly: without a
  // living object behind it the handlers would not be called.
  auto target = std::make_shared<int>(0);
  std::vector<std::string> events;
  control->addTarget(target, "down", [&](Control&) { events.push_back("down"); }, ControlEvents::kTouchDown);
  control->addTarget(target, "up", [&](Control&) { events.push_back("up"); }, ControlEvents::kTouchUpInside);
  EXPECT_EQ(control->tap(), c.takes);
  // A tap that is taken sends touch-down and then touch-up-inside. One that is refused must send
  // neither, not even the first.
  EXPECT_EQ(events, c.takes ? (std::vector<std::string>{"down", "up"}) : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TapTest,
    ::testing::Values(TapCase{"plain", [](View&, Control&) {}, true, true},
                      TapCase{"notInWindow", [](View&, Control&) {}, false, false},
                      TapCase{"hidden", [](View&, Control& c) { c.setHidden(true); }, true, false},
                      TapCase{"parentHidden", [](View& p, Control&) { p.setHidden(true); }, true, false},
                      TapCase{"transparent", [](View&, Control& c) { c.setAlpha(0.0); }, true, false},
                      TapCase{"disabled", [](View&, Control& c) { c.setEnabled(false); }, true, false},
                      TapCase{"notInteractive", [](View&, Control& c) { c.setUserInteractionEnabled(false); }, true, false},
                      TapCase{"parentNotInteractive", [](View& p, Control&) { p.setUserInteractionEnabled(false); }, true,
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

struct Target {
  int calls = 0;
  void action(Control&) { ++calls; }
};

TEST_F(UIKitTest, TargetsAreWeakAndAddedOnce) {
  auto button = Button::make(Rect(0, 0, 10, 10));
  window->addSubview(button);
  auto target = std::make_shared<Target>();
  button->addTarget(target, "action:", &Target::action, ControlEvents::kTouchUpInside);
  // The same target, action name and event a second time must not add an entry, or one tap would
  // call the action twice.
  button->addTarget(target, "action:", &Target::action, ControlEvents::kTouchUpInside);
  EXPECT_EQ(button->targetCount(), 1u);
  EXPECT_TRUE(button->tap());
  EXPECT_EQ(target->calls, 1);
  EXPECT_EQ(button->actions(target.get(), ControlEvents::kTouchUpInside), (std::vector<std::string>{"action:"}));

  std::weak_ptr<Target> gone = target;
  target.reset();  // the control does not keep it
  EXPECT_TRUE(gone.expired());
  // The tap still counts as taken with nobody left to call, and the dead entry no longer shows in
  // the count afterwards.
  EXPECT_TRUE(button->tap());
  EXPECT_EQ(button->targetCount(), 0u);
}

TEST_F(UIKitTest, AnActionMayReleaseTheControlAndItsTarget) {
  // The button's pointer sits inside a shared holder, so the handler can empty it and give up the
  // test's own reference while the button is in the middle of a tap.
  auto holder = std::make_shared<std::shared_ptr<Button>>(Button::make(Rect(0, 0, 10, 10)));
  window->addSubview(*holder);
  auto target = std::make_shared<Target>();
  std::weak_ptr<Button> weakButton = *holder;
  (*holder)->addTarget(std::weak_ptr<void>(target), "close",
                       [&](Control& sender) {
                         sender.removeFromSuperview();
                         holder->reset();
                         target.reset();  // the call keeps it alive until it returns
                         sender.setHidden(true);
                       },
                       ControlEvents::kTouchUpInside);
  std::weak_ptr<Button> w = *holder;
  // The handler removes the button from the window and clears the holder, so the pointer from
  // lock() is the last one. It lasts to the end of this statement, which is why `sender` can still
  // be used after both releases.
  EXPECT_TRUE(w.lock()->tap());
  EXPECT_TRUE(weakButton.expired());
}

TEST_F(UIKitTest, ButtonStatesFallBackToNormal) {
  auto button = Button::make();
  button->setTitle("normal", ControlState::Normal);
  button->setTitle("selected", ControlState::Selected);
  EXPECT_EQ(button->currentTitle(), "normal");
  button->setHighlighted(true);
  EXPECT_EQ(button->currentTitle(), "normal");
  button->setSelected(true);
  // The button is highlighted and selected at once here. No title was set for highlighted, and the
  // selected title wins over the normal one.
  EXPECT_EQ(button->currentTitle(), "selected");
  EXPECT_EQ(button->title(ControlState::Disabled), "normal");
}

TEST_F(UIKitTest, TapRecognizerNeedsItsTapCountAndAViewThatTakesTouches) {
  auto view = View::make(Rect(0, 0, 10, 10));
  auto target = std::make_shared<int>(0);
  int fired = 0;
  auto recognizer = TapGestureRecognizer::make(target, "tapped:", [&](GestureRecognizer&) { ++fired; });
  // A view that has had no recognizer answers with no list at all; once one was added and removed,
  // the list exists but is empty, as the last check shows.
  EXPECT_FALSE(view->gestureRecognizers().has_value());
  view->addGestureRecognizer(recognizer);
  EXPECT_EQ(recognizer->view(), view);
  EXPECT_FALSE(recognizer->simulateTap());  // not in a window
  window->addSubview(view);
  recognizer->setNumberOfTapsRequired(2);
  // One tap out of the two required is not recognised, and it does not run the handler.
  EXPECT_FALSE(recognizer->simulateTap(1));
  EXPECT_TRUE(recognizer->simulateTap(2));
  recognizer->setEnabled(false);
  EXPECT_FALSE(recognizer->simulateTap(2));
  recognizer->setEnabled(true);
  target.reset();
  EXPECT_TRUE(recognizer->simulateTap(2));  // recognised, but its target is gone
  // Of the five simulated taps, just the double tap made while enabled and with a living target
  // reached the handler.
  EXPECT_EQ(fired, 1);
  view->removeGestureRecognizer(recognizer);
  EXPECT_EQ(recognizer->view(), nullptr);
  EXPECT_TRUE(view->gestureRecognizers()->empty());
}

}  // namespace
}  // namespace platform
