#pragma once
// The application object: opening URLs, background tasks, the application state and the
// status-bar orientation, and the names of the application's notifications. Thread-safe: one
// process-wide object, callable from any thread (the kit begins a background task on one thread
// and ends it on the URL session's callback queue).
//
// enterBackground()/enterForeground() change the state and post the matching notification;
// setApplicationState() alone posts nothing. The key window is for the main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"

namespace platform {

class Window;

inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

// The OS's raw values.
enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };
enum class InterfaceOrientation {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeRight = 3,
  LandscapeLeft = 4,
};
// Bit masks of interface orientations (1 << orientation), as the OS defines them.
namespace InterfaceOrientationMask {
inline constexpr unsigned kPortrait = 1u << 1;               // 2
inline constexpr unsigned kPortraitUpsideDown = 1u << 2;     // 4
inline constexpr unsigned kLandscapeRight = 1u << 3;         // 8
inline constexpr unsigned kLandscapeLeft = 1u << 4;          // 16
inline constexpr unsigned kLandscape = kLandscapeLeft | kLandscapeRight;  // 24
inline constexpr unsigned kAll = kPortrait | kPortraitUpsideDown | kLandscape;  // 30
inline constexpr unsigned kAllButUpsideDown = kPortrait | kLandscape;  // 26
}  // namespace InterfaceOrientationMask

using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;

class Application {
 public:
  // Decides whether a URL could be opened (a browser, a store); runs synchronously on the thread
  // that calls openURL, outside any lock of the application.
  using OpenURLHandler = std::function<bool(const URL&)>;
  // Runs when the background time of its task is up, on the thread that calls
  // expireBackgroundTasks() (the host's main thread). It should end its task.
  using ExpirationHandler = std::function<void()>;

  struct BackgroundTaskRecord {
    BackgroundTaskIdentifier identifier = kInvalidBackgroundTask;
    std::string name;
    bool expired = false;      // its expiration handler has run
    unsigned endCalls = 0;     // endBackgroundTask calls for it (a sound caller makes exactly one)
  };

  // How many ended tasks the registry keeps (the oldest are dropped first).
  static constexpr std::size_t kEndedTasksKept = 256;

  static Application& shared();

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Records the URL, then asks the handler; false without a handler (nothing could open it).
  bool openURL(const URL& url);
  void setOpenURLHandler(OpenURLHandler handler);
  // Every URL asked for, in order (absolute texts).
  std::vector<std::string> openedURLs() const;

  BackgroundTaskIdentifier beginBackgroundTask(ExpirationHandler handler);
  BackgroundTaskIdentifier beginBackgroundTask(std::string name, ExpirationHandler handler);
  // Ends an active task. The invalid id, an unknown id and a second end are harmless (a second
  // end only counts in the task's record).
  void endBackgroundTask(BackgroundTaskIdentifier identifier);
  // The allowed background time is up: runs the expiration handler of every active task whose
  // handler has not run yet, in the order the tasks began. A task its handler leaves running
  // stays active (on the OS the process would be killed), so tests see the leak.
  void expireBackgroundTasks();
  std::vector<BackgroundTaskRecord> activeBackgroundTasks() const;
  std::vector<BackgroundTaskRecord> endedBackgroundTasks() const;

  // The window that full-screen presentation starts from; held strongly (as the host holds
  // its window). Null until a window is made key. Main thread only.
  std::shared_ptr<Window> keyWindow() const;
  void setKeyWindow(std::shared_ptr<Window> window);

  // The user leaves the app: state Background, then UIApplicationDidEnterBackgroundNotification
  // (sender: this object) on the calling thread.
  void enterBackground();
  // The user comes back: UIApplicationWillEnterForegroundNotification, then state Active.
  void enterForeground();

  ApplicationState applicationState() const;
  void setApplicationState(ApplicationState state);
  // Portrait until set.
  InterfaceOrientation statusBarOrientation() const;
  void setStatusBarOrientation(InterfaceOrientation orientation);

  // Forgets URLs, handler, tasks and the key window; back to Active and Portrait. Identifiers keep counting, so
  // a stale id from before never ends a newer task.
  void resetForTesting();

 private:
  struct Task {
    BackgroundTaskRecord record;
    ExpirationHandler handler;
  };

  Application() = default;

  mutable std::mutex mutex_;
  OpenURLHandler openURLHandler_;
  std::vector<std::string> openedURLs_;
  BackgroundTaskIdentifier nextTask_ = 1;
  std::vector<Task> activeTasks_;
  std::vector<BackgroundTaskRecord> endedTasks_;
  ApplicationState state_ = ApplicationState::Active;
  InterfaceOrientation statusBarOrientation_ = InterfaceOrientation::Portrait;
  std::shared_ptr<Window> keyWindow_;
};

}  // namespace platform
