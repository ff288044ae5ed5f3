#pragma once
// The countdown badge of the campaign screen: a ring over the number of seconds left. It has
// no clock; its owner updates it on every tick. Main thread only. Layouts create it by the
// class name "TimerView".
#include <memory>

#include "platform/uikit/Label.h"
#include "platform/uikit/View.h"
#include "UserInterface/Shared/Views/AnimatedCircleView.h"

namespace velantrix {

class TimerView : public platform::View {
 public:
  static std::shared_ptr<TimerView> make(platform::Rect frame = {});
  explicit TimerView(platform::Rect frame = {});

  // progress: the fraction of the countdown gone; total: its length in seconds. Adds the
  // label and the ring (the ring on top), sets the ring's progress, the seconds left and the
  // label's text.
  void update(double progress, double total);

  // The seconds left as of the last update.
  double duration() const { return duration_; }
  // Made on first use.
  const std::shared_ptr<platform::Label>& label();
  const std::shared_ptr<AnimatedCircleView>& circleView();

  // Frames the label and the ring to the bounds (without adding them).
  void layoutSubviews() override;

  // The label's text for a number of seconds left: its whole part (toward zero) plus one;
  // empty for a value that is not finite or beyond a signed 64-bit integer.
  static std::string labelText(double duration);

 private:
  void prepareControls();
  void updateLabel();

  double duration_ = 0;
  std::shared_ptr<platform::Label> label_;
  std::shared_ptr<AnimatedCircleView> circleView_;
};

}  // namespace velantrix
