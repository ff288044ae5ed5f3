/*
 * Connects a recognizer to its targets. Actions run only through fire, which needs an enabled
 * recognizer attached to a view that can take touches; the tap recognizer puts a check of the tap
 * count in front. Targets are held weakly and skipped once they are gone.
 */
#include "platform/uikit/GestureRecognizer.h"

#include <algorithm>

#include "platform/uikit/MainThread.h"
#include "platform/uikit/View.h"
#include "uikit/Touches.h"

namespace platform {

void GestureRecognizer::addTarget(std::weak_ptr<void> target, std::string selector, Action action) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const void* identity = target.lock().get();
  for (auto& t : targets_) {
    // Adding the same pair again replaces its action, so it still fires once.
    if (t.identity == identity && t.selector == selector) {
      t.action = std::move(action);
      t.target = std::move(target);
      return;
    }
  }
  targets_.push_back(Target{std::move(target), identity, std::move(selector), std::move(action)});
}

void GestureRecognizer::removeTarget(const void* target, const std::string& selector) {
  PLATFORM_ASSERT_MAIN_THREAD();
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                [&](const Target& t) {
                                  // A null target or an empty selector matches everything.
                                  return (!target || t.identity == target) && (selector.empty() || t.selector == selector);
                                }),
                 targets_.end());
}

void GestureRecognizer::setEnabled(bool enabled) {
  PLATFORM_ASSERT_MAIN_THREAD();
  enabled_ = enabled;
}

void GestureRecognizer::setCancelsTouchesInView(bool cancels) {
  PLATFORM_ASSERT_MAIN_THREAD();
  cancelsTouches_ = cancels;
}

bool GestureRecognizer::fire() {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto v = view();
  if (!enabled_ || !v || !viewTakesTouches(*v)) return false;
  auto self = shared_from_this();
  // An action may change targets_, so the loop runs over a copy, while self keeps the recognizer
  // alive.
  const auto snapshot = targets_;
  for (const auto& t : snapshot) {
    auto alive = t.target.lock();
    if (alive && t.action) t.action(*this);
  }
  // True means the gesture was accepted, even if no target was left to call.
  return true;
}

std::shared_ptr<TapGestureRecognizer> TapGestureRecognizer::make(std::weak_ptr<void> target, std::string selector,
                                                                 Action action) {
  auto r = make();
  r->addTarget(std::move(target), std::move(selector), std::move(action));
  return r;
}

void TapGestureRecognizer::setNumberOfTapsRequired(int taps) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // Zero and negative counts become 1, so simulateTap(0) does not fire afterwards.
  tapsRequired_ = std::max(1, taps);
}

bool TapGestureRecognizer::simulateTap(int taps) { return taps >= tapsRequired_ && fire(); }

}  // namespace platform
