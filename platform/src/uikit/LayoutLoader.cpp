/*
 * Turns a JSON layout into a tree of views connected to an owner. Loading by name reads the file
 * and passes its text on to the JSON entry point, which runs a builder in two steps. The first
 * step makes the views recursively and applies their plain keys, while constraints, outlets and
 * actions are queued; the second works through the queues in that order. The first error ends the
 * load with a null root and a message that starts with the place in the tree. View classes come
 * from a registry shared by all loads and guarded by one mutex.
 */
#include "platform/uikit/LayoutLoader.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/foundation/JSON.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/MainThread.h"
#include "platform/uikit/View.h"

namespace platform {

namespace {

// Being a local static, the map is built on first use, so a class may be registered even while
// other static objects are being initialised. Callers must hold registryMutex() for as long as
// they use the reference.
std::map<std::string, LayoutLoader::Factory>& registry() {
  static std::map<std::string, LayoutLoader::Factory> classes = {
      {"View", [] { return View::make(); }},
      {"Control", [] { return Control::make(); }},
      {"Label", [] { return Label::make(); }},
      {"Button", [] { return Button::make(); }},
      {"ImageView", [] { return ImageView::make(); }},
  };
  return classes;
}

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

// Names are matched exactly, case included. An empty name finds nothing, which makeConstraint
// relies on when the key is missing or is not a string.
std::optional<LayoutAttribute> attributeNamed(const std::string& name) {
  static const std::map<std::string, LayoutAttribute> names = {
      {"left", LayoutAttribute::Left},         {"right", LayoutAttribute::Right},
      {"top", LayoutAttribute::Top},           {"bottom", LayoutAttribute::Bottom},
      {"leading", LayoutAttribute::Leading},   {"trailing", LayoutAttribute::Trailing},
      {"width", LayoutAttribute::Width},       {"height", LayoutAttribute::Height},
      {"centerX", LayoutAttribute::CenterX},   {"centerY", LayoutAttribute::CenterY},
  };
  const auto it = names.find(name);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// Reads the file's description into views; the first failure stops it.
class Builder {
 public:
  Builder(const Bundle& bundle, LayoutOwner& owner) : bundle_(bundle), owner_(owner) {}

  // Makes one view and, by recursion, everything below it. A null result means error_ has been
  // set. The path tells where an error lies: "root/1/0" is the first child of the root's second
  // child.
  std::shared_ptr<View> build(const Json& description, const std::string& path) {
    if (!description.is_object()) return fail(path + ": a view must be an object");
    const std::string cls = description.value("class", std::string("View"));
    LayoutLoader::Factory factory;
    {
      std::lock_guard lock(registryMutex());
      const auto found = registry().find(cls);
      if (found != registry().end()) factory = found->second;
    }
    // The factory is still empty when the name was not found, and a class registered with an empty
    // function ends here too.
    if (!factory) return fail(path + ": unknown class \"" + cls + "\"");
    auto view = factory();  // outside the lock: a factory may register classes itself
    if (!view) return fail(path + ": class \"" + cls + "\" made no view");
    if (!apply(*view, description, path)) return nullptr;
    // apply() has already refused an id that is not a string, so an empty result here means the
    // view has no id. Ids share one table for the whole layout, not one per parent.
    if (auto id = stringAt(description, "id")) {
      if (ids_.count(*id)) return fail(path + ": id \"" + *id + "\" is used twice");
      ids_[*id] = view;
    }
    if (description.contains("subviews")) {
      const auto& subviews = description["subviews"];
      if (!subviews.is_array()) return fail(path + ": \"subviews\" must be a list");
      for (std::size_t i = 0; i < subviews.size(); ++i) {
        auto child = build(subviews[i], path + "/" + std::to_string(i));
        // The child has stored its own message with its longer path, so it is passed up unchanged.
        if (!child) return nullptr;
        view->addSubview(child);
      }
    }
    // Only a pointer to the list is queued, so the parsed document must outlive finish(). The
    // subviews were built above, so their entries stand in the queue before those of their parent.
    if (description.contains("constraints")) pendingConstraints_.push_back({view, &description["constraints"], path});
    if (auto outlet = stringAt(description, "outlet")) outlets_.push_back({*outlet, view, path});
    if (description.contains("actions")) pendingActions_.push_back({view, &description["actions"], path});
    return view;
  }

  // Constraints and connections go after the whole tree exists, so ids may point forward.
  bool finish() {
    // Each constraint is added to the view that listed it, whichever views it names, and that view
    // is also what "self" means inside the list.
    for (const auto& pending : pendingConstraints_) {
      if (!pending.list->is_array()) return failed(pending.path + ": \"constraints\" must be a list");
      for (const auto& c : *pending.list) {
        auto constraint = makeConstraint(c, pending.view, pending.path);
        if (!constraint) return false;
        pending.view->addConstraint(constraint);
      }
    }
    // The owner is first touched here, once every constraint has been accepted. Nothing is taken
    // back on a later failure: outlets already set stay set.
    for (const auto& outlet : outlets_)
      if (!owner_.setOutlet(outlet.name, outlet.view))
        return failed(outlet.path + ": the owner has no outlet \"" + outlet.name + "\"");
    for (const auto& pending : pendingActions_) {
      if (!pending.list->is_array()) return failed(pending.path + ": \"actions\" must be a list");
      // The type is checked before the entries are read, so even an empty list is an error on a
      // view that is not a control.
      if (!std::dynamic_pointer_cast<Control>(pending.view)) return failed(pending.path + ": actions need a control");
      for (const auto& a : *pending.list) {
        const auto selector = a.is_object() ? stringAt(a, "selector") : std::nullopt;
        if (!selector) return failed(pending.path + ": an action needs a \"selector\"");
        // An action without an "event" key fires on touch up inside.
        std::uint32_t events = ControlEvents::kTouchUpInside;
        if (a.contains("event")) {
          static const std::map<std::string, std::uint32_t> names = {
              {"touchUpInside", ControlEvents::kTouchUpInside},
              {"touchDown", ControlEvents::kTouchDown},
              {"valueChanged", ControlEvents::kValueChanged},
              {"primaryActionTriggered", ControlEvents::kPrimaryActionTriggered},
          };
          const auto name = stringAt(a, "event");
          // An event that is not a string takes the same way out as an unknown name.
          const auto found = name ? names.find(*name) : names.end();
          if (found == names.end()) return failed(pending.path + ": unknown action event");
          events = found->second;
        }
        if (!owner_.connectAction(*selector, pending.view, events))
          return failed(pending.path + ": the owner has no action \"" + *selector + "\"");
      }
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  struct PendingList {
    std::shared_ptr<View> view;
    // Points into the parsed JSON and does not own it.
    const Json* list;
    std::string path;
  };
  struct Outlet {
    std::string name;
    std::shared_ptr<View> view;
    std::string path;
  };

  // Together with failed() this stores the message and yields the failure value for the caller's
  // return type, so an error can be reported and returned in one statement.
  std::shared_ptr<View> fail(std::string message) {
    error_ = std::move(message);
    return nullptr;
  }
  bool failed(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool badValue(const std::string& path, const std::string& key) {
    return failed(path + ": bad value for \"" + key + "\"");
  }

  // A missing key and a value of another type both give nothing; a caller that must tell them
  // apart has to check the type itself.
  static std::optional<std::string> stringAt(const Json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

  // The list must have exactly count entries, and out must have room for them. On failure some
  // entries may already be written, so callers use out only after a true result.
  bool numbers(const Json& value, std::size_t count, double* out) {
    if (!value.is_array() || value.size() != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!value[i].is_number()) return false;
      out[i] = value[i].get<double>();
    }
    return true;
  }

  // All four components are required: a list of three numbers is refused, and alpha has no
  // default.
  bool colour(const Json& value, Color& out) {
    double c[4];
    if (!numbers(value, 4, c)) return false;
    out = Color::rgba(c[0], c[1], c[2], c[3]);
    return true;
  }

  // Applies every plain key to the view and stops at the first bad one. Keys handled before that
  // have already changed the view, which build() then drops.
  bool apply(View& view, const Json& d, const std::string& path) {
    for (auto it = d.begin(); it != d.end(); ++it) {
      const std::string& key = it.key();
      const Json& v = it.value();
      bool ok = true;
      if (key == "class" || key == "id" || key == "outlet" || key == "subviews" || key == "constraints" ||
          key == "actions") {
        // These keys are used by build() and finish(). The string ones are checked here; the three
        // lists are let through because their shape is checked where they are read.
        ok = key == "subviews" || key == "constraints" || key == "actions" || v.is_string();
      } else if (key == "frame") {
        double f[4];
        ok = numbers(v, 4, f);
        if (ok) view.setFrame(Rect(f[0], f[1], f[2], f[3]));
      } else if (key == "hidden" || key == "userInteractionEnabled" || key == "translatesAutoresizingMaskIntoConstraints" ||
                 key == "clipsToBounds" || key == "enabled") {
        ok = v.is_boolean();
        // Returning at once keeps the conversion below from running on a value that is not a
        // boolean.
        if (!ok) return badValue(path, key);
        const bool b = v.get<bool>();
        if (key == "hidden") view.setHidden(b);
        if (key == "userInteractionEnabled") view.setUserInteractionEnabled(b);
        if (key == "translatesAutoresizingMaskIntoConstraints") view.setTranslatesAutoresizingMaskIntoConstraints(b);
        if (key == "clipsToBounds") view.setClipsToBounds(b);
        if (key == "enabled") {
          // The other flags fit any view, but this one needs a control; on anything else the key
          // is reported as a bad value.
          auto* control = dynamic_cast<Control*>(&view);
          ok = control != nullptr;
          if (ok) control->setEnabled(b);
        }
      } else if (key == "alpha" || key == "tag") {
        ok = v.is_number();
        if (ok && key == "alpha") view.setAlpha(v.get<double>());
        if (ok && key == "tag") view.setTag(v.get<int>());
      } else if (key == "backgroundColor") {
        Color c;
        ok = colour(v, c);
        if (ok) view.setBackgroundColor(c);
      } else if (key == "text" || key == "textColor" || key == "fontSize" || key == "textAlignment") {
        // The cast also accepts registered classes derived from Label. On any other view these
        // keys are errors and are not ignored.
        auto* label = dynamic_cast<Label*>(&view);
        ok = label != nullptr;
        if (!ok) return badValue(path, key);
        if (key == "text") {
          ok = v.is_string();
          if (ok) label->setText(v.get<std::string>());
        } else if (key == "textColor") {
          Color c;
          ok = colour(v, c);
          if (ok) label->setTextColor(c);
        } else if (key == "fontSize") {
          ok = v.is_number();
          if (ok) label->setFont(Font::system(v.get<double>()));
        } else {
          // A value that is not a string becomes an empty one, which matches none of the three
          // names and so fails below.
          const std::string a = v.is_string() ? v.get<std::string>() : "";
          ok = a == "left" || a == "center" || a == "right";
          if (ok)
            label->setTextAlignment(a == "left" ? TextAlignment::Left
                                    : a == "center" ? TextAlignment::Center
                                                    : TextAlignment::Right);
        }
      } else if (key == "title" || key == "image" || key == "highlightedImage" || key == "selectedImage") {
        ok = v.is_string();
        if (!ok) return badValue(path, key);
        const std::string text = v.get<std::string>();
        // Buttons take all four keys. An image view takes only "image" and "highlightedImage", so
        // "title" or "selectedImage" on it is an error, as is any of the four on another view.
        if (auto* button = dynamic_cast<Button*>(&view)) {
          if (key == "title") {
            button->setTitle(text, ControlState::Normal);
          } else {
            // A missing image leaves the state without one, as the OS's lookup does.
            const auto state = key == "image" ? ControlState::Normal
                               : key == "highlightedImage" ? ControlState::Highlighted
                                                           : ControlState::Selected;
            button->setImage(Image::named(text, bundle_), state);
          }
        } else if (auto* imageView = dynamic_cast<ImageView*>(&view); imageView && key != "title") {
          if (key == "image") imageView->setImage(Image::named(text, bundle_));
          else if (key == "highlightedImage") imageView->setHighlightedImage(Image::named(text, bundle_));
          else ok = false;
        } else {
          ok = false;
        }
      } else {
        // Unknown keys are refused, so a misspelt one stops the load and does not go unnoticed. A
        // new key therefore needs its own branch above.
        return failed(path + ": unknown key \"" + key + "\"");
      }
      if (!ok) return badValue(path, key);
    }
    return true;
  }

  // A null result has two meanings, told apart by present: false means the key gave no name, true
  // means the name belongs to no view. "self" is tested before the ids and so wins over a view
  // with that id.
  std::shared_ptr<View> viewFor(const Json& c, const char* key, const std::shared_ptr<View>& self, bool& present) {
    const auto name = stringAt(c, key);
    present = name.has_value();
    if (!name) return nullptr;
    if (*name == "self") return self;
    const auto it = ids_.find(*name);
    return it == ids_.end() ? nullptr : it->second;
  }

  std::shared_ptr<LayoutConstraint> makeConstraint(const Json& c, const std::shared_ptr<View>& self,
                                                   const std::string& path) {
    // The comma operator stores the message through failed() and then returns null, since the bool
    // itself does not fit this return type.
    if (!c.is_object()) return failed(path + ": a constraint must be an object"), nullptr;
    bool hasFirst = false, hasSecond = false;
    auto first = viewFor(c, "first", self, hasFirst);
    auto second = viewFor(c, "second", self, hasSecond);
    if (!first) return failed(path + ": a constraint names no known first view"), nullptr;
    // Without this test a misspelt second name would quietly turn the constraint into one with a
    // constant only.
    if (hasSecond && !second) return failed(path + ": a constraint names an unknown second view"), nullptr;
    const auto firstAttribute = attributeNamed(stringAt(c, "firstAttribute").value_or(""));
    if (!firstAttribute) return failed(path + ": a constraint has no valid \"firstAttribute\""), nullptr;
    double multiplier = 1, constant = 0;
    if (c.contains("multiplier")) {
      if (!c["multiplier"].is_number()) return failed(path + ": bad \"multiplier\""), nullptr;
      multiplier = c["multiplier"].get<double>();
    }
    if (c.contains("constant")) {
      if (!c["constant"].is_number()) return failed(path + ": bad \"constant\""), nullptr;
      constant = c["constant"].get<double>();
    }
    // With no second view the multiplier is checked for its type but not used. The solver in View
    // accepts such a constraint only for width or height.
    if (!second) return LayoutConstraint::make(first, *firstAttribute, constant);
    const auto secondAttribute = attributeNamed(stringAt(c, "secondAttribute").value_or(""));
    if (!secondAttribute) return failed(path + ": a constraint has no valid \"secondAttribute\""), nullptr;
    // With a second width of 200, a multiplier of 0.5 and a constant of -8, the first view is
    // given a width of 92.
    return LayoutConstraint::make(first, *firstAttribute, second, *secondAttribute, multiplier, constant);
  }

  const Bundle& bundle_;
  LayoutOwner& owner_;
  std::string error_;
  std::map<std::string, std::shared_ptr<View>> ids_;
  std::vector<PendingList> pendingConstraints_;
  std::vector<PendingList> pendingActions_;
  std::vector<Outlet> outlets_;
};

}  // namespace

// A name that is already registered is replaced, the built-in ones included; views made earlier
// are not affected.
void LayoutLoader::registerClass(const std::string& name, Factory factory) {
  std::lock_guard lock(registryMutex());
  registry()[name] = std::move(factory);
}

bool LayoutLoader::isClassRegistered(const std::string& name) {
  std::lock_guard lock(registryMutex());
  return registry().count(name) != 0;
}

LayoutResult LayoutLoader::load(const Bundle& bundle, const std::string& name, LayoutOwner& owner) {
  const auto path = bundle.pathForResource(name, "layout.json");
  if (!path) return {nullptr, "no layout \"" + name + "\" in the bundle"};
  std::ifstream in(*path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that could not be opened is neither good nor at its end, so it is reported here. An
  // empty file passes and is refused later as not being a layout.
  if (!in.good() && !in.eof()) return {nullptr, "cannot read " + *path};
  return loadFromJSON(text.str(), bundle, owner);
}

LayoutResult LayoutLoader::loadFromJSON(const std::string& text, const Bundle& bundle, LayoutOwner& owner) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const auto parsed = JSONSerialization::parse(std::string_view(text));
  if (!parsed.value || !parsed.value->is_object() || !parsed.value->contains("root"))
    return {nullptr, "not a layout (a JSON object with a \"root\" view)"};
  // The builder holds pointers into parsed, which is declared first and so outlives it. The id
  // table goes away with the builder; after the load, views are reached through the root or the
  // owner's outlets.
  Builder builder(bundle, owner);
  auto root = builder.build((*parsed.value)["root"], "root");
  if (!root || !builder.finish()) return {nullptr, builder.error()};
  return {root, {}};
}

}  // namespace platform
