#pragma once
// A scroll view, headless: a view with a scrolling switch (nothing scrolls). Main thread only.
#include <memory>

#include "platform/uikit/View.h"

namespace platform {

class ScrollView : public View {
 public:
  static std::shared_ptr<ScrollView> make(Rect frame = {}) { return std::make_shared<ScrollView>(frame); }
  explicit ScrollView(Rect frame = {}) : View(frame) {}

  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool enabled);

 private:
  bool scrollEnabled_ = true;
};

}  // namespace platform
