/*
 * Delivers control events to registered targets and picks a button's title, image and colour for
 * its state. tap first checks that the control can take touches, then sendActions calls the live
 * targets whose event mask overlaps the events sent. Targets are held weakly and compared by
 * address. Button keeps one map per attribute, keyed by state bits, and lookup falls back when the
 * exact combination has no entry.
 */
#include "platform/uikit/Control.h"

#include <algorithm>

#include "platform/uikit/MainThread.h"
#include "uikit/Touches.h"

namespace platform {

namespace {
// Interactive together with every ancestor.
bool interactive(const View& view) {
  // Each step holds a shared pointer, so the view being examined stays alive during the walk. A
  // view without a shared owner gives null at once and counts as interactive.
  for (auto v = std::const_pointer_cast<View>(view.weak_from_this().lock()); v; v = v->superview())
    if (!v->isUserInteractionEnabled()) return false;
  return true;
}
}  // namespace

bool viewTakesTouches(const View& view) { return view.isVisibleInWindow() && interactive(view); }

std::shared_ptr<Control> Control::make(Rect frame) { return std::make_shared<Control>(frame); }

void Control::setEnabled(bool enabled) {
  PLATFORM_ASSERT_MAIN_THREAD();
  enabled_ = enabled;
}

void Control::setSelected(bool selected) {
  PLATFORM_ASSERT_MAIN_THREAD();
  selected_ = selected;
}

void Control::setHighlighted(bool highlighted) {
  PLATFORM_ASSERT_MAIN_THREAD();
  highlighted_ = highlighted;
}

unsigned Control::state() const {
  unsigned s = 0;
  // Flags add up, so a control that is both selected and disabled reports both bits.
  if (highlighted_) s |= static_cast<unsigned>(ControlState::Highlighted);
  if (!enabled_) s |= static_cast<unsigned>(ControlState::Disabled);
  if (selected_) s |= static_cast<unsigned>(ControlState::Selected);
  return s;
}

void Control::addTarget(std::weak_ptr<void> target, std::string selector, Action action, std::uint32_t events) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const void* identity = target.lock().get();
  for (auto& t : targets_) {
    // The same target, selector and mask replace the action in place, so the entry keeps its
    // position and does not fire twice. A different mask makes a separate entry.
    if (t.identity == identity && t.selector == selector && t.events == events) {
      t.action = std::move(action);
      t.target = std::move(target);
      return;
    }
  }
  targets_.push_back(Target{std::move(target), identity, std::move(selector), std::move(action), events});
}

void Control::removeTarget(const void* target, const std::string& selector, std::uint32_t events) {
  PLATFORM_ASSERT_MAIN_THREAD();
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                [&](const Target& t) {
                                  // A null target matches every target and an empty selector every
                                  // selector, so the two can be used as wildcards.
                                  return (!target || t.identity == target) && (selector.empty() || t.selector == selector) &&
                                         (t.events & events) != 0;
                                }),
                 targets_.end());
}

std::vector<std::string> Control::actions(const void* target, std::uint32_t events) const {
  std::vector<std::string> out;
  for (const auto& t : targets_)
    if (t.identity == target && (t.events & events) != 0 && !t.target.expired()) out.push_back(t.selector);
  return out;
}

void Control::sendActions(std::uint32_t events) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto self = shared_from_this();  // an action may drop the last owner of this control
  // Entries of dead targets are purged here, since nothing removes them at the moment a target
  // dies.
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](const Target& t) { return t.target.expired(); }),
                 targets_.end());
  // Iterating over a copy lets an action add or remove targets without invalidating the loop. An
  // entry removed by an earlier action still fires in this round if its target is alive.
  const auto snapshot = targets_;
  for (const auto& t : snapshot) {
    if ((t.events & events) == 0) continue;
    auto alive = t.target.lock();  // kept alive for the call
    if (alive && t.action) t.action(*this);
  }
}

bool Control::tap() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!enabled_ || !viewTakesTouches(*this)) return false;
  // sendActions holds the control only for its own duration. If the first send drops the last
  // owner, this reference keeps the control valid for the second.
  auto self = shared_from_this();
  sendActions(ControlEvents::kTouchDown);
  // Both bits go in one call, so an entry registered for both events fires once instead of twice.
  sendActions(ControlEvents::kTouchUpInside | ControlEvents::kPrimaryActionTriggered);
  return true;
}

// ---------------------------------------------------------------- button

std::shared_ptr<Button> Button::make(Rect frame) { return std::make_shared<Button>(frame); }

// Tries the exact combination first, then single flags. For Selected together with Disabled and no
// exact entry, the Selected value wins, then the Disabled one, then the one stored under 0. With
// none of these the result is an empty optional or a null image.
template <class V>
V Button::lookup(const std::map<unsigned, V>& values, unsigned state) {
  if (auto it = values.find(state); it != values.end()) return it->second;
  // The single flags in the OS's order of precedence, then Normal.
  for (auto flag : {ControlState::Selected, ControlState::Highlighted, ControlState::Disabled}) {
    const auto bit = static_cast<unsigned>(flag);
    if ((state & bit) == 0) continue;
    if (auto it = values.find(bit); it != values.end()) return it->second;
  }
  if (auto it = values.find(0); it != values.end()) return it->second;
  return V{};
}

void Button::setTitle(std::optional<std::string> title, ControlState state) {
  PLATFORM_ASSERT_MAIN_THREAD();
  titles_[static_cast<unsigned>(state)] = std::move(title);
}

std::optional<std::string> Button::title(ControlState state) const { return lookup(titles_, static_cast<unsigned>(state)); }

void Button::setImage(std::shared_ptr<Image> image, ControlState state) {
  PLATFORM_ASSERT_MAIN_THREAD();
  images_[static_cast<unsigned>(state)] = std::move(image);
}

std::shared_ptr<Image> Button::image(ControlState state) const { return lookup(images_, static_cast<unsigned>(state)); }

void Button::setTitleColor(std::optional<Color> color, ControlState state) {
  PLATFORM_ASSERT_MAIN_THREAD();
  titleColors_[static_cast<unsigned>(state)] = color;
}

std::optional<Color> Button::titleColor(ControlState state) const {
  return lookup(titleColors_, static_cast<unsigned>(state));
}

// state() may combine flags that no setter call named, which is where the fallback in lookup
// matters.
std::optional<std::string> Button::currentTitle() const { return lookup(titles_, state()); }

std::shared_ptr<Image> Button::currentImage() const { return lookup(images_, state()); }

}  // namespace platform
