/*
 * Walks from the key window's root controller along the chain of presented controllers to the last
 * one; null without a key window or a root controller.
 */
#include "velantrix/UIViewController+Velantrix.h"

#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

namespace velantrix {

std::shared_ptr<platform::ViewController> topMostViewController() {
  const auto window = platform::Application::shared().keyWindow();
  if (!window) return nullptr;
  auto controller = window->rootViewController();
  if (!controller) return nullptr;
  while (auto presented = controller->presentedViewController()) controller = presented;
  return controller;
}

}  // namespace velantrix
