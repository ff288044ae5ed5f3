// Configures the kit once and exits: 0 when the ad server started a session, 1 when not.
#include <cstdio>
#include <optional>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Settings.h"
#include "velantrix/Velantrix.h"

int main() {
  // The ad server and the CA that verifies it: VELANTRIX_BASE_URL, VELANTRIX_CA_BUNDLE.
  platform::Settings::applyEnvironment();
  platform::SettingsValues settings = platform::Settings::get();
  settings.bundleIdentifier = "com.example.myapp";  // your app's own: names its folders
  platform::Settings::set(settings);

  int status = 1;
  velantrix::Velantrix::configure(
      "your-app-id", std::nullopt, platform::DispatchQueue::main(),
      [&status](bool success, velantrix::Velantrix::ErrorPtr error) {  // on the main queue
        if (success) {
          status = 0;
        } else {
          std::fprintf(stderr, "configure failed: %s\n", error ? error->localizedDescription().c_str() : "?");
        }
        platform::MainLoop::stop();
      });
  platform::MainLoop::run();  // runs main-queue work until stop()
  return status;
}
