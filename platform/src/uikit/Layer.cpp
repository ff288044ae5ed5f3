/*
 * Keeps the geometry, appearance and tree of layers. A layer stores its position, which is its
 * centre, and its bounds; the frame is worked out from these and not stored. A parent owns its
 * sublayers while the link upwards is weak, and adding or removing a layer changes both ends
 * together.
 */
#include "platform/uikit/Layer.h"

#include <algorithm>

#include "platform/uikit/MainThread.h"

namespace platform {

void Layer::setPosition(Point position) {
  PLATFORM_ASSERT_MAIN_THREAD();
  position_ = position;
}

void Layer::setBounds(Rect bounds) {
  PLATFORM_ASSERT_MAIN_THREAD();
  bounds_ = bounds;
}

// A position of (50, 40) with bounds 20 by 10 gives the frame (40, 35, 20, 10).
Rect Layer::frame() const {
  return Rect(position_.x - bounds_.width() / 2, position_.y - bounds_.height() / 2, bounds_.width(), bounds_.height());
}

void Layer::setFrame(Rect frame) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Only the size is replaced, so a bounds origin set earlier survives.
  bounds_.size = {frame.width(), frame.height()};
  position_ = {frame.midX(), frame.midY()};
}

void Layer::setBackgroundColor(std::optional<Color> color) {
  PLATFORM_ASSERT_MAIN_THREAD();
  backgroundColor_ = color;
}

void Layer::setHidden(bool hidden) {
  PLATFORM_ASSERT_MAIN_THREAD();
  hidden_ = hidden;
}

void Layer::setOpacity(double opacity) {
  PLATFORM_ASSERT_MAIN_THREAD();
  opacity_ = std::clamp(opacity, 0.0, 1.0);
}

void Layer::setCornerRadius(double radius) {
  PLATFORM_ASSERT_MAIN_THREAD();
  cornerRadius_ = radius;
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!layer || layer.get() == this) return;
  for (auto up = superlayer(); up; up = up->superlayer())
    if (up == layer) return;  // would make a cycle
  // The argument may refer to an entry of the old parent's list, which the removal erases; the
  // copy keeps the layer alive. A layer that is already in this list moves to its end.
  auto keep = layer;
  keep->removeFromSuperlayer();
  sublayers_.push_back(keep);
  keep->superlayer_ = weak_from_this();
}

void Layer::removeFromSuperlayer() {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto parent = superlayer_.lock();
  superlayer_.reset();
  if (!parent) return;
  auto& list = parent->sublayers_;
  list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& l) { return l.get() == this; }), list.end());
}

void ShapeLayer::setPath(std::optional<RoundedRectPath> path) {
  PLATFORM_ASSERT_MAIN_THREAD();
  path_ = path;
}

void ShapeLayer::setFillColor(std::optional<Color> color) {
  PLATFORM_ASSERT_MAIN_THREAD();
  fillColor_ = color;
}

void ShapeLayer::setStrokeColor(std::optional<Color> color) {
  PLATFORM_ASSERT_MAIN_THREAD();
  strokeColor_ = color;
}

void ShapeLayer::setLineWidth(double width) {
  PLATFORM_ASSERT_MAIN_THREAD();
  lineWidth_ = width;
}

void ShapeLayer::setLineCap(LineCap cap) {
  PLATFORM_ASSERT_MAIN_THREAD();
  lineCap_ = cap;
}

void ShapeLayer::setStrokeStart(double value) {
  PLATFORM_ASSERT_MAIN_THREAD();
  strokeStart_ = value;
}

void ShapeLayer::setStrokeEnd(double value) {
  PLATFORM_ASSERT_MAIN_THREAD();
  strokeEnd_ = value;
}

// The setters keep the stroke ends as given and the clamping happens here: 1.2 and 1.5 both become
// 1, which leaves nothing to stroke.
bool ShapeLayer::drawsStroke() const {
  return path_ && strokeColor_ && strokeColor_->alpha > 0 && lineWidth_ > 0 &&
         std::clamp(strokeStart_, 0.0, 1.0) < std::clamp(strokeEnd_, 0.0, 1.0);
}

}  // namespace platform
