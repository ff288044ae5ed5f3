// The example host: what an app does with the kit, step by step, printing every delegate call
// and completion with the queue it arrived on. It configures the kit, waits for auto-caching
// to precache the video placements, prints the files the kit cached, shows each kind of ad to a
// scripted user and ends with one summary line.
//
//   velantrix_demo_host [--base-url URL] [--app-id ID] [--placements a,b,c] [--native ID]
//                       [--popup ID] [--offer-wall ID] [--timeout S]
//
// --placements names the placements that auto-caching precaches (the server's video ones);
// the host waits for them. Without it the host takes the ones auto-caching precaches (the video
// placements the session start names), as its didPrecache and didFailPrecache calls name them,
// once kSettleSeconds pass with no new one. The host shows each of them but the first (the only
// one, when there is one). --native, --popup and --offer-wall name the native placement, the
// popup placement and the offer wall's app id (default native, popup, offerwall; an empty one
// skips that show). The ad server, the CA bundle and the other settings come from
// VELANTRIX_BASE_URL, VELANTRIX_CA_BUNDLE, VELANTRIX_OFFERWALL_HOST, VELANTRIX_DEVICE_ROOT and
// VELANTRIX_BUNDLE_ID; --base-url wins over the environment. Exits 0 when every placement got
// ready and every show completed, 1 when one failed or the time-out passed first.
//
// The steps run one after another on the main queue; each calls `next` when it is done.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DemoCampaignShow.h"
#include "DemoNativeAd.h"
#include "DemoOfferScreens.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/URL.h"
#include "platform/network/Reachability.h"
#include "platform/uikit/Application.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixDelegate.h"
#include "velantrix/VelantrixError.h"

namespace {

using velantrix::Velantrix;
using ErrorPtr = std::shared_ptr<const platform::Error>;

std::mutex outputMutex;

std::string queueName() {
  if (platform::DispatchQueue::main()->isCurrent()) return "main";
  auto current = platform::DispatchQueue::current();
  return current ? current->label() : "unknown";
}

void say(const std::string& text) {
  std::lock_guard lock(outputMutex);
  // One write for the whole line: the kit writes its log lines to the same stdout from its own
  // threads, and would otherwise land between the text and its newline.
  std::cout << ("host: " + text + "\n") << std::flush;
}

// "[queue] text", from wherever it is called.
void sayOnQueue(const std::string& text) { say("[" + queueName() + "] " + text); }

std::string describe(const ErrorPtr& error) {
  if (!error) return "none";
  return error->localizedDescription();
}

std::string outcome(bool success, const ErrorPtr& error) {
  return std::string("success=") + (success ? "true" : "false") + " error=" + describe(error);
}

// What the run achieved, for the exit status and the summary line. Main queue only.
struct Tally {
  int showsAttempted = 0;
  int showsCompleted = 0;
  std::int64_t reward = 0;
  int clicks = 0;
  std::vector<std::string> failedPrecache;  // placements whose precache failed
  std::vector<std::string> heard;           // placements the precache calls named, in order
};
Tally tally;

// Runs on the main queue after each precache outcome the delegate hears of.
std::function<void()> onPrecacheOutcome;

void heardOf(const std::string& placementID) {
  if (std::find(tally.heard.begin(), tally.heard.end(), placementID) == tally.heard.end())
    tally.heard.push_back(placementID);
}

class PrintingDelegate : public velantrix::VelantrixDelegate {
 public:
  void didReceiveReward(const std::string& placementID, std::int64_t amount) override {
    sayOnQueue("delegate didReceiveReward placement=" + placementID + " amount=" + std::to_string(amount));
    tally.reward += amount;
  }
  void didPrecache(const std::string& placementID) override {
    // While a placement is on show, auto-caching fetches its next campaign.
    sayOnQueue("delegate didPrecache placement=" + placementID +
               (Velantrix::isShowingAds() ? " (auto-caching refills the placement on show)" : ""));
    heardOf(placementID);
    if (auto react = onPrecacheOutcome) react();  // a copy: it may clear itself
  }
  void didFailPrecache(const std::string& placementID, ErrorPtr error) override {
    sayOnQueue("delegate didFailPrecache placement=" + placementID + " error=" + describe(error));
    tally.failedPrecache.push_back(placementID);
    heardOf(placementID);
    if (auto react = onPrecacheOutcome) react();  // a copy: it may clear itself
  }
  void didReceiveClick(const std::string& placementID) override {
    sayOnQueue("delegate didReceiveClick placement=" + placementID);
    ++tally.clicks;
  }
  void didConfigure() override { sayOnQueue("delegate didConfigure"); }
  void didFailConfigure(ErrorPtr error) override { sayOnQueue("delegate didFailConfigure error=" + describe(error)); }
};

struct Options {
  std::string appID = "demo-app";
  // The placements that auto-caching precaches (the server's video placements); when none are
  // given, the ones its precache calls name.
  std::vector<std::string> placements;
  bool placementsGiven = false;
  std::string nativePlacement = "native";
  std::string popupPlacement = "popup";
  std::string offerWallApp = "offerwall";
  double timeoutSeconds = 60.0;
};

// Auto-caching precaches the session start's placements one after another; with no list of its
// own the host takes the list as complete once this long has passed with no new precache outcome.
constexpr double kSettleSeconds = 5.0;

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

using Next = std::function<void()>;
using Step = std::function<void(Next next)>;

// Runs the steps in order on the main queue.
void runSteps(std::shared_ptr<std::vector<Step>> steps, std::size_t index, Next done) {
  if (index >= steps->size()) {
    done();
    return;
  }
  (*steps)[index]([steps, index, done] {
    platform::DispatchQueue::main()->async([steps, index, done] { runSteps(steps, index + 1, done); });
  });
}

// The kit's own cache folder: the app's Caches folder + "/com.velantrix". Empty when the bundle
// identifier names no folder.
std::string kitCacheFolder() {
  const std::string appCaches = platform::FileManager::defaultManager().applicationCachesDirectory();
  return appCaches.empty() ? appCaches : appCaches + "/com.velantrix";
}

// Prints each file in the kit's cache once, with its size: the creatives the precaching wrote.
// Called at quiet moments (no precache running), so no file is half written.
class CacheListing {
 public:
  void printNew() {
    namespace fs = std::filesystem;
    const std::string folder = kitCacheFolder();
    if (folder.empty()) return;
    const fs::path root = folder;
    std::error_code ec;
    std::vector<std::pair<std::string, std::uintmax_t>> found;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      const std::string path = it->path().lexically_relative(root).string();
      if (shown_.insert(path).second) found.emplace_back(path, it->file_size(ec));
    }
    std::sort(found.begin(), found.end());
    if (found.empty()) return;
    if (!headerShown_) {
      say("cache folder " + root.string());
      headerShown_ = true;
    }
    for (const auto& [path, size] : found) say("  cached " + path + " (" + std::to_string(size) + " bytes)");
  }

 private:
  std::set<std::string> shown_;
  bool headerShown_ = false;
};

int exitCode = 1;

void finish(int code) {
  exitCode = code;
  platform::MainLoop::stop();
}

}  // namespace

int main(int argc, char** argv) {
  {
    // A host names its own folders (settings, cache) by its bundle identifier; VELANTRIX_BUNDLE_ID
    // still wins.
    auto settings = platform::Settings::get();
    settings.bundleIdentifier = "com.velantrix.demo-host";
    platform::Settings::set(settings);
  }
  platform::Settings::applyEnvironment();
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value for " << arg << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--base-url") {
      auto settings = platform::Settings::get();
      settings.adServerBaseURL = value();
      platform::Settings::set(settings);
    } else if (arg == "--app-id") {
      options.appID = value();
    } else if (arg == "--placements") {
      options.placements = split(value());
      options.placementsGiven = true;
    } else if (arg == "--native") {
      options.nativePlacement = value();
    } else if (arg == "--popup") {
      options.popupPlacement = value();
    } else if (arg == "--offer-wall") {
      options.offerWallApp = value();
    } else if (arg == "--timeout") {
      options.timeoutSeconds = std::atof(value().c_str());
    } else {
      std::cerr << "usage: velantrix_demo_host [--base-url URL] [--app-id ID] [--placements a,b,c] [--native ID]\n"
                   "                           [--popup ID] [--offer-wall ID] [--timeout S]\n";
      return 2;
    }
  }
  const auto settings = platform::Settings::get();
  say("ad server " + settings.adServerBaseURL + ", bundle identifier " + settings.bundleIdentifier);
  // Said before anything is written: these are the user's own folders unless HOME or the XDG
  // variables point elsewhere (run-demo gives the host a temporary home).
  const std::string cacheFolder = kitCacheFolder();
  say("the kit's files: cache " + (cacheFolder.empty() ? std::string("none (the bundle identifier names no folder)") : cacheFolder) +
      ", settings " + platform::FileManager::defaultManager().configDirectory() + "/" + settings.bundleIdentifier);
  if (auto monitor = platform::Reachability::reachabilityForInternetConnection()) {
    say("network reachability " + monitor->currentReachabilityString() +
        " (an ad server on loopback counts as reachable without a default route)");
  }

  auto delegate = std::make_shared<PrintingDelegate>();
  Velantrix::setDelegate(delegate);
  auto hostQueue = platform::DispatchQueue::makeSerial("host.background");
  // The kit hands web pages (store links, tracking URLs) to the application; the host prints them.
  platform::Application::shared().setOpenURLHandler([](const platform::URL& url) {
    sayOnQueue("application opens " + url.absoluteString());
    return true;
  });
  CacheListing cache;

  auto steps = std::make_shared<std::vector<Step>>();

  // 1. Configure. Auto-caching stays on: once the session has started, the kit precaches the
  //    server's video placements one after another by itself.
  steps->push_back([&options](Next next) {
    sayOnQueue("configure app=" + options.appID);
    Velantrix::configure(options.appID, velantrix::VelantrixParameters{{Velantrix::genderKey, std::string("f")},
                                                                      {Velantrix::ageKey, std::int64_t{29}}},
                         platform::DispatchQueue::main(), [next](bool success, ErrorPtr error) {
                           sayOnQueue("completion configure " + outcome(success, error));
                           if (!success) return finish(1);
                           next();
                         });
  });

  // 2. Without --placements: the placements auto-caching precaches, as its calls name them.
  auto settle = std::make_shared<std::unique_ptr<platform::Timer>>();
  steps->push_back([&options, settle](Next next) {
    if (options.placementsGiven) return next();
    say("auto-caching is on: no --placements given, so the host takes the placements the kit precaches (the video "
        "placements the session start names) as its didPrecache and didFailPrecache calls name them, until " +
        std::to_string(static_cast<int>(kSettleSeconds)) + " s pass with no new one");
    // Restarted by each outcome; the list is the names heard when it fires.
    onPrecacheOutcome = [&options, settle, next] {
      *settle = platform::Timer::scheduleOnce(kSettleSeconds, [&options, next] {
        onPrecacheOutcome = nullptr;
        options.placements = tally.heard;
        options.placementsGiven = true;
        next();
      });
    };
    if (!tally.heard.empty()) onPrecacheOutcome();
  });

  // 3. Wait for auto-caching: each placement's didPrecache, not a precache of our own that
  //    would collide with it (functionInProgress).
  steps->push_back([&options](Next next) {
    std::string list;
    for (const auto& placement : options.placements) list += (list.empty() ? "" : ", ") + placement;
    say("auto-caching is on: waiting for the kit to precache " + list);
    auto check = [&options, next] {
      for (const auto& placement : options.placements) {
        if (std::find(tally.failedPrecache.begin(), tally.failedPrecache.end(), placement) != tally.failedPrecache.end()) {
          onPrecacheOutcome = nullptr;
          say("auto-caching failed for " + placement);
          return finish(1);
        }
      }
      for (const auto& placement : options.placements) {
        if (!Velantrix::isCampaignReady(placement)) return;
      }
      onPrecacheOutcome = nullptr;
      for (const auto& placement : options.placements) sayOnQueue("ready placement=" + placement);
      next();
    };
    onPrecacheOutcome = check;
    check();
  });

  // 4. Ask the server whether the first placement may be shown, answered on a queue of our own.
  steps->push_back([&options, hostQueue](Next next) {
    if (options.placements.empty()) return next();
    const std::string placement = options.placements.front();
    Velantrix::canView(placement, hostQueue, [placement, next](bool answer, ErrorPtr error) {
      sayOnQueue("completion canView placement=" + placement + " answer=" + (answer ? "true" : "false") +
                 " error=" + describe(error));
      next();
    });
  });

  // 5. The rewardable popup's template.
  steps->push_back([](Next next) {
    Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), [next](bool success, ErrorPtr error) {
      sayOnQueue("completion precacheRewardablePopupTemplate " + outcome(success, error));
      next();
    });
  });

  // 6. A precache of a ready placement succeeds at once, with no request.
  steps->push_back([&options](Next next) {
    if (options.placements.empty()) return next();
    const std::string placement = options.placements.front();
    sayOnQueue("precacheCampaigns placement=" + placement + " (ready already)");
    Velantrix::precacheCampaigns(placement, platform::DispatchQueue::main(), [placement, next](bool success, ErrorPtr error) {
      sayOnQueue("completion precacheCampaigns placement=" + placement + " " + outcome(success, error));
      next();
    });
  });

  // 7. What the precaching put on disk.
  steps->push_back([&cache](Next next) {
    cache.printNew();
    next();
  });

  auto counted = [](std::function<void(std::function<void(bool)>)> show) {
    return [show](Next next) {
      ++tally.showsAttempted;
      show([next](bool success) {
        if (success) ++tally.showsCompleted;
        next();
      });
    };
  };

  // 8. Show the campaigns as a user would see them (DemoCampaignShow.cpp): each placement but
  //    the first, which canView and the precache above used (the only one, when there is one).
  steps->push_back([&options, counted](Next next) {
    auto shows = std::make_shared<std::vector<Step>>();
    const std::size_t first = options.placements.size() > 1 ? 1 : 0;
    for (std::size_t i = first; i < options.placements.size(); ++i) {
      shows->push_back(counted([placement = options.placements[i]](std::function<void(bool)> done) {
        demo::showCampaignAsUser(placement, sayOnQueue, done);
      }));
    }
    runSteps(shows, 0, next);
  });

  // 9. The offer wall, then the rewardable popup, as a user who takes the offer each time.
  if (!options.offerWallApp.empty()) {
    steps->push_back(counted([&options](std::function<void(bool)> done) {
      demo::showOfferWallAsUser(options.offerWallApp, sayOnQueue, done);
    }));
  }
  if (!options.popupPlacement.empty()) {
    steps->push_back(counted([&options, &cache](std::function<void(bool)> done) {
      demo::showRewardablePopupAsUser(options.popupPlacement, sayOnQueue, [&cache, done](bool success) {
        cache.printNew();  // the popup's filled page
        done(success);
      });
    }));
  }

  // 10. A native ad in the host's own layout (DemoNativeAd.cpp), then its files on disk.
  if (!options.nativePlacement.empty()) {
    steps->push_back(counted([&options, &cache](std::function<void(bool)> done) {
      demo::showNativeAd(options.nativePlacement, sayOnQueue, [&cache, done](bool success) {
        cache.printNew();
        done(success);
      });
    }));
  }

  const auto deadline = platform::Timer::scheduleOnce(options.timeoutSeconds, [&options] {
    if (!options.placementsGiven && tally.heard.empty()) {
      say("auto-caching named no placement: the session start names no video placement, or none could be "
          "fetched yet (--placements names them)");
    }
    for (const auto& placement : options.placements) {
      if (!Velantrix::isCampaignReady(placement)) sayOnQueue("not ready placement=" + placement);
    }
    say("timed out after " + std::to_string(options.timeoutSeconds) + " s");
    finish(1);
  });

  platform::DispatchQueue::main()->async([steps] {
    runSteps(steps, 0, [] { finish(tally.showsCompleted == tally.showsAttempted ? 0 : 1); });
  });
  platform::MainLoop::run();
  onPrecacheOutcome = nullptr;

  // The kit printed each test-mode line as it logged it; getLog() holds the same lines.
  if (Velantrix::isTestMode()) {
    const std::string log = Velantrix::getLog();
    say("test-mode log: " + std::to_string(std::count(log.begin(), log.end(), '\n')) +
        " lines, printed above as the kit logged them (Velantrix::getLog() holds them too)");
  } else {
    say("test-mode log: none (the ad server left test mode off)");
  }
  int ready = 0;
  for (const auto& placement : options.placements) ready += Velantrix::isCampaignReady(placement) ? 1 : 0;
  say("summary: placements ready " + std::to_string(ready) + "/" + std::to_string(options.placements.size()) +
      ", shows completed " + std::to_string(tally.showsCompleted) + "/" + std::to_string(tally.showsAttempted) +
      ", reward " + std::to_string(tally.reward) + ", clicks " + std::to_string(tally.clicks) + ", " +
      (exitCode == 0 ? "done" : "failed"));
  std::cout.flush();
  return exitCode;
}
