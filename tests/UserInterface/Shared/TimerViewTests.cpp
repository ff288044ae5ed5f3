/*
 * Checks the countdown badge: a label with the seconds left inside a ring that shrinks as time
 * passes. One call, update(progress, total), drives both parts: the time left is (1 - progress) *
 * total, the label is derived from that, and the ring's stroke starts at progress. The parts
 * appear with the first update and are reused by later ones, while their geometry follows layout,
 * so a new size takes effect only after a layout pass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/UIKitTestSupport.h"
#include "UserInterface/Shared/Views/AnimatedCircleView.h"
#include "UserInterface/Shared/Views/TimerView.h"

namespace velantrix {
namespace {

using uitest::UIKitTest;

struct UpdateCase {
  const char* name;
  double progress;
  double total;
  // Seconds left, (1 - progress) * total: 0.24 of 5 gone leaves 0.76 * 5 = 3.8.
  double duration;
  const char* label;
  // False once the stroke's start has reached its end at 1, when nothing of the ring is left.
  bool ringDrawn;
};

class TimerUpdateTest : public UIKitTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(TimerUpdateTest, UpdateSetsSecondsLeftLabelAndRing) {
  const auto& c = GetParam();
  auto badge = TimerView::make(platform::Rect(0, 0, 40, 40));
  badge->update(c.progress, c.total);
  // The product is subject to rounding and gets a tolerance; progress reaches the ring unchanged,
  // so it is compared more strictly below.
  EXPECT_NEAR(badge->duration(), c.duration, 1e-12);
  EXPECT_EQ(badge->label()->text(), c.label);
  const auto& ring = badge->circleView()->circleLayer();
  EXPECT_DOUBLE_EQ(ring->strokeStart(), c.progress);
  EXPECT_EQ(ring->drawsStroke(), c.ringDrawn);
}

INSTANTIATE_TEST_SUITE_P(Countdowns, TimerUpdateTest,
                         ::testing::Values(UpdateCase{"quarterGone", 0.24, 5.0, 3.8, "4", true},
                                           UpdateCase{"fifthGone", 0.2, 5.0, 4.0, "5", true},
                                           UpdateCase{"allGone", 1.0, 5.0, 0.0, "1", false},
                                           UpdateCase{"start", 0.0, 30.0, 30.0, "31", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cutting toward zero matters below zero: -1.5 becomes -1 and reads "0", where rounding down would
// give "-1". NaN, the infinities and 1e19, which is beyond a signed 64-bit integer, have no usable
// whole part and give an empty text.
TEST(TimerViewLabelText, WholePartTowardZeroPlusOneAndNothingForUnrepresentableValues) {
  const struct {
    double duration;
    const char* text;
  } cases[] = {{4.8, "5"},
               {4.0, "5"},
               {3.8, "4"},
               {0.2, "1"},
               {0.0, "1"},
               {-0.2, "1"},
               {-1.5, "0"},
               {std::numeric_limits<double>::quiet_NaN(), ""},
               {std::numeric_limits<double>::infinity(), ""},
               {1e19, ""},
               {-1e19, ""}};
  for (const auto& c : cases) EXPECT_EQ(TimerView::labelText(c.duration), c.text) << c.duration;
}

TEST_F(UIKitTest, ABadgeShowsNothingUntilItsFirstUpdate) {
  auto badge = TimerView::make(platform::Rect(0, 0, 40, 40));
  window->addSubview(badge);
  badge->layoutIfNeeded();  // layout frames the parts but adds none
  EXPECT_TRUE(badge->subviews().empty());
  // The ring's own layout makes its layer but does not show it.
  badge->circleView()->layoutIfNeeded();
  EXPECT_TRUE(badge->circleView()->hasCircleLayer());
  EXPECT_TRUE(badge->circleView()->layer()->sublayers().empty());
}

// The first update adds the two parts and later ones must find them again; otherwise three updates
// would pile up labels and ring layers. The order of the subviews puts the ring above the label.
TEST_F(UIKitTest, RepeatedUpdatesKeepOneLabelUnderOneRing) {
  auto badge = TimerView::make(platform::Rect(0, 0, 40, 40));
  for (double p : {0.0, 0.5, 0.9}) badge->update(p, 10);
  ASSERT_EQ(badge->subviews().size(), 2u);
  EXPECT_EQ(badge->subviews()[0], badge->label());
  EXPECT_EQ(badge->subviews()[1], badge->circleView());
  EXPECT_EQ(badge->circleView()->layer()->sublayers().size(), 1u);
  EXPECT_EQ(badge->label()->frame(), badge->bounds());
  EXPECT_EQ(badge->circleView()->frame(), badge->bounds());

  const auto& label = *badge->label();
  EXPECT_EQ(label.textColor(), platform::Color::white());
  EXPECT_EQ(label.font(), platform::Font::system(13));
  EXPECT_EQ(label.textAlignment(), platform::TextAlignment::Center);
  EXPECT_EQ(label.backgroundColor(), platform::Color::clear());
  EXPECT_EQ(badge->circleView()->backgroundColor(), platform::Color::clear());
}

TEST_F(UIKitTest, TheRingFitsTheBoundsAndFollowsAResize) {
  auto badge = TimerView::make(platform::Rect(0, 0, 40, 40));
  badge->update(0, 5);
  badge->layoutIfNeeded();
  const auto& ring = badge->circleView()->circleLayer();
  // The stroke is centred on its path, so the path is one line width smaller than the badge, 40 -
  // 1.5 = 38.5, and moved in by half of it, 0.75. The ring's outer edge then just touches the
  // bounds, and the radius of 19.25 makes it a circle.
  EXPECT_EQ(ring->path(), (platform::RoundedRectPath{platform::Rect(0, 0, 38.5, 38.5), 19.25}));
  EXPECT_EQ(ring->position(), (platform::Point{0.75, 0.75}));
  EXPECT_EQ(ring->lineWidth(), 1.5);
  EXPECT_EQ(ring->lineCap(), platform::LineCap::Round);
  EXPECT_EQ(ring->strokeColor(), platform::Color::white(1.0, 0.42));
  EXPECT_EQ(ring->fillColor(), platform::Color::clear());

  badge->setFrame(platform::Rect(0, 0, 60, 60));
  EXPECT_EQ(ring->path()->rect.size.width, 38.5);  // not before the next layout
  badge->layoutIfNeeded();
  // The same layer is updated in place: 60 - 1.5 = 58.5, with half of that as the radius.
  EXPECT_EQ(ring->path(), (platform::RoundedRectPath{platform::Rect(0, 0, 58.5, 58.5), 29.25}));

  // A view narrower than the line would give 1 - 1.5 = -0.5, so the size is held at zero.
  auto tiny = AnimatedCircleView::make(platform::Rect(0, 0, 1, 1));
  EXPECT_EQ(tiny->circleLayer()->path()->rect.size, (platform::Size{0, 0}));
}

}  // namespace
}  // namespace velantrix
