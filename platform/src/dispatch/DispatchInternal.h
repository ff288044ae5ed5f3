#pragma once
// Glue between the dispatch queues and the timer machinery in Clock.cpp. Internal.
#include <functional>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"

namespace platform::detail {

// Clock.cpp: runs work on queue once the platform clock has moved delay seconds on.
void armAfter(double delaySeconds, DispatchQueuePtr queue, std::function<void()> work);
// Clock.cpp: seconds on the platform clock until the next armed timer (or asyncAfter) for the
// queue is due, 0 when one is due already; none when no timer targets it.
std::optional<double> nextTimerDelay(const DispatchQueue& queue);
// Clock.cpp: under the real clock, posts the fires of the queue's timers that are due now (the
// timer thread would, a moment later); true when there was one.
bool fireDueTimers(const DispatchQueue& queue);

// DispatchQueue.cpp: true when this thread may drain the main queue right now (it is the main
// thread and no other thread is running the main loop).
bool canRunMainLoopHere();
// True when a sync onto queue from this thread would wait on itself.
bool wouldDeadlock(const DispatchQueue& queue);

}  // namespace platform::detail
