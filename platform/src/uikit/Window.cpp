/*
 * Hosts a root controller's view at the bottom of a window, sends that controller its appearance
 * callbacks and carries size changes through the chain of presented controllers. A window starts
 * hidden; the root appears once it is set and the window is visible, whichever comes last, and
 * rootAppeared_ keeps those callbacks from being sent twice. Size changes hand out a
 * TransitionCoordinator, which the window holds in sizeTransitions_ until it finishes.
 */
#include "platform/uikit/Window.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/Application.h"
#include "platform/uikit/MainThread.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/ViewController.h"

namespace platform {

namespace {

// Main thread only, like the windows.
std::vector<Window*>& liveWindows() {
  // Raw pointers, so the list keeps no window alive. The constructor adds an entry and the
  // destructor removes it.
  static std::vector<Window*> windows;
  return windows;
}

}  // namespace

std::shared_ptr<Window> Window::make() {
  const auto b = Screen::main().bounds();
  return make(Rect(b.x, b.y, b.width, b.height));
}

std::shared_ptr<Window> Window::make(Rect frame) { return std::make_shared<Window>(frame); }

Window::Window(Rect frame) : View(frame) {
  setHidden(true);
  liveWindows().push_back(this);
}

Window::~Window() {
  auto& windows = liveWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
}

std::vector<std::shared_ptr<Window>> Window::allWindows() {
  PLATFORM_ASSERT_MAIN_THREAD();
  std::vector<std::shared_ptr<Window>> result;
  for (Window* window : liveWindows()) {
    // One not held by a shared_ptr (or on its way out) has no hierarchy to resize.
    if (auto strong = std::static_pointer_cast<Window>(window->weak_from_this().lock())) result.push_back(strong);
  }
  return result;
}

// Returns null for a negative or non-finite size and for the current size; zero is accepted. The
// origin is kept.
std::shared_ptr<TransitionCoordinator> Window::transitionToSize(Size size) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 0 || size.height < 0) return nullptr;
  const Rect old = frame();
  if (old.width() == size.width && old.height() == size.height) return nullptr;
  auto self = std::static_pointer_cast<Window>(shared_from_this());
  auto coordinator = std::make_shared<TransitionCoordinator>(true, ViewController::kTransitionDuration);
  sizeTransitions_.push_back(coordinator);
  // Copied first, because viewWillTransition may present or dismiss and so change the chain.
  std::vector<std::shared_ptr<ViewController>> chain;
  for (auto c = rootViewController_; c; c = c->presentedViewController()) chain.push_back(c);
  // Sent before setFrame, so controllers can still read the old size.
  for (const auto& c : chain) c->viewWillTransition(size, coordinator);
  setFrame(Rect(old.origin, size));
  for (const auto& c : chain) {
    // A presenter covered by a full-screen presentation is out of the window; it is framed
    // again when it comes back.
    if (c->isViewLoaded() && c->view_->superview().get() == this) c->view_->setFrame(bounds());
  }
  layoutIfNeeded();
  std::weak_ptr<Window> weak = self;
  // The list entry is what keeps the coordinator alive. Its callback captures a raw pointer, used
  // just for comparison, as a shared one would make the coordinator own itself. Overlapping
  // transitions each remove their own entry.
  coordinator->start(
      [weak, raw = coordinator.get()] {
        auto window = weak.lock();
        if (!window) return;
        auto& list = window->sizeTransitions_;
        list.erase(std::remove_if(list.begin(), list.end(), [raw](const auto& c) { return c.get() == raw; }), list.end());
      },
      nullptr);
  return coordinator;
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (controller == rootViewController_) return;
  auto self = shared_from_this();
  // The old root is detached before its callbacks run, and gets them only if it had appeared.
  if (auto old = std::exchange(rootViewController_, nullptr)) {
    old->isWindowRoot_ = false;
    if (old->isViewLoaded() && old->view_->superview().get() == this) {
      if (rootAppeared_) old->disappear(false, false);
      old->view_->removeFromSuperview();
      if (rootAppeared_) old->disappear(false, true);
    }
  }
  rootAppeared_ = false;
  rootViewController_ = std::move(controller);
  if (!rootViewController_) return;
  rootViewController_->isWindowRoot_ = true;
  const auto& view = rootViewController_->view();
  view->setFrame(bounds());
  // Index 0 keeps the root's view beneath any presented views already in the window.
  insertSubview(view, 0);
  showRootIfVisible();
}

// rootAppeared_ is set before the callbacks, so a nested call returns early. The local root keeps
// the controller alive if a callback replaces it.
void Window::showRootIfVisible() {
  if (isHidden() || !rootViewController_ || rootAppeared_) return;
  auto root = rootViewController_;
  rootAppeared_ = true;
  root->appear(false, false);
  root->layoutRoot();
  root->appear(false, true);
}

void Window::makeKey() {
  PLATFORM_ASSERT_MAIN_THREAD();
  Application::shared().setKeyWindow(std::static_pointer_cast<Window>(shared_from_this()));
}

// On a repeated call rootAppeared_ is already set, so the root gets no second round of callbacks.
void Window::makeKeyAndVisible() {
  makeKey();
  setHidden(false);
  showRootIfVisible();
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

}  // namespace platform
