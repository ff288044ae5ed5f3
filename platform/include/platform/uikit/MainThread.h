#pragma once
// UI objects live on the main thread (the thread that runs the main loop). Their setters check
// it in debug builds; release builds trust the caller.
#include <cassert>

#include "platform/dispatch/DispatchQueue.h"

#define PLATFORM_ASSERT_MAIN_THREAD() \
  assert(::platform::MainLoop::isMainThread() && "UI objects are used on the main thread only")
