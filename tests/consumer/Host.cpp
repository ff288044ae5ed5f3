// A tiny host application, built against the kit as an app would be: found through its CMake
// package, through pkg-config, or embedded with add_subdirectory. It points the kit at the ad
// server named by VELANTRIX_BASE_URL (trusting VELANTRIX_CA_BUNDLE), configures it once and
// pumps the main run loop until the completion has come. Exit status 0 on success.
//
//   host [expected-resources-folder]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Settings.h"
#include "velantrix/Velantrix.h"
#include "velantrix/Version.h"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "host: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::SettingsValues settings = platform::Settings::get();
  if (const char* baseURL = std::getenv("VELANTRIX_BASE_URL")) settings.adServerBaseURL = baseURL;
  if (const char* caBundle = std::getenv("VELANTRIX_CA_BUNDLE")) settings.caBundlePath = caBundle;
  settings.bundleIdentifier = "com.example.consumer";
  platform::Settings::set(settings);

  // The header compiled against and the library linked are one version.
  if (std::string(velantrix::versionString()) != velantrix::kVersion)
    return fail(std::string("library ") + velantrix::versionString() + ", header " + velantrix::kVersion);

  // The kit finds its own resources where this build of it put them.
  const std::string resources = platform::Bundle::kitResourcesPath();
  const auto kit = platform::Bundle::withIdentifier(platform::Bundle::kKitIdentifier);
  if (!kit || kit->shortVersion() != std::optional<std::string>(velantrix::kVersion))
    return fail("no kit resources (version " + std::string(velantrix::kVersion) + ") in " + resources);
  std::error_code ec;
  if (argc > 1 && !std::filesystem::equivalent(resources, argv[1], ec))
    return fail("kit resources in " + resources + ", expected " + argv[1]);

  // One configure: the session start with the ad server. Its completion comes on the main
  // queue, which this thread pumps.
  // The first outcome wins; empty text is success. Shared, as late work may outlive main().
  auto outcome = std::make_shared<std::optional<std::string>>();
  auto finish = [outcome](std::string result) {
    if (!*outcome) *outcome = std::move(result);
    platform::MainLoop::stop();
  };
  velantrix::Velantrix::configure(
      "consumer-app", std::nullopt, platform::DispatchQueue::main(),
      [finish](bool success, velantrix::Velantrix::ErrorPtr error) {
        if (!platform::DispatchQueue::main()->isCurrent()) return finish("configure completed off the main queue");
        if (!success) return finish("configure failed: " + (error ? error->localizedDescription() : "no error"));
        finish(velantrix::Velantrix::isConfigured() ? "" : "configure succeeded, but the kit is not configured");
      });
  platform::DispatchQueue::main()->asyncAfter(std::chrono::seconds(30), [finish] { finish("no answer in 30 s"); });
  platform::MainLoop::run();

  if (!*outcome || !(*outcome)->empty()) return fail(outcome->value_or("main loop ended early"));
  std::printf("host: configured with %s (kit %s, resources %s)\n", settings.adServerBaseURL.c_str(),
              velantrix::versionString(), resources.c_str());
  return 0;
}
