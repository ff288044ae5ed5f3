// A second host app on the same machine, started by the facade's cache-per-app test while the
// test process (the first app) holds precached files. It inherits the test's folders
// ($XDG_CACHE_HOME, $XDG_CONFIG_HOME) and differs only in its bundle identifier.
//
//   host_app <base URL> <CA file> <bundle identifier> <device root> <native placement>
//
// It configures the kit, precaches the placement's native ads with their files and prints the
// path of every downloaded asset, one per line after "file: " (the kit logs to the same
// output). Exit status 0 when both succeeded.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Settings.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdAsset.h"

namespace {

using velantrix::Velantrix;

int fail(const std::string& why) {
  std::fprintf(stderr, "host_app: %s\n", why.c_str());
  return 1;
}

std::string describe(const Velantrix::ErrorPtr& error) { return error ? error->localizedDescription() : "no error"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <base URL> <CA file> <bundle identifier> <device root> <placement>\n", argv[0]);
    return 2;
  }
  platform::SettingsValues settings = platform::Settings::get();
  settings.adServerBaseURL = argv[1];
  settings.caBundlePath = argv[2];
  settings.bundleIdentifier = argv[3];
  settings.deviceRoot = argv[4];
  platform::Settings::set(settings);
  const std::string placement = argv[5];

  // The first outcome wins; empty text is success. Shared, as late work may outlive main().
  auto outcome = std::make_shared<std::optional<std::string>>();
  auto paths = std::make_shared<std::vector<std::string>>();
  auto finish = [outcome](std::string result) {
    if (!*outcome) *outcome = std::move(result);
    platform::MainLoop::stop();
  };
  Velantrix::configure("second-app", std::nullopt, platform::DispatchQueue::main(),
                       [finish, paths, placement](bool success, Velantrix::ErrorPtr error) {
                         if (!success) return finish("configure failed: " + describe(error));
                         Velantrix::precacheNativeAds(
                             placement, nullptr, platform::DispatchQueue::main(),
                             [finish, paths](std::vector<std::shared_ptr<velantrix::VelantrixNativeAd>> ads,
                                             Velantrix::ErrorPtr error) {
                               if (ads.empty()) return finish("native ads failed: " + describe(error));
                               for (const auto& ad : ads)
                                 for (const auto& asset : ad->assets())
                                   if (auto path = asset->filePath()) paths->push_back(*path);
                               finish("");
                             });
                       });
  platform::DispatchQueue::main()->asyncAfter(std::chrono::seconds(30), [finish] { finish("no answer in 30 s"); });
  platform::MainLoop::run();

  if (!*outcome || !(*outcome)->empty()) return fail(outcome->value_or("main loop ended early"));
  for (const auto& path : *paths) std::printf("file: %s\n", path.c_str());
  return 0;
}
