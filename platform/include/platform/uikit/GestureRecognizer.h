#pragma once
// Gesture recognisers, headless: tests fire them with simulateTap(). Main thread only.
// The target is held weakly and kept alive for the length of the call; the view weakly.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class View;

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer& recognizer)>;

  GestureRecognizer() = default;
  virtual ~GestureRecognizer() = default;
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  // The same target and selector are added once.
  void addTarget(std::weak_ptr<void> target, std::string selector, Action action);
  void removeTarget(const void* target, const std::string& selector);
  std::size_t targetCount() const { return targets_.size(); }

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  std::shared_ptr<View> view() const { return view_.lock(); }
  bool cancelsTouchesInView() const { return cancelsTouches_; }
  void setCancelsTouchesInView(bool cancels);

 protected:
  // Runs every live target's action when the recogniser is enabled and its view is visible,
  // interactive (with its ancestors) and in a window. False when nothing could run.
  bool fire();

 private:
  friend class View;
  struct Target {
    std::weak_ptr<void> target;
    const void* identity;
    std::string selector;
    Action action;
  };
  std::vector<Target> targets_;
  std::weak_ptr<View> view_;
  bool enabled_ = true;
  bool cancelsTouches_ = true;
};

class TapGestureRecognizer : public GestureRecognizer {
 public:
  static std::shared_ptr<TapGestureRecognizer> make() { return std::make_shared<TapGestureRecognizer>(); }
  static std::shared_ptr<TapGestureRecognizer> make(std::weak_ptr<void> target, std::string selector, Action action);

  int numberOfTapsRequired() const { return tapsRequired_; }
  void setNumberOfTapsRequired(int taps);
  // The user taps the view `taps` times in a row: recognised once the count reaches
  // numberOfTapsRequired (a count below it recognises nothing). True when recognised.
  bool simulateTap(int taps = 1);

 private:
  int tapsRequired_ = 1;
};

}  // namespace platform
