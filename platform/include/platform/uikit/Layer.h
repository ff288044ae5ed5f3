#pragma once
// Layers and shape layers, headless: they hold geometry, colours and stroke values and keep
// their sublayers in order; nothing is drawn or animated. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/Color.h"
#include "platform/uikit/Geometry.h"

namespace platform {

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  static std::shared_ptr<Layer> make() { return std::make_shared<Layer>(); }
  Layer() = default;
  virtual ~Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  Point position() const { return position_; }
  void setPosition(Point position);
  Rect bounds() const { return bounds_; }
  void setBounds(Rect bounds);
  // Position and bounds as one rectangle (anchor point in the middle).
  Rect frame() const;
  void setFrame(Rect frame);
  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  double opacity() const { return opacity_; }
  void setOpacity(double opacity);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);

  // Adding a layer that is already a sublayer of this one moves it to the top.
  void addSublayer(const std::shared_ptr<Layer>& layer);
  void removeFromSuperlayer();
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }

 private:
  friend class View;  // keeps its backing layer in step without the setters' checks
  Point position_;
  Rect bounds_;
  std::optional<Color> backgroundColor_;
  bool hidden_ = false;
  double opacity_ = 1;
  double cornerRadius_ = 0;
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::weak_ptr<Layer> superlayer_;
};

// A rounded-rectangle path (the only path the kit draws), in the layer's own coordinates.
struct RoundedRectPath {
  Rect rect;
  double cornerRadius = 0;
  bool operator==(const RoundedRectPath&) const = default;
};

enum class LineCap { Butt, Round, Square };

class ShapeLayer : public Layer {
 public:
  static std::shared_ptr<ShapeLayer> make() { return std::make_shared<ShapeLayer>(); }

  std::optional<RoundedRectPath> path() const { return path_; }
  void setPath(std::optional<RoundedRectPath> path);
  std::optional<Color> fillColor() const { return fillColor_; }
  void setFillColor(std::optional<Color> color);
  std::optional<Color> strokeColor() const { return strokeColor_; }
  void setStrokeColor(std::optional<Color> color);
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double width);
  LineCap lineCap() const { return lineCap_; }
  void setLineCap(LineCap cap);
  // The part of the path stroked, from strokeStart to strokeEnd (0..1 each).
  double strokeStart() const { return strokeStart_; }
  void setStrokeStart(double value);
  double strokeEnd() const { return strokeEnd_; }
  void setStrokeEnd(double value);
  // Whether any of the stroke would show: a path, a visible stroke colour, a line width and
  // strokeStart below strokeEnd.
  bool drawsStroke() const;

 private:
  std::optional<RoundedRectPath> path_;
  std::optional<Color> fillColor_ = Color::black();
  std::optional<Color> strokeColor_;
  double lineWidth_ = 1;
  LineCap lineCap_ = LineCap::Butt;
  double strokeStart_ = 0;
  double strokeEnd_ = 1;
};

}  // namespace platform
