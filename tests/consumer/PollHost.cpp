// A host with an event loop of its own (as Qt, GTK, SDL or a game loop have): it never calls
// MainLoop::run(). Its loop sleeps in poll() with the kit's wake-up descriptor in the set and
// calls MainLoop::pump() each turn. It configures the kit against VELANTRIX_BASE_URL (the
// session's answer arrives from the URL session's thread and must wake the loop), then waits
// for a main-queue timer, and exits 0; 1 on a failure or when nothing happened in 30 s.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "velantrix/Velantrix.h"

// README: begin
#include <poll.h>

#include <cmath>

#include "platform/dispatch/DispatchQueue.h"  // platform::MainLoop

// The host's loop: the kit's wake-up descriptor sits in the poll set beside the host's own,
// and the time pump() asks for caps the wait.
void runHostLoop(const bool& quit) {
  for (;;) {
    const auto next = platform::MainLoop::pump();  // the kit's due work; never blocks
    if (quit) return;
    int timeoutMs = -1;                             // none: nothing armed, wait for a wake-up
    if (next) timeoutMs = static_cast<int>(std::ceil(next->count() * 1000.0));
    pollfd fds[] = {{platform::MainLoop::wakeupFd(), POLLIN, 0} /*, the host's own ... */};
    poll(fds, 1, timeoutMs);
  }
}
// README: end

int main() {
  platform::Settings::applyEnvironment();
  platform::SettingsValues settings = platform::Settings::get();
  settings.bundleIdentifier = "com.example.pollhost";
  platform::Settings::set(settings);

  bool quit = false;
  std::string failure;
  std::unique_ptr<platform::Timer> settle;
  const auto guard = platform::Timer::scheduleOnce(30, [&] {
    failure = "nothing happened in 30 s";
    quit = true;
  });
  velantrix::Velantrix::configure(
      "poll-host-app", std::nullopt, platform::DispatchQueue::main(),
      [&](bool success, velantrix::Velantrix::ErrorPtr error) {
        if (!platform::DispatchQueue::main()->isCurrent()) failure = "configure completed off the main queue";
        if (!success) failure = "configure failed: " + (error ? error->localizedDescription() : std::string("?"));
        if (!failure.empty()) {
          quit = true;
          return;
        }
        // A timer on the main queue comes due while the loop sleeps in poll().
        settle = platform::Timer::scheduleOnce(0.05, [&] { quit = true; });
      });
  runHostLoop(quit);

  if (!failure.empty()) {
    std::fprintf(stderr, "poll host: %s\n", failure.c_str());
    return 1;
  }
  std::printf("poll host: configured from its own poll() loop\n");
  return 0;
}
