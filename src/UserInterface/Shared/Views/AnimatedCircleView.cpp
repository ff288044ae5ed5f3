/*
 * Draws a ring as a stroked shape layer and erases it by moving the stroke's start. The layer is
 * built lazily from the colour and width set by then, attached by setProgress(), and reshaped at
 * each layout to fit the bounds.
 */
#include "UserInterface/Shared/Views/AnimatedCircleView.h"

#include <algorithm>

#include "platform/uikit/MainThread.h"

namespace velantrix {

std::shared_ptr<AnimatedCircleView> AnimatedCircleView::make(platform::Rect frame) {
  return std::make_shared<AnimatedCircleView>(frame);
}

AnimatedCircleView::AnimatedCircleView(platform::Rect frame) : View(frame) {}

void AnimatedCircleView::setFillColor(platform::Color color) {
  PLATFORM_ASSERT_MAIN_THREAD();
  fillColor_ = color;
}

void AnimatedCircleView::setLineWidth(double width) {
  PLATFORM_ASSERT_MAIN_THREAD();
  lineWidth_ = width;
}

// A stroke lies half on each side of its path, so the path is inset by half the line: bounds of 30
// with a line of 1.5 give a 28.5 path at 0.75, whose stroke spans exactly 0 to 30.
void AnimatedCircleView::shapeRing(platform::ShapeLayer& ring) const {
  // A view smaller than the line would give a negative path: it shrinks to nothing instead.
  const double w = std::max(0.0, bounds().width() - lineWidth_);
  const double h = std::max(0.0, bounds().height() - lineWidth_);
  ring.setPath(platform::RoundedRectPath{platform::Rect(0, 0, w, h), w * 0.5});
  ring.setPosition({lineWidth_ * 0.5, lineWidth_ * 0.5});
}

const std::shared_ptr<platform::ShapeLayer>& AnimatedCircleView::circleLayer() {
  if (!circleLayer_) {
    auto ring = platform::ShapeLayer::make();
    shapeRing(*ring);
    ring->setFillColor(platform::Color::clear());
    ring->setStrokeColor(fillColor_);
    ring->setLineWidth(lineWidth_);
    ring->setLineCap(platform::LineCap::Round);
    ring->setStrokeStart(0);
    circleLayer_ = std::move(ring);
  }
  return circleLayer_;
}

void AnimatedCircleView::setProgress(double progress) {
  PLATFORM_ASSERT_MAIN_THREAD();
  progress_ = progress;
  layer()->addSublayer(circleLayer());
  circleLayer_->setStrokeStart(progress);
}

void AnimatedCircleView::layoutSubviews() {
  View::layoutSubviews();
  // Needed after a size change, because circleLayer() shapes the ring just once, for the bounds at
  // its creation.
  shapeRing(*circleLayer());
}

}  // namespace velantrix
