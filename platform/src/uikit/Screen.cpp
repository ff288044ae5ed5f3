/*
 * Keeps the size and scale of the one shared screen behind a mutex, so they can be read from any
 * thread. Setters refuse unusable values and leave the old ones in place. A size transition also
 * resizes the windows that filled the screen, and must run on the main thread.
 */
#include "platform/uikit/Screen.h"

#include <cmath>

#include "platform/uikit/MainThread.h"
#include "platform/uikit/Window.h"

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
  // Unlike a width or height, the scale may not be zero.
  if (!std::isfinite(scale) || scale <= 0) return false;
  std::lock_guard lock(mutex_);
  scale_ = scale;
  return true;
}

bool Screen::transitionToSize(double width, double height) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Read before the size changes, because it decides which windows follow: with an old screen of
  // 800 by 600, a window at (0, 0, 800, 600) is resized and a smaller one is left alone. setSize
  // has released the lock by then, so code run by a window can read the screen.
  const Bounds old = bounds();
  if (!setSize(width, height)) return false;
  for (const auto& window : Window::allWindows()) {
    const Rect frame = window->frame();
    if (frame == Rect(old.x, old.y, old.width, old.height)) window->transitionToSize(Size{width, height});
  }
  return true;
}

void Screen::resetForTesting() {
  std::lock_guard lock(mutex_);
  width_ = kDefaultWidth;
  height_ = kDefaultHeight;
  scale_ = 1.0;
}

}  // namespace platform
