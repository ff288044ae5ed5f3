/*
 * Shows a countdown that its owner drives. Each update() stores the time left, adds and frames the
 * two child views, and then writes the label from the stored value. The children are made lazily
 * through their accessors, so layoutSubviews() can run before the first update() and still find
 * them.
 */
#include "UserInterface/Shared/Views/TimerView.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/uikit/MainThread.h"

namespace velantrix {

std::shared_ptr<TimerView> TimerView::make(platform::Rect frame) { return std::make_shared<TimerView>(frame); }

TimerView::TimerView(platform::Rect frame) : View(frame) {}

const std::shared_ptr<platform::Label>& TimerView::label() {
  if (!label_) {
    auto label = platform::Label::make();
    label->setTextAlignment(platform::TextAlignment::Center);
    label->setTextColor(platform::Color::white());
    label->setFont(platform::Font::system(13));
    label->setBackgroundColor(platform::Color::clear());
    label_ = std::move(label);
  }
  return label_;
}

const std::shared_ptr<AnimatedCircleView>& TimerView::circleView() {
  if (!circleView_) {
    auto ring = AnimatedCircleView::make();
    ring->setBackgroundColor(platform::Color::clear());
    circleView_ = std::move(ring);
  }
  return circleView_;
}

void TimerView::update(double progress, double total) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Needs the view to be owned by a shared_ptr, as make() arranges, and holds a reference until
  // the update is over.
  auto self = shared_from_this();
  prepareControls();
  circleView()->setProgress(progress);
  // With a total of 30 and progress 0.25, 22.5 seconds are left and the label reads "23".
  duration_ = total * (1 - progress);
  updateLabel();
}

void TimerView::prepareControls() {
  // Adding again moves each to the front, so the ring always ends above the label.
  label()->setFrame(bounds());
  addSubview(label());
  circleView()->setFrame(bounds());
  addSubview(circleView());
}

std::string TimerView::labelText(double duration) {
  // A double at or beyond 2^63 has no int64 value (the conversion would be undefined).
  if (!std::isfinite(duration) || std::fabs(duration) >= 9223372036854775807.0) return "";
  // 4.2 gives "5" and 0 gives "1". The cast comes first, and the largest double the test lets
  // through is 2^63 - 1024, so adding one cannot overflow.
  return std::to_string(static_cast<std::int64_t>(duration) + 1);
}

void TimerView::updateLabel() { label()->setText(labelText(duration_)); }

void TimerView::layoutSubviews() {
  View::layoutSubviews();
  label()->setFrame(bounds());
  circleView()->setFrame(bounds());
}

}  // namespace velantrix
