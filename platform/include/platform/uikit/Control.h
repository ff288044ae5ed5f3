#pragma once
// Controls and buttons, headless. Main thread only.
//
// Targets are held weakly: an action runs only while its target is alive, and the target is
// kept alive for the length of the call. The same (target, selector, events) is added once.
// tap() stands in for the user's finger.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/Image.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/View.h"

namespace platform {

// The OS's bit values.
namespace ControlEvents {
inline constexpr std::uint32_t kTouchDown = 1u << 0;
inline constexpr std::uint32_t kTouchUpInside = 1u << 6;
inline constexpr std::uint32_t kValueChanged = 1u << 12;
inline constexpr std::uint32_t kPrimaryActionTriggered = 1u << 13;
inline constexpr std::uint32_t kAllEvents = 0xFFFFFFFFu;
}  // namespace ControlEvents

enum class ControlState : unsigned { Normal = 0, Highlighted = 1, Disabled = 2, Selected = 4 };

class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;

  static std::shared_ptr<Control> make(Rect frame = {});
  using View::View;

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  // The state flags as the OS combines them (Normal when none).
  unsigned state() const;

  // action runs for events while target lives. A second add of the same target, selector and
  // events replaces the action and keeps its place.
  void addTarget(std::weak_ptr<void> target, std::string selector, Action action, std::uint32_t events);
  // Calls target->*method(sender) while target lives.
  template <class T>
  void addTarget(const std::shared_ptr<T>& target, std::string selector, void (T::*method)(Control&),
                 std::uint32_t events) {
    std::weak_ptr<T> weak = target;
    addTarget(std::weak_ptr<void>(target), std::move(selector),
              [weak, method](Control& sender) {
                if (auto strong = weak.lock()) ((*strong).*method)(sender);
              },
              events);
  }
  // Removes matching registrations; an empty selector matches every selector of the target,
  // a null target every target.
  void removeTarget(const void* target, const std::string& selector, std::uint32_t events);
  // The selectors registered for target and any of events, in order.
  std::vector<std::string> actions(const void* target, std::uint32_t events) const;
  std::size_t targetCount() const { return targets_.size(); }

  // Runs the actions for events, in the order they were added (dead targets are skipped and
  // dropped). The control stays alive during the calls.
  void sendActions(std::uint32_t events);
  // A tap: touch down, then touch up inside. Only a control that is visible in a window,
  // enabled, and interactive together with all its ancestors takes it; false otherwise.
  bool tap();

 private:
  struct Target {
    std::weak_ptr<void> target;
    const void* identity;
    std::string selector;
    Action action;
    std::uint32_t events;
  };
  std::vector<Target> targets_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
};

class Button : public Control {
 public:
  static std::shared_ptr<Button> make(Rect frame = {});
  using Control::Control;

  // Per state; a state without its own value shows the Normal one.
  void setTitle(std::optional<std::string> title, ControlState state);
  std::optional<std::string> title(ControlState state) const;
  void setImage(std::shared_ptr<Image> image, ControlState state);
  std::shared_ptr<Image> image(ControlState state) const;
  void setTitleColor(std::optional<Color> color, ControlState state);
  std::optional<Color> titleColor(ControlState state) const;
  // For the control's current state (selected, then highlighted, then disabled, then normal).
  std::optional<std::string> currentTitle() const;
  std::shared_ptr<Image> currentImage() const;

 private:
  template <class V>
  static V lookup(const std::map<unsigned, V>& values, unsigned state);
  std::map<unsigned, std::optional<std::string>> titles_;
  std::map<unsigned, std::shared_ptr<Image>> images_;
  std::map<unsigned, std::optional<Color>> titleColors_;
};

}  // namespace platform
