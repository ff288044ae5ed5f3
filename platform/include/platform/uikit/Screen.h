#pragma once
// The main screen: bounds in points and the scale from points to pixels. Thread-safe: one
// process-wide object, callable from any thread.
//
// A headless Linux process has no screen to ask, so the bounds are a setting: 1920 x 1080 points
// at scale 1 until the host (its window's size) or a test sets others; resetForTesting() goes
// back to those defaults.
#include <mutex>

namespace platform {

class Screen {
 public:
  struct Bounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Bounds&) const = default;
  };

  static constexpr double kDefaultWidth = 1920;
  static constexpr double kDefaultHeight = 1080;

  static Screen& main();

  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Origin (0, 0), the size in points.
  Bounds bounds() const;
  double scale() const;

  // A negative or non-finite size or a scale that is not positive is ignored (returns false).
  // setSize() only changes the setting: no window follows.
  bool setSize(double width, double height);
  // The screen changes size as when the interface turns or the display changes. Main thread
  // only (unlike the rest): sets the size, then every window that filled the screen takes the
  // new size through Window::transitionToSize. False, and nothing changes, for a size setSize()
  // refuses.
  bool transitionToSize(double width, double height);
  bool setScale(double scale);
  void resetForTesting();

 private:
  Screen() = default;

  mutable std::mutex mutex_;
  double width_ = kDefaultWidth;
  double height_ = kDefaultHeight;
  double scale_ = 1.0;
};

}  // namespace platform
