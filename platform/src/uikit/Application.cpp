/*
 * Holds the process-wide application state: opened URLs, background tasks, orientation and key
 * window, all guarded by one mutex. Handlers supplied by callers are invoked outside that mutex,
 * so they may call back into this object. A background task moves from the active list to a
 * bounded list of ended ones when it is ended, while expiry only marks it and calls its handler.
 */
#include "platform/uikit/Application.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/MainThread.h"
#include "platform/uikit/Window.h"

namespace platform {

Application& Application::shared() {
  // Never destroyed: completions that end background tasks may still run on other threads
  // while the process runs its exit handlers.
  static auto* application = new Application;
  return *application;
}

bool Application::openURL(const URL& url) {
  OpenURLHandler handler;
  {
    std::lock_guard lock(mutex_);
    openedURLs_.push_back(url.absoluteString());
    // Copied so that the call below needs no lock: the handler may itself open a URL or install
    // another handler.
    handler = openURLHandler_;
  }
  // Without a handler the URL has still been recorded, but the result is false.
  return handler ? handler(url) : false;
}

void Application::setOpenURLHandler(OpenURLHandler handler) {
  std::lock_guard lock(mutex_);
  openURLHandler_ = std::move(handler);
}

std::vector<std::string> Application::openedURLs() const {
  std::lock_guard lock(mutex_);
  return openedURLs_;
}

BackgroundTaskIdentifier Application::beginBackgroundTask(ExpirationHandler handler) {
  return beginBackgroundTask(std::string(), std::move(handler));
}

BackgroundTaskIdentifier Application::beginBackgroundTask(std::string name, ExpirationHandler handler) {
  std::lock_guard lock(mutex_);
  Task task;
  // Numbered under the lock, so concurrent callers get different identifiers.
  task.record.identifier = nextTask_++;
  task.record.name = std::move(name);
  task.handler = std::move(handler);
  activeTasks_.push_back(std::move(task));
  return activeTasks_.back().record.identifier;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
  if (identifier == kInvalidBackgroundTask) return;
  ExpirationHandler released;  // destroyed after the lock is let go: it may own anything
  std::lock_guard lock(mutex_);
  auto active = std::find_if(activeTasks_.begin(), activeTasks_.end(),
                             [&](const Task& t) { return t.record.identifier == identifier; });
  if (active != activeTasks_.end()) {
    active->record.endCalls = 1;
    released = std::move(active->handler);
    endedTasks_.push_back(std::move(active->record));
    activeTasks_.erase(active);
    // Each call adds at most one record, so dropping the oldest one is enough to keep the bound.
    // Later end calls for a dropped record are no longer counted.
    if (endedTasks_.size() > kEndedTasksKept) endedTasks_.erase(endedTasks_.begin());
    return;
  }
  auto ended = std::find_if(endedTasks_.begin(), endedTasks_.end(),
                            [&](const BackgroundTaskRecord& r) { return r.identifier == identifier; });
  // Ending a task again is tolerated and counted, so a second call raises endCalls from 1 to 2.
  // Unknown identifiers are ignored.
  if (ended != endedTasks_.end()) ++ended->endCalls;
}

void Application::expireBackgroundTasks() {
  std::vector<ExpirationHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (auto& task : activeTasks_) {
      // A task expires once; a second sweep skips it even if it is still active.
      if (task.record.expired) continue;
      task.record.expired = true;
      // Copied rather than moved, so the task keeps its own handler until endBackgroundTask takes
      // it out.
      if (task.handler) handlers.push_back(task.handler);
    }
  }
  // Run from the local list because a handler may call endBackgroundTask, which locks the mutex
  // and erases from activeTasks_.
  for (auto& handler : handlers) handler();
}

std::vector<Application::BackgroundTaskRecord> Application::activeBackgroundTasks() const {
  std::lock_guard lock(mutex_);
  std::vector<BackgroundTaskRecord> records;
  records.reserve(activeTasks_.size());
  for (const auto& task : activeTasks_) records.push_back(task.record);
  return records;
}

std::vector<Application::BackgroundTaskRecord> Application::endedBackgroundTasks() const {
  std::lock_guard lock(mutex_);
  return endedTasks_;
}

ApplicationState Application::applicationState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Application::setApplicationState(ApplicationState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

InterfaceOrientation Application::statusBarOrientation() const {
  std::lock_guard lock(mutex_);
  return statusBarOrientation_;
}

void Application::setStatusBarOrientation(InterfaceOrientation orientation) {
  std::lock_guard lock(mutex_);
  statusBarOrientation_ = orientation;
}

// nextTask_ keeps counting, so a late end call for a task from before the reset does not hit a
// newer one.
void Application::resetForTesting() {
  OpenURLHandler oldHandler;
  std::vector<Task> oldTasks;
  std::shared_ptr<Window> oldWindow;
  // Declared last and therefore destroyed first: the old handler, tasks and window are released
  // once the mutex is free.
  std::lock_guard lock(mutex_);
  oldWindow = std::move(keyWindow_);
  oldHandler = std::move(openURLHandler_);
  // A moved-from function has an unspecified value, so it is emptied explicitly.
  openURLHandler_ = nullptr;
  openedURLs_.clear();
  oldTasks = std::move(activeTasks_);
  activeTasks_.clear();
  endedTasks_.clear();
  state_ = ApplicationState::Active;
  statusBarOrientation_ = InterfaceOrientation::Portrait;
}

std::shared_ptr<Window> Application::keyWindow() const {
  std::lock_guard lock(mutex_);
  return keyWindow_;
}

void Application::setKeyWindow(std::shared_ptr<Window> window) {
  PLATFORM_ASSERT_MAIN_THREAD();
  std::lock_guard lock(mutex_);
  std::swap(keyWindow_, window);  // the old one is released after the lock
}

void Application::enterBackground() {
  // Set before the post, so observers that read the state find Background.
  setApplicationState(ApplicationState::Background);
  NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification, this);
}

void Application::enterForeground() {
  // Posted before the state changes, in keeping with a notification that announces what is about
  // to happen.
  NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification, this);
  setApplicationState(ApplicationState::Active);
}

}  // namespace platform
