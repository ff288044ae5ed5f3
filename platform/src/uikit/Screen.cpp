#include "platform/uikit/Screen.h"

#include <cmath>

namespace platform {

Screen& Screen::main() {
  static Screen screen;
  return screen;
}

Screen::Bounds Screen::bounds() const {
  std::lock_guard lock(mutex_);
  return {0, 0, width_, height_};
}

double Screen::scale() const {
  std::lock_guard lock(mutex_);
  return scale_;
}

bool Screen::setSize(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) return false;
  std::lock_guard lock(mutex_);
  width_ = width;
  height_ = height;
  return true;
}

bool Screen::setScale(double scale) {
  if (!std::isfinite(scale) || scale <= 0) return false;
  std::lock_guard lock(mutex_);
  scale_ = scale;
  return true;
}

void Screen::resetForTesting() {
  std::lock_guard lock(mutex_);
  width_ = kDefaultWidth;
  height_ = kDefaultHeight;
  scale_ = 1.0;
}

}  // namespace platform
