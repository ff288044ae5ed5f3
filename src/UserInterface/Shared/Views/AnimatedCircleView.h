#pragma once
// The ring of a countdown badge: a shape layer that strokes a circle and is erased from its
// start as the progress grows. Main thread only.
#include <memory>

#include "platform/uikit/Layer.h"
#include "platform/uikit/View.h"

namespace velantrix {

class AnimatedCircleView : public platform::View {
 public:
  static std::shared_ptr<AnimatedCircleView> make(platform::Rect frame = {});
  explicit AnimatedCircleView(platform::Rect frame = {});

  // Read when the ring's layer is made; later changes do not restyle it.
  platform::Color fillColor() const { return fillColor_; }
  void setFillColor(platform::Color color);
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double width);

  // 0 draws the whole ring, 1 nothing. Writing it puts the ring's layer on top of this view's
  // layer and sets its stroke start.
  double progress() const { return progress_; }
  void setProgress(double progress);

  // The ring, made on first use (layout makes it without adding it to the layer).
  const std::shared_ptr<platform::ShapeLayer>& circleLayer();
  bool hasCircleLayer() const { return static_cast<bool>(circleLayer_); }

  void layoutSubviews() override;

 private:
  void shapeRing(platform::ShapeLayer& ring) const;

  platform::Color fillColor_ = platform::Color::white(1.0, 0.42);
  double lineWidth_ = 1.5;
  double progress_ = 0;
  std::shared_ptr<platform::ShapeLayer> circleLayer_;
};

}  // namespace velantrix
