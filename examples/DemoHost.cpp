// The example host: what an app does with the kit, step by step, printing every delegate call
// and completion with the queue it arrived on, then the kit's test-mode log.
//
//   velantrix_demo_host [--base-url URL] [--app-id ID] [--placements a,b,c] [--timeout S]
//
// The ad server, the CA bundle and the other settings come from VELANTRIX_BASE_URL,
// VELANTRIX_CA_BUNDLE, VELANTRIX_OFFERWALL_HOST, VELANTRIX_DEVICE_ROOT and VELANTRIX_BUNDLE_ID;
// --base-url wins over the environment. Exits 0 once every placement is ready (and the popup
// template is held), 1 when that does not happen within the time-out.
//
// The steps run one after another on the main queue; each calls `next` when it is done. New
// steps (showing each kind of ad) go into the list in main().
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "DemoCampaignShow.h"
#include "DemoNativeAd.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixDelegate.h"
#include "velantrix/VelantrixError.h"
#include "DemoOfferScreens.h"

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
  std::cout << "host: " << text << std::endl;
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

class PrintingDelegate : public velantrix::VelantrixDelegate {
 public:
  void didReceiveReward(const std::string& placementID, std::int64_t amount) override {
    sayOnQueue("delegate didReceiveReward placement=" + placementID + " amount=" + std::to_string(amount));
  }
  void didPrecache(const std::string& placementID) override {
    sayOnQueue("delegate didPrecache placement=" + placementID);
  }
  void didFailPrecache(const std::string& placementID, ErrorPtr error) override {
    sayOnQueue("delegate didFailPrecache placement=" + placementID + " error=" + describe(error));
  }
  void didReceiveClick(const std::string& placementID) override {
    sayOnQueue("delegate didReceiveClick placement=" + placementID);
  }
  void didConfigure() override { sayOnQueue("delegate didConfigure"); }
  void didFailConfigure(ErrorPtr error) override { sayOnQueue("delegate didFailConfigure error=" + describe(error)); }
};

struct Options {
  std::string appID = "demo-app";
  std::vector<std::string> placements = {"interstitial", "rewarded", "playable"};
  double timeoutSeconds = 60.0;
};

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

int exitCode = 1;

void finish(int code) {
  exitCode = code;
  platform::MainLoop::stop();
}

}  // namespace

int main(int argc, char** argv) {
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
    } else if (arg == "--timeout") {
      options.timeoutSeconds = std::atof(value().c_str());
    } else {
      std::cerr << "usage: velantrix_demo_host [--base-url URL] [--app-id ID] [--placements a,b,c] [--timeout S]\n";
      return 2;
    }
  }
  say("ad server " + platform::Settings::get().adServerBaseURL);

  auto delegate = std::make_shared<PrintingDelegate>();
  Velantrix::setDelegate(delegate);
  auto hostQueue = platform::DispatchQueue::makeSerial("host.background");

  auto steps = std::make_shared<std::vector<Step>>();

  // 1. Configure. Auto-caching stays on: the kit precaches the server's interstitial and
  //    rewarded placements by itself as soon as the session has started.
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

  // 2. Ask the server whether the first placement may be shown, answered on a queue of our own.
  steps->push_back([&options, hostQueue](Next next) {
    const std::string placement = options.placements.empty() ? "interstitial" : options.placements.front();
    Velantrix::canView(placement, hostQueue, [placement, next](bool answer, ErrorPtr error) {
      sayOnQueue("completion canView placement=" + placement + " answer=" + (answer ? "true" : "false") +
                 " error=" + describe(error));
      next();
    });
  });

  // 3. The rewardable popup's template.
  steps->push_back([](Next next) {
    Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), [next](bool success, ErrorPtr error) {
      sayOnQueue("completion precacheRewardablePopupTemplate " + outcome(success, error));
      next();
    });
  });

  // 4. Precache every placement, one after another. A placement that auto-caching is busy
  //    with answers functionInProgress; the wait below covers it.
  for (std::size_t i = 0; i < options.placements.size(); ++i) {
    const std::string placement = options.placements[i];
    // The first completion comes on our background queue, to show that the queue is the caller's.
    auto queue = i == 0 ? hostQueue : platform::DispatchQueue::main();
    steps->push_back([placement, queue](Next next) {
      sayOnQueue("precacheCampaigns placement=" + placement);
      Velantrix::precacheCampaigns(placement, queue, [placement, next](bool success, ErrorPtr error) {
        sayOnQueue("completion precacheCampaigns placement=" + placement + " " + outcome(success, error));
        const velantrix::VelantrixError* own = velantrix::asVelantrixError(error);
        if (own && own->kind() == velantrix::VelantrixError::Kind::FunctionInProgress) {
          say("  (auto-caching is precaching " + placement + " already; waiting for it below)");
        }
        next();
      });
    });
  }

  // 5. Wait until every placement is ready.
  std::unique_ptr<platform::Timer> poll;
  steps->push_back([&options, &poll](Next next) {
    auto check = [&options, next, &poll] {
      for (const auto& placement : options.placements) {
        if (!Velantrix::isCampaignReady(placement)) return false;
      }
      poll.reset();
      for (const auto& placement : options.placements) sayOnQueue("ready placement=" + placement);
      next();
      return true;
    };
    if (check()) return;
    poll = platform::Timer::scheduleRepeating(0.1, [check] { check(); });
  });

  // 6. Show the video campaign and the playable as a user would see them (DemoCampaignShow.cpp).
  for (const char* placement : {"rewarded", "playable"}) {
    if (std::find(options.placements.begin(), options.placements.end(), placement) == options.placements.end()) continue;
    steps->push_back([placement](Next next) {
      demo::showCampaignAsUser(placement, [](const std::string& line) { sayOnQueue(line); },
                               [next](bool) { next(); });
    });
  }

  // 7. The offer wall, then the rewardable popup, as a user who takes the offer each time.
  steps->push_back([](Next next) { demo::showOfferWallAsUser(sayOnQueue, next); });
  steps->push_back([](Next next) { demo::showRewardablePopupAsUser(sayOnQueue, next); });

  // 8. A native ad in the host's own layout (DemoNativeAd.cpp).
  steps->push_back([](Next next) {
    demo::showNativeAd("native", [](const std::string& line) { sayOnQueue(line); }, [next](bool) { next(); });
  });

  const auto deadline = platform::Timer::scheduleOnce(options.timeoutSeconds, [&options] {
    for (const auto& placement : options.placements) {
      if (!Velantrix::isCampaignReady(placement)) sayOnQueue("not ready placement=" + placement);
    }
    say("timed out after " + std::to_string(options.timeoutSeconds) + " s");
    finish(1);
  });

  platform::DispatchQueue::main()->async([steps] {
    runSteps(steps, 0, [] {
      say("every placement is ready");
      finish(0);
    });
  });
  platform::MainLoop::run();
  poll.reset();

  say("test-mode log:");
  std::cout << Velantrix::getLog() << std::flush;
  say(exitCode == 0 ? "done" : "failed");
  std::cout.flush();
  return exitCode;
}
