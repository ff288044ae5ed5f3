/*
 * Records, on the main thread, whether scrolling is enabled; nothing is moved.
 */
#include "platform/uikit/ScrollView.h"

#include "platform/uikit/MainThread.h"

namespace platform {

void ScrollView::setScrollEnabled(bool enabled) {
  PLATFORM_ASSERT_MAIN_THREAD();
  scrollEnabled_ = enabled;
}

}  // namespace platform
