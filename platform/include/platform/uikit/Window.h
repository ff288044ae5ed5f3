#pragma once
// A window: the root of a view hierarchy, holding its root view controller. The application's
// key window is the one that full-screen presentation starts from. Main thread only.
#include <memory>

#include "platform/uikit/View.h"

namespace platform {

class Window : public View {
 public:
  // A hidden window of the main screen's bounds (or the given frame).
  static std::shared_ptr<Window> make();
  static std::shared_ptr<Window> make(Rect frame);
  explicit Window(Rect frame);

  // Held strongly, as the OS does. Setting one loads its view and installs it as the window's
  // content, framed to the window's bounds; a visible window makes it appear at once.
  std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
  void setRootViewController(std::shared_ptr<ViewController> controller);

  // Makes this the application's key window (Application::keyWindow()).
  void makeKey();
  // makeKey() and shows the window: a root controller not yet shown appears.
  void makeKeyAndVisible();
  bool isKeyWindow() const;

 private:
  friend class View;
  void showRootIfVisible();
  bool layoutScheduled_ = false;
  std::shared_ptr<ViewController> rootViewController_;
  bool rootAppeared_ = false;
};

}  // namespace platform
