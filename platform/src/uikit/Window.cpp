#include "platform/uikit/Window.h"

#include "platform/uikit/Application.h"
#include "platform/uikit/MainThread.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/ViewController.h"

namespace platform {

std::shared_ptr<Window> Window::make() {
  const auto b = Screen::main().bounds();
  return make(Rect(b.x, b.y, b.width, b.height));
}

std::shared_ptr<Window> Window::make(Rect frame) { return std::make_shared<Window>(frame); }

Window::Window(Rect frame) : View(frame) { setHidden(true); }

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (controller == rootViewController_) return;
  auto self = shared_from_this();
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
  insertSubview(view, 0);
  showRootIfVisible();
}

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

void Window::makeKeyAndVisible() {
  makeKey();
  setHidden(false);
  showRootIfVisible();
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

}  // namespace platform
