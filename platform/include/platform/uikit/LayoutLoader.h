#pragma once
// Screen layouts stored as resource files of a bundle ("<name>.layout.json") and read at run
// time: a tree of views created by class name, with outlets and actions connected to an owner
// by name. Main thread only.
//
// File format (JSON):
//   { "root": VIEW }
//   VIEW = { "class": "View" | "Label" | "Button" | "ImageView" | a registered class,
//            "frame": [x, y, w, h], "hidden": bool, "alpha": n, "backgroundColor": [r, g, b, a],
//            "userInteractionEnabled": bool, "tag": n, "translatesAutoresizingMaskIntoConstraints": bool,
//            "text": s, "textColor": [..], "fontSize": n, "textAlignment": "left"|"center"|"right",
//            "title": s, "image": s, "highlightedImage": s, "selectedImage": s, (images of the bundle)
//            "outlet": s, "actions": [ { "selector": s, "event": EVENT } ],
//            (EVENT: "touchUpInside" (the default), "touchDown", "valueChanged", "primaryActionTriggered")
//            "id": s, "subviews": [VIEW...], "constraints": [CONSTRAINT...] }
//   CONSTRAINT = { "first": id | "self", "firstAttribute": "leading"|..., "second": id | "self"
//                  (optional), "secondAttribute": ..., "multiplier": n, "constant": n }
//   The constraints of a view are added to it; "self" names that view, ids name any view of
//   the file.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/uikit/Control.h"

namespace platform {

// Receives a layout's connections. Each returns false for a name it does not know, which
// fails the load (the OS stops on an unknown outlet too).
class LayoutOwner {
 public:
  virtual ~LayoutOwner() = default;
  virtual bool setOutlet(const std::string& name, const std::shared_ptr<View>& view) = 0;
  // The control's events (ControlEvents bits) are to call the owner's action named selector
  // (e.g. "closeWithSender:"); control is a Control.
  virtual bool connectAction(const std::string& selector, const std::shared_ptr<View>& control,
                             std::uint32_t events) = 0;
};

// A table an owner fills in its constructor and forwards its LayoutOwner calls to: outlets as
// typed weak slots (a view of another type is refused), actions as calls on a weak target.
// Slots must outlive the table (members of the same owner).
class LayoutConnections {
 public:
  template <class T>
  void outlet(const std::string& name, std::weak_ptr<T>& slot) {
    outlets_[name] = [&slot](const std::shared_ptr<View>& view) {
      auto typed = std::dynamic_pointer_cast<T>(view);
      if (!typed) return false;
      slot = typed;
      return true;
    };
  }
  void action(const std::string& selector, std::weak_ptr<void> target, Control::Action action) {
    actions_[selector] = {std::move(target), std::move(action)};
  }
  bool setOutlet(const std::string& name, const std::shared_ptr<View>& view) const {
    const auto it = outlets_.find(name);
    return it != outlets_.end() && it->second(view);
  }
  bool connectAction(const std::string& selector, const std::shared_ptr<View>& view, std::uint32_t events) const {
    const auto it = actions_.find(selector);
    auto control = std::dynamic_pointer_cast<Control>(view);
    if (it == actions_.end() || !control) return false;
    control->addTarget(it->second.first, selector, it->second.second, events);
    return true;
  }

 private:
  std::map<std::string, std::function<bool(const std::shared_ptr<View>&)>> outlets_;
  std::map<std::string, std::pair<std::weak_ptr<void>, Control::Action>> actions_;
};

struct LayoutResult {
  std::shared_ptr<View> root;  // null on failure
  std::string error;           // why it failed
};

class LayoutLoader {
 public:
  using Factory = std::function<std::shared_ptr<View>()>;

  // Lets layouts create a class of the caller's (e.g. a countdown badge) by name. Replaces an
  // earlier registration of the name.
  static void registerClass(const std::string& name, Factory factory);
  static bool isClassRegistered(const std::string& name);
  // Reads and builds "<name>.layout.json" of the bundle. Fails on a missing or malformed file,
  // an unknown class, an outlet or action the owner refuses, or a constraint naming an
  // unknown id.
  static LayoutResult load(const Bundle& bundle, const std::string& name, LayoutOwner& owner);
  static LayoutResult loadFromJSON(const std::string& text, const Bundle& bundle, LayoutOwner& owner);
};

}  // namespace platform
