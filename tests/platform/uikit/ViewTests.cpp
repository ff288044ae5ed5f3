/*
 * Checks the geometry, tree and layout rules of View: how frame, bounds and transform depend on
 * each other, how adding and removing subviews keeps one parent per view and reports window
 * changes, and how constraints and layout passes place views. Small View subclasses log the
 * callbacks to show their order and number. Constraint tests share a helper that creates views
 * which constraints may move, then lay out the parent and compare frames. The last test expects a
 * debug build to abort when a view is changed off the main thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "platform/uikit/Label.h"
#include "platform/uikit/View.h"
#include "platform/uikit/Window.h"
#include "support/UIKitTestSupport.h"

namespace platform {
namespace {

using uitest::UIKitTest;

// Not exact in floating point, so rotated sizes are compared with a tolerance of 1e-9 and not for
// equality.
constexpr double kHalfPi = std::numbers::pi / 2;

// One rotation and the bounds it should lead to. The name becomes part of the test's name, so it
// must be unique and made of letters, digits or underscores.
struct TransformCase {
  const char* name;
  double angle;
  Size bounds;  // after setFrame(0, 0, 375, 667)
};

class ViewTransformTest : public UIKitTest, public ::testing::WithParamInterface<TransformCase> {};

TEST_P(ViewTransformTest, FrameUnderARightAngleTransformSwapsTheBounds) {
  const auto& c = GetParam();
  auto view = View::make();
  view->setTransform(AffineTransform::rotation(c.angle));
  // Setting the frame under a transform works backwards to the bounds whose rotated box fills it.
  // For a quarter turn, bounds of 667 by 375 give a frame of 375 by 667.
  view->setFrame(Rect(0, 0, 375, 667));
  EXPECT_NEAR(view->bounds().width(), c.bounds.width, 1e-9);
  EXPECT_NEAR(view->bounds().height(), c.bounds.height, 1e-9);
  const Rect f = view->frame();
  EXPECT_NEAR(f.minX(), 0, 1e-9);
  EXPECT_NEAR(f.minY(), 0, 1e-9);
  EXPECT_NEAR(f.width(), 375, 1e-9);
  EXPECT_NEAR(f.height(), 667, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Angles, ViewTransformTest,
                         ::testing::Values(TransformCase{"identity", 0, {375, 667}},
                                           TransformCase{"quarter", kHalfPi, {667, 375}},
                                           TransformCase{"minusQuarter", -kHalfPi, {667, 375}},
                                           TransformCase{"half", std::numbers::pi, {375, 667}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UIKitTest, ChangingTheTransformKeepsCentreAndBounds) {
  auto view = View::make(Rect(0, 0, 100, 40));
  // The frame is computed around the fixed centre (50, 20): the 100 by 40 bounds, turned a
  // quarter, give a box 40 wide and 100 high, so the frame's origin moves to about (30, -30).
  view->setTransform(AffineTransform::rotation(kHalfPi));
  EXPECT_EQ(view->bounds().size, (Size{100, 40}));
  EXPECT_NEAR(view->frame().width(), 40, 1e-9);
  EXPECT_NEAR(view->frame().height(), 100, 1e-9);
  EXPECT_NEAR(view->frame().midX(), 50, 1e-9);
  EXPECT_NEAR(view->frame().midY(), 20, 1e-9);
}

TEST_F(UIKitTest, AddingASubviewAgainMovesItToTheFrontAndReparentingMovesIt) {
  auto parent = View::make(), a = View::make(), b = View::make(), other = View::make();
  parent->addSubview(a);
  parent->addSubview(b);
  // Subviews are listed back to front, so adding a again turns {a, b} into {b, a} without a second
  // entry.
  parent->addSubview(a);
  EXPECT_EQ(parent->subviews(), (std::vector<std::shared_ptr<View>>{b, a}));
  other->addSubview(a);
  EXPECT_EQ(parent->subviews(), (std::vector<std::shared_ptr<View>>{b}));
  EXPECT_EQ(a->superview(), other);
  // Cycles are refused.
  EXPECT_FALSE(a->addSubview(a));
  // other already holds a, so putting it inside a would close a loop. The call returns false and
  // leaves the tree as it was.
  EXPECT_FALSE(a->addSubview(other));
  EXPECT_EQ(a->subviews().size(), 0u);
}

class WindowWatcher : public View {
 public:
  WindowWatcher(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  // The view's window is already the new one when this is called, so asking for it tells entering
  // from leaving.
  void didMoveToWindow() override { log_.push_back(name_ + (window() ? ":in" : ":out")); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST_F(UIKitTest, WindowChangesReachTheWholeSubtreeParentsFirst) {
  std::vector<std::string> log;
  auto parent = std::make_shared<WindowWatcher>("parent", log);
  auto child = std::make_shared<WindowWatcher>("child", log);
  auto grandchild = std::make_shared<WindowWatcher>("grandchild", log);
  parent->addSubview(child);
  child->addSubview(grandchild);
  EXPECT_TRUE(log.empty());  // no window yet

  window->addSubview(parent);
  EXPECT_EQ(log, (std::vector<std::string>{"parent:in", "child:in", "grandchild:in"}));
  EXPECT_EQ(grandchild->window(), window);

  log.clear();
  // Moves child with its subtree from parent to the root controller's view. Only a change of
  // window is reported, not a change of parent.
  root->view()->addSubview(child);  // same window: no call
  EXPECT_TRUE(log.empty());

  child->removeFromSuperview();
  EXPECT_EQ(log, (std::vector<std::string>{"child:out", "grandchild:out"}));
  EXPECT_EQ(grandchild->window(), nullptr);
}

TEST_F(UIKitTest, VisibleInWindowNeedsEveryAncestorShownUpToAWindow) {
  auto parent = View::make(), child = View::make();
  parent->addSubview(child);
  EXPECT_FALSE(child->isVisibleInWindow());
  window->addSubview(parent);
  EXPECT_TRUE(child->isVisibleInWindow());
  parent->setHidden(true);
  EXPECT_FALSE(child->isVisibleInWindow());
  // Shown again, so that the next check depends on the alpha of 0 alone.
  parent->setHidden(false);
  parent->setAlpha(0);
  EXPECT_FALSE(child->isVisibleInWindow());
}

// ---------------------------------------------------------------- constraints

using A = LayoutAttribute;

// Makes a subview that constraints may move, by turning off the translation of its autoresizing
// mask. The start frame still matters: a position or size that no constraint sets keeps its value
// from there.
std::shared_ptr<View> constrained(const std::shared_ptr<View>& parent, Rect start = {}) {
  auto v = View::make(start);
  v->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent->addSubview(v);
  return v;
}

TEST_F(UIKitTest, BannerConstraintsSpanTheWidthAtTheVerticalCentre) {
  auto parent = View::make(Rect(0, 0, 375, 667));
  auto banner = constrained(parent);
  parent->addConstraints({LayoutConstraint::make(banner, A::Leading, parent, A::Leading),
                          LayoutConstraint::make(banner, A::Trailing, parent, A::Trailing),
                          LayoutConstraint::make(banner, A::CenterY, parent, A::CenterY),
                          LayoutConstraint::make(banner, A::Height, 100)});
  // Leading and trailing together set the width to 375. The parent's centre is at 333.5, and half
  // the height of 100 is taken from it, which gives 283.5; after the resize it is 187.5 - 50 =
  // 137.5.
  parent->layoutIfNeeded();
  EXPECT_EQ(banner->frame(), Rect(0, 283.5, 375, 100));

  // A resized parent moves it at the next pass.
  parent->setFrame(Rect(0, 0, 667, 375));
  parent->layoutIfNeeded();
  EXPECT_EQ(banner->frame(), Rect(0, 137.5, 667, 100));
}

TEST_F(UIKitTest, ChainedConstraintsReachAFixedPointWhateverTheirOrder) {
  auto parent = View::make(Rect(0, 0, 300, 200));
  auto a = constrained(parent), b = constrained(parent), c = constrained(parent);
  // Listed so that each depends on one solved later in the same pass.
  parent->addConstraints({
      LayoutConstraint::make(c, A::Leading, b, A::Trailing, 1, 10),
      LayoutConstraint::make(c, A::Width, b, A::Width, 0.5, 0),
      LayoutConstraint::make(b, A::Leading, a, A::Trailing, 1, 10),
      LayoutConstraint::make(b, A::Width, a, A::Width),
      LayoutConstraint::make(a, A::Leading, parent, A::Leading, 1, 5),
      LayoutConstraint::make(a, A::Width, parent, A::Width, 0.25, 0),
      LayoutConstraint::make(a, A::Top, parent, A::Top),
      LayoutConstraint::make(a, A::Bottom, parent, A::Bottom),
      LayoutConstraint::make(b, A::CenterY, a, A::CenterY),
      LayoutConstraint::make(b, A::Height, 20),
      LayoutConstraint::make(c, A::Top, b, A::Bottom),
      LayoutConstraint::make(c, A::Bottom, parent, A::Bottom, 1, -10),
  });
  // One run through the list can't settle this order, so the solver repeats until nothing changes.
  // For example, a is 0.25 * 300 = 75 wide from 5, so b starts at 5 + 75 + 10 = 90 and c at 90 +
  // 75 + 10 = 175. The height of c is what lies between the bottom of b, 110, and 200 - 10 = 190.
  parent->layoutIfNeeded();
  EXPECT_EQ(a->frame(), Rect(5, 0, 75, 200));
  EXPECT_EQ(b->frame(), Rect(90, 90, 75, 20));
  EXPECT_EQ(c->frame(), Rect(175, 110, 37.5, 80));
}

TEST_F(UIKitTest, ConstraintsLeaveMaskViewsAndDroppedViewsAlone) {
  auto parent = View::make(Rect(0, 0, 300, 200));
  auto masked = View::make(Rect(1, 2, 3, 4));
  parent->addSubview(masked);
  auto pinned = constrained(parent, Rect(0, 0, 10, 10));
  parent->addConstraints({LayoutConstraint::make(masked, A::Width, 50),
                          LayoutConstraint::make(pinned, A::Leading, masked, A::Trailing),
                          LayoutConstraint::make(pinned, A::Width, parent, A::Width)});
  parent->layoutIfNeeded();
  EXPECT_EQ(masked->frame(), Rect(1, 2, 3, 4));  // translates its frame: never moved
  // A view that constraints can't move may still be referred to by others: its trailing edge, 1 +
  // 3 = 4, places pinned. No constraint sets the top or height, so they stay at 0 and 10.
  EXPECT_EQ(pinned->frame(), Rect(4, 0, 300, 10));
  // Removing a view drops its ancestors' constraints that name it.
  masked->removeFromSuperview();
  // Two of the three constraints name masked, one as first view and one as second. Only the width
  // of pinned remains.
  EXPECT_EQ(parent->constraints().size(), 1u);
}

class LayoutRecorder : public View {
 public:
  LayoutRecorder(std::string name, std::vector<std::string>& log) : View(Rect(0, 0, 10, 10)), name_(std::move(name)), log_(log) {}
  // Logs each layout of this view, so the log gives both the order and the number of passes.
  void layoutSubviews() override { log_.push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST_F(UIKitTest, LayoutRunsMarkedViewsParentsFirstAndInAWindowOnTheNextMainQueueTurn) {
  std::vector<std::string> log;
  auto parent = std::make_shared<LayoutRecorder>("parent", log);
  auto child = std::make_shared<LayoutRecorder>("child", log);
  parent->addSubview(child);
  // New views start out marked, so the first pass reaches both without a call to setNeedsLayout().
  parent->layoutIfNeeded();
  EXPECT_EQ(log, (std::vector<std::string>{"parent", "child"}));
  log.clear();
  parent->layoutIfNeeded();
  EXPECT_TRUE(log.empty());  // nothing marked

  window->addSubview(parent);
  // Runs the layout that adding to the window may have queued, so that the log below holds only
  // what the next mark causes.
  MainLoop::runUntilIdle();
  log.clear();
  // Inside a window a mark only queues the layout for the main loop. When that runs, it lays out
  // the marked child and skips its unmarked parent.
  child->setNeedsLayout();
  EXPECT_TRUE(log.empty());
  MainLoop::runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"child"}));
}

TEST_F(UIKitTest, ConvertGoesThroughTheFramesOfTheTree) {
  auto a = View::make(Rect(10, 20, 100, 100)), b = View::make(Rect(5, 5, 50, 50));
  window->addSubview(a);
  a->addSubview(b);
  // A null target converts up to the window: 1 + 5 + 10 = 16 across and 1 + 5 + 20 = 26 down. With
  // a as the target only the offset of b, (5, 5), is added.
  EXPECT_EQ(b->convert(Point{1, 1}, nullptr), (Point{16, 26}));
  EXPECT_EQ(b->convert(Rect(0, 0, 2, 2), a.get()), Rect(5, 5, 2, 2));
}

TEST(ViewThreadDeathTest, SettersRefuseOtherThreadsInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled into debug builds only";
#else
  // This style runs the test program anew for the death test instead of continuing in a plain
  // fork, which is the dependable choice where threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, so the abort doesn't end the test run. Joining keeps the
  // block from finishing before the other thread has made its call, and the error output must
  // contain "main thread".
  EXPECT_DEATH(
      {
        auto view = View::make();
        view->setHidden(false);  // the main thread asks first
        std::thread([view] { view->setHidden(true); }).join();
      },
      "main thread");
#endif
}

}  // namespace
}  // namespace platform
