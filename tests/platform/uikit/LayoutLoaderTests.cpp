/*
 * Drives LayoutLoader with inline JSON and checks its two outcomes: a complete view tree, or a
 * null root with an error text that names the cause. During a load the loader hands named views
 * and action selectors to the LayoutOwner it was given, and a false from either callback fails the
 * whole load. One owner here answers from fixed names, and the other forwards to a
 * LayoutConnections table of typed, weak outlets. Constraint results show up in frames only after
 * a layout pass on the returned root.
 */
#include <gtest/gtest.h>

#include "platform/uikit/Control.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/LayoutLoader.h"
#include "support/UIKitTestSupport.h"

namespace platform {
namespace {

// Accepts exactly one outlet name and one selector, so any other name in a layout takes the
// refusal path. What it accepted stays in its fields for the test to read.
class Owner : public LayoutOwner {
 public:
  bool setOutlet(const std::string& name, const std::shared_ptr<View>& view) override {
    if (name != "known") return false;
    outlet = view;
    return true;
  }
  bool connectAction(const std::string& selector, const std::shared_ptr<View>&, std::uint32_t events) override {
    if (selector != "tapWithSender:") return false;
    connected = events;
    return true;
  }
  std::shared_ptr<View> outlet;
  // Stays 0 until an accepted action stores its event mask here.
  std::uint32_t connected = 0;
};

using uitest::UIKitTest;

TEST_F(UIKitTest, ALayoutBuildsItsTreeWithPropertiesConnectionsAndForwardConstraints) {
  Owner owner;
  // The first constraint ties the label to a button listed after it, so ids must be resolved once
  // all subviews exist. The label turns off the translation of its autoresizing mask, because
  // constraints would otherwise leave its frame alone.
  const auto result = LayoutLoader::loadFromJSON(R"({"root": {"frame": [0, 0, 200, 100], "subviews": [
      {"class": "Label", "text": "hi", "fontSize": 13, "textAlignment": "center", "textColor": [1, 1, 1, 1],
       "translatesAutoresizingMaskIntoConstraints": false, "id": "label"},
      {"class": "Button", "outlet": "known", "title": "go", "hidden": true, "tag": 7, "id": "button",
       "actions": [{"selector": "tapWithSender:", "event": "touchDown"}]}],
      "constraints": [{"first": "label", "firstAttribute": "leading", "second": "button", "secondAttribute": "trailing"},
                      {"first": "label", "firstAttribute": "width", "constant": 20}]}})",
                                                 Bundle::main(), owner);
  ASSERT_NE(result.root, nullptr) << result.error;
  ASSERT_EQ(result.root->subviews().size(), 2u);
  auto label = std::dynamic_pointer_cast<Label>(result.root->subviews()[0]);
  auto button = std::dynamic_pointer_cast<Button>(result.root->subviews()[1]);
  ASSERT_TRUE(label && button);
  EXPECT_EQ(label->text(), "hi");
  EXPECT_EQ(label->font(), Font::system(13));
  EXPECT_EQ(label->textAlignment(), TextAlignment::Center);
  EXPECT_EQ(button->title(ControlState::Normal), "go");
  EXPECT_TRUE(button->isHidden());
  EXPECT_EQ(button->tag(), 7);
  EXPECT_EQ(owner.outlet, button);
  EXPECT_EQ(owner.connected, ControlEvents::kTouchDown);
  // Constraints are solved in the layout pass, so the frames are read only after it. The button
  // has no frame in the JSON and its trailing edge is at 0, which puts the label's leading edge at
  // 0; its width is the constant 20.
  result.root->layoutIfNeeded();
  EXPECT_EQ(label->frame().origin.x, 0);
  EXPECT_EQ(label->frame().size.width, 20);
}

TEST_F(UIKitTest, ABrokenLayoutFailsWithAReasonInsteadOfAPartialTree) {
  // Each row pairs a faulty layout with a fragment of the expected error. The match is on a
  // substring, so the wording around the fragment may change without touching the table.
  const struct {
    const char* name;
    const char* json;
    const char* reason;
  } cases[] = {
      {"not JSON", "{", "not a layout"},
      {"no root", R"({"view": {}})", "not a layout"},
      {"unknown class", R"({"root": {"class": "Nope"}})", "unknown class"},
      {"unknown key", R"({"root": {"colour": [0, 0, 0, 1]}})", "unknown key"},
      {"bad frame", R"({"root": {"frame": [0, 0, 1]}})", "bad value for \"frame\""},
      {"text on a plain view", R"({"root": {"text": "x"}})", "bad value for \"text\""},
      {"unknown outlet", R"({"root": {"outlet": "other"}})", "no outlet \"other\""},
      {"unknown action", R"({"root": {"class": "Button", "actions": [{"selector": "other:"}]}})", "no action"},
      {"action on a view", R"({"root": {"actions": [{"selector": "tapWithSender:"}]}})", "actions need a control"},
      {"unknown event", R"({"root": {"class": "Button", "actions": [{"selector": "tapWithSender:", "event": "x"}]}})",
       "unknown action event"},
      {"unknown id", R"({"root": {"constraints": [{"first": "ghost", "firstAttribute": "width", "constant": 1}]}})",
       "no known first view"},
      {"bad attribute", R"({"root": {"constraints": [{"first": "self", "firstAttribute": "size", "constant": 1}]}})",
       "firstAttribute"},
      {"twice the same id", R"({"root": {"subviews": [{"id": "a"}, {"id": "a"}]}})", "used twice"},
  };
  for (const auto& c : cases) {
    // A new owner for each row keeps one case from seeing what an earlier one connected.
    Owner owner;
    const auto result = LayoutLoader::loadFromJSON(c.json, Bundle::main(), owner);
    EXPECT_EQ(result.root, nullptr) << c.name;
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << c.name << ": " << result.error;
  }
  Owner owner;
  EXPECT_NE(LayoutLoader::load(Bundle::main(), "NoSuchLayout", owner).error.find("no layout"), std::string::npos);
}

// An owner that forwards to a connections table, as screens do.
class TableOwner : public LayoutOwner {
 public:
  // Runs after all members are constructed, so the table can be given the two weak pointers that
  // it later fills. The action captures this, so the owner must stay where it is while its
  // connections can still fire.
  explicit TableOwner(std::shared_ptr<int> target) {
    connections.outlet("label", label);
    connections.outlet("button", button);
    connections.action("tapWithSender:", target, [this](Control&) { ++taps; });
  }
  bool setOutlet(const std::string& name, const std::shared_ptr<View>& view) override {
    return connections.setOutlet(name, view);
  }
  bool connectAction(const std::string& selector, const std::shared_ptr<View>& view, std::uint32_t events) override {
    return connections.connectAction(selector, view, events);
  }
  LayoutConnections connections;
  // Weak, so an outlet doesn't keep its view alive: lock() gives a view only while something else,
  // here the tree under result.root, holds it.
  std::weak_ptr<Label> label;
  std::weak_ptr<Button> button;
  int taps = 0;
};

TEST_F(UIKitTest, AConnectionsTableFillsTypedWeakOutletsAndRefusesOtherTypes) {
  auto target = std::make_shared<int>(0);
  TableOwner owner(target);
  const auto result = LayoutLoader::loadFromJSON(
      R"({"root": {"subviews": [{"class": "Label", "outlet": "label"},
          {"class": "Button", "outlet": "button", "frame": [0, 0, 10, 10], "actions": [{"selector": "tapWithSender:"}]}]}})",
      Bundle::main(), owner);
  ASSERT_NE(result.root, nullptr) << result.error;
  EXPECT_EQ(owner.label.lock(), result.root->subviews()[0]);
  window->addSubview(result.root);
  // The JSON gives the action no event, so this tap also shows that the loader's default covers
  // the event a tap sends.
  ASSERT_TRUE(owner.button.lock()->tap());
  EXPECT_EQ(owner.taps, 1);
  // The name is registered, but for a Label. A plain View is refused by the table, and the loader
  // reports it with the same words as an unknown name.
  EXPECT_NE(LayoutLoader::loadFromJSON(R"({"root": {"class": "View", "outlet": "label"}})", Bundle::main(), owner)
                .error.find("no outlet \"label\""),
            std::string::npos);
}

}  // namespace
}  // namespace platform
