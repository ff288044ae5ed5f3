#pragma once
// A window: the root of a view hierarchy, holding its root view controller. The application's
// key window is the one that full-screen presentation starts from. Main thread only.
#include <memory>
#include <vector>

#include "platform/uikit/View.h"

namespace platform {

class TransitionCoordinator;

class Window : public View {
 public:
  // A hidden window of the main screen's bounds (or the given frame).
  static std::shared_ptr<Window> make();
  static std::shared_ptr<Window> make(Rect frame);
  explicit Window(Rect frame);
  ~Window() override;

  // Held strongly, as the OS does. Setting one loads its view and installs it as the window's
  // content, framed to the window's bounds; a visible window makes it appear at once.
  std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
  void setRootViewController(std::shared_ptr<ViewController> controller);

  // Makes this the application's key window (Application::keyWindow()).
  void makeKey();
  // makeKey() and shows the window: a root controller not yet shown appears.
  void makeKeyAndVisible();
  bool isKeyWindow() const;

  // The window changes size as the OS changes it when the interface turns or its screen
  // changes (setFrame() alone is a plain frame change): the root controller, then each
  // controller presented over it, hears viewWillTransition(size, coordinator); then the window
  // and the views of those controllers that are in it take the size and are laid out. The
  // coordinator ends ViewController::kTransitionDuration later on the platform clock. Null, and
  // nothing happens, for the current size or one that is negative or not finite.
  std::shared_ptr<TransitionCoordinator> transitionToSize(Size size);

  // The live windows, oldest first (Screen::transitionToSize resizes those that fill it).
  static std::vector<std::shared_ptr<Window>> allWindows();

 private:
  friend class View;
  void showRootIfVisible();
  bool layoutScheduled_ = false;
  // Size changes still running; each is dropped when it ends.
  std::vector<std::shared_ptr<TransitionCoordinator>> sizeTransitions_;
  std::shared_ptr<ViewController> rootViewController_;
  bool rootAppeared_ = false;
};

}  // namespace platform
