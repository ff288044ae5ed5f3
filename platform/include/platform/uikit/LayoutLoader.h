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
//            "outlet": s, "actions": [ { "selector": s, "event": "touchUpInside" } ],
//            "id": s, "subviews": [VIEW...], "constraints": [CONSTRAINT...] }
//   CONSTRAINT = { "first": id | "self", "firstAttribute": "leading"|..., "second": id | "self"
//                  (optional), "secondAttribute": ..., "multiplier": n, "constant": n }
//   The constraints of a view are added to it; "self" names that view, ids name any view of
//   the file.
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Bundle.h"

namespace platform {

class View;

// Receives a layout's connections. Each returns false for a name it does not know, which
// fails the load (the OS stops on an unknown outlet too).
class LayoutOwner {
 public:
  virtual ~LayoutOwner() = default;
  virtual bool setOutlet(const std::string& name, const std::shared_ptr<View>& view) = 0;
  // The control's events are to call the owner's action named selector (e.g. "closeWithSender:").
  virtual bool connectAction(const std::string& selector, const std::shared_ptr<View>& control) = 0;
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
