#pragma once
// The controller that full-screen ads are presented over. Main thread only.
#include <memory>

#include "platform/uikit/ViewController.h"

namespace velantrix {

// The key window's root controller, followed through presentedViewController to the last one;
// null without a key window or without a root controller. Children of container controllers
// are not searched.
std::shared_ptr<platform::ViewController> topMostViewController();

}  // namespace velantrix
