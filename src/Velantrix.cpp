/*
 * Implements the kit's static entry points: start-up, campaign precaching, showing state, logging
 * and delegate calls. Their shared state sits in one struct behind one lock; methods copy what
 * they need under it, release it, and then call the client, the delegate or a completion. A
 * precache request passes a gate, fetches campaigns, downloads their files in a batch, adds the
 * successes to the cache and ends in endOfFetch(), which also decides on an automatic retry.
 * Start-up must succeed before precaching, server questions or beginShowing() do any work.
 */
#include "velantrix/Velantrix.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include "Extensions/ErrorExtensions.h"
#include "Extensions/UserDefaults+Velantrix.h"
#include "Middleware/CacheClient.h"
#include "Middleware/CampaignController.h"
#include "Middleware/HTTPClient.h"
#include "Middleware/InitRequestBuilder.h"
#include "Middleware/TaskManagement/AsyncBlockOperation.h"
#include "Middleware/TaskManagement/BlockOperationQueue.h"
#include "Middleware/UserDefaultsClient.h"
#include "Model/Campaign.h"
#include "Model/Client.h"
#include "VelantrixInternal.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/network/Reachability.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

namespace {

using ErrorPtr = std::shared_ptr<const platform::Error>;

constexpr double kAutoCachingRetrySeconds = 3600.0;
// Firings 1 to 5 each start another round of precaching. The sixth sets the count back to 0 and
// starts nothing, which ends the series until a later failed fetch arms the timer again.
constexpr int kAutoCachingMaxFirings = 5;
// At most this many campaigns of one fetch are downloaded at the same time; further ones wait for
// a free place.
constexpr int kCampaignBatchWidth = 5;

// The facade's mutable statics. facadeLock guards every field; it is held only for reads and
// writes of them (and for arming or cancelling the retry timer), never while other code of the
// kit or of the host runs.
struct FacadeState {
  std::mutex facadeLock;

  // Weak, so the host must keep its delegate alive; once it is gone, calls to it are silently
  // dropped.
  std::weak_ptr<VelantrixDelegate> delegate;
  bool autoCaching = true;
  bool isConfigured = false;
  bool isConfiguring = false;
  bool isShowingAds = false;
  bool isTestMode = false;
  // Set when start-up ends, even if it failed, because logError() sends nothing to the server
  // without both IDs.
  std::optional<std::string> appID;
  std::optional<std::string> userID;
  std::string log;
  // Placements with a fetch under way, without duplicates. An entry that is not removed by
  // endPrecaching() makes later requests for that placement fail with functionInProgress.
  std::vector<std::string> precachingPlacements;
  // The placement last marked as showing. precacheCampaigns() compares against it to decide
  // whether a single cached campaign is enough.
  std::optional<std::string> showingPlacement;
  // Not null exactly while a retry is pending, which is how autoCachingCheck() avoids arming a
  // second one.
  std::unique_ptr<platform::Timer> autoCachingTimer;
  int autoCachingTimerCount = 0;
  // Filled by a successful start-up with auto-caching on. While it is empty, allReady() is true
  // and no retry is armed.
  std::vector<std::string> autoCachingPlacements;

  // Tests only.
  std::function<void(const std::string&)> consoleObserver;
  // Receives the cleaned message before the test for the IDs and without the call stack.
  std::function<void(const std::string&)> errorReportObserver;
  // Empty means that makeCampaignPrecache() is used.
  internal::CampaignPrecacheFactory campaignPrecacheFactory;
};

FacadeState& facade() {
  // Never destroyed: the URL session's thread may still report at process exit.
  static FacadeState* state = new FacadeState();
  return *state;
}

// Whether this thread holds facadeLock: the entry points that take the lock themselves (the log,
// the reporter, delegate calls) check it, since the lock is not recursive.
thread_local bool holdingFacadeLock = false;

// Ties the thread's flag to the lock. The mutex is taken in the initializer, before the flag is
// set, and released after the destructor's body has cleared it, so the flag is never true on a
// thread that does not hold the lock.
class FacadeLock {
 public:
  FacadeLock() : lock_(facade().facadeLock) { holdingFacadeLock = true; }
  ~FacadeLock() { holdingFacadeLock = false; }
  FacadeLock(const FacadeLock&) = delete;
  FacadeLock& operator=(const FacadeLock&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

// Locking a std::mutex twice on one thread is undefined and usually hangs. Debug builds therefore
// stop here with the caller's name; with NDEBUG defined the check does nothing.
void checkFacadeLockNotHeld(const char* where) {
#ifndef NDEBUG
  if (holdingFacadeLock) {
    std::fprintf(stderr, "Velantrix: %s called while this thread holds the facade lock\n", where);
    std::abort();
  }
#else
  (void)where;
#endif
}

// The one Client, made once. The holder itself is replaced only by the test reset.
struct ClientHolder {
  std::once_flag once;
  std::shared_ptr<Client> client;
  // Lets existingClient() look for the client without entering call_once, where it could block. It
  // is set after the pointer is stored, so a reader that sees true also sees the client.
  std::atomic<bool> ready{false};
};

std::mutex& holderMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::shared_ptr<ClientHolder>& holderStorage() {
  static auto* holder = new std::shared_ptr<ClientHolder>(std::make_shared<ClientHolder>());
  return *holder;
}

// Returns a copy of the pointer, so a holder stays valid for its user even if the test reset
// replaces it meanwhile.
std::shared_ptr<ClientHolder> currentHolder() {
  std::lock_guard lock(holderMutex());
  return holderStorage();
}

// Set while this thread makes the Client: a report from inside the services' creation would
// otherwise wait on the creation it is part of.
thread_local bool makingClient = false;

std::string redacted(std::string text) {
  // Asks for an existing client and makes none: a log line must not create the services. Before
  // there is a client, the text is returned unchanged.
  if (auto client = internal::existingClient(); client && client->httpClient) {
    return client->httpClient->redactingSessionToken(std::move(text));
  }
  return text;
}

// Redacted, and valid UTF-8 whatever bytes the message picked up (a server's answer, say):
// the JSON writer refuses anything else, and a report must never be dropped for its bytes.
std::string sendable(std::string text) { return platform::replacingInvalidUTF8(redacted(std::move(text))); }

// A batch: one asynchronous operation per block on a queue of the given width, each ending when
// its block's work calls finish; the completion (when given) runs once, after the last one.
using BatchFinish = std::function<void()>;
using BatchBlock = std::function<void(BatchFinish finish)>;

// Every block must call finish on each of its paths, or the completion never runs. An empty batch
// returns at once without the completion, so callers that depend on it must rule out an empty list
// first.
void runBatch(int width, std::vector<BatchBlock> blocks, std::function<void()> completion) {
  if (blocks.empty()) return;
  auto queue = std::make_shared<BlockOperationQueue>();
  queue->setMaxConcurrentOperationCount(width);
  if (completion) queue->setCompletionBlock(std::move(completion));
  std::vector<std::shared_ptr<AsyncBlockOperation>> operations;
  for (auto& block : blocks) {
    operations.push_back(std::make_shared<AsyncBlockOperation>(
        queue, [block = std::move(block)](const std::shared_ptr<AsyncBlockOperation>& operation) {
          // The finish function holds the operation, which keeps it alive for as long as the
          // block's asynchronous work still has to end it.
          block([operation] { operation->finish(); });
        }));
  }
  queue->addBatch(operations);
}

platform::DispatchQueuePtr orMain(platform::DispatchQueuePtr queue) {
  return queue ? std::move(queue) : platform::DispatchQueue::main();
}

// Posts the completion even when the result is already known, so that it does not run inside the
// caller's own call. The queue must not be null; the public methods pass theirs through orMain()
// first.
void dispatchCompletion(const platform::DispatchQueuePtr& queue, const Velantrix::Completion& completion,
                        bool success, ErrorPtr error) {
  if (!completion) return;
  queue->async([completion, success, error = std::move(error)] { completion(success, error); });
}

// No error gives no message, which logError() ignores, so a successful start-up can go through the
// same call.
std::optional<std::string> messageOf(const ErrorPtr& error) {
  if (!error) return std::nullopt;
  return errorMessage(*error);
}

bool configured() {
  FacadeLock lock;
  return facade().isConfigured;
}

// The kit's own campaign precache: one CampaignController per campaign.
std::shared_ptr<internal::CampaignPrecache> makeCampaignPrecache(std::shared_ptr<Campaign> campaign,
                                                                 std::shared_ptr<Client> client,
                                                                 std::string placementID);

// ---- Campaign precaching ------------------------------------------------------------------

void autoCachingCheck(const std::string& placementID, const ErrorPtr& error);

// After every campaign fetch, on `queue`.
void endOfFetch(const std::string& placementID, const platform::DispatchQueuePtr& queue,
                const Velantrix::Completion& completion, bool success, ErrorPtr error) {
  // The placement is freed before anyone is told: a host that asks for it again from its
  // completion or delegate must not be refused with functionInProgress.
  internal::endPrecaching(placementID);
  internal::notifyPrecache(placementID, success, error);
  dispatchCompletion(queue, completion, success, error);
  auto main = platform::DispatchQueue::main();
  // The retry timer is handled on the main thread. When the fetch ends elsewhere, the check is
  // posted there instead of being run in place.
  if (main->isCurrent()) {
    autoCachingCheck(placementID, error);
  } else {
    main->async([placementID, error] { autoCachingCheck(placementID, error); });
  }
}

// One fetch's shared state, from the answer until the batch completion has run.
struct CampaignBatch {
  std::mutex mutex;
  // Keeps each controller alive while it downloads; the batch completion takes them out again.
  std::vector<std::shared_ptr<internal::CampaignPrecache>> controllers;
  std::vector<std::shared_ptr<Campaign>> saved;
  // Overwritten by each campaign that ends, so it belongs to the last one to finish and is null if
  // that one succeeded.
  ErrorPtr lastError;
};

void runCampaignBatch(const std::string& placementID, HTTPClient::Campaigns campaigns,
                      const platform::DispatchQueuePtr& queue, const Velantrix::Completion& completion) {
  auto client = internal::sharedClient();
  auto state = std::make_shared<CampaignBatch>();
  internal::CampaignPrecacheFactory factory;
  {
    FacadeLock lock;
    // Copied under the lock and called outside it, because the factory is code of the kit or of a
    // test.
    factory = facade().campaignPrecacheFactory;
  }
  if (!factory) factory = makeCampaignPrecache;

  auto batchCompletion = [state, client, placementID, queue, completion] {
    std::vector<std::shared_ptr<internal::CampaignPrecache>> controllers;
    std::vector<std::shared_ptr<Campaign>> saved;
    ErrorPtr lastError;
    {
      std::lock_guard lock(state->mutex);
      // Swapped out rather than copied: each controller is given a completion that holds this
      // state, so leaving the controllers in it could keep both alive for good.
      controllers.swap(state->controllers);
      saved = state->saved;
      lastError = state->lastError;
    }
    // The cache is filled before the completion is posted, so isCampaignReady() can already answer
    // true when the host hears of the success.
    for (const auto& campaign : saved) client->cacheClient->add(campaign, placementID);
    // The controllers go with the dispatched work: the last one is still reporting right now.
    queue->async([controllers = std::move(controllers), placementID, completion, count = saved.size(),
                  lastError]() mutable {
      controllers.clear();
      Velantrix::printLog("Precaching finished for placement id: " + placementID);
      // One saved campaign is enough for success. The error is passed along beside it, so a true
      // result may still carry the error of the campaign that finished last.
      if (completion) completion(count > 0, lastError);
    });
  };

  std::vector<BatchBlock> blocks;
  for (auto& campaign : campaigns) {
    blocks.push_back([state, client, factory, campaign, placementID, queue](BatchFinish finish) {
      auto controller = factory(campaign, client, placementID);
      {
        std::lock_guard lock(state->mutex);
        // Stored before precache() starts, since this list is what owns the controller once the
        // block has returned.
        state->controllers.push_back(controller);
      }
      if (!controller) {
        {
          std::lock_guard lock(state->mutex);
          state->lastError = VelantrixError::internalError();
        }
        // Without this call the operation would stay open and the batch completion would never
        // run.
        finish();
        return;
      }
      controller->precache(queue, [state, campaign, placementID, finish](bool success, ErrorPtr error) {
        {
          std::lock_guard lock(state->mutex);
          if (success) state->saved.push_back(campaign);
          // If the first of two campaigns fails and the second succeeds, the completion gets true
          // and no error; in the opposite order it gets true with the error.
          state->lastError = error;
        }
        // Called after the mutex is released, because finishing the last operation leads to the
        // batch completion, which takes the same mutex.
        finish();
        if (success) Velantrix::printLog("Campaign files successfully saved to disk for placement id: " + placementID);
      });
    });
  }
  runBatch(kCampaignBatchWidth, std::move(blocks), std::move(batchCompletion));
}

void tryPrecacheCampaigns(const std::string& placementID, std::int64_t numberOfCampaigns,
                          const platform::DispatchQueuePtr& queue, Velantrix::Completion completion) {
  Velantrix::printLog("Fetch campaigns from the server.");
  auto client = internal::sharedClient();
  std::vector<std::string> cachedIDs;
  // The IDs of the campaigns already cached for the placement go with the request.
  for (const auto& campaign : client->cacheClient->getCampaigns(placementID)) cachedIDs.push_back(campaign->campaignID);

  client->httpClient->getCampaigns(
      placementID, numberOfCampaigns, cachedIDs,
      [placementID, queue, completion](HTTPClient::Campaigns campaigns, ErrorPtr error) {
        if (error || campaigns.empty()) {
          // An answer with neither campaigns nor an error is a failure too: no batch would end it.
          if (!error) error = VelantrixError::internalError();
          Velantrix::logError(errorMessage(*error));
          dispatchCompletion(queue, completion, false, error);
          return;
        }
        Velantrix::printLog("Campaigns successfully fetched from server.");
        runCampaignBatch(placementID, std::move(campaigns), queue, completion);
      });
}

// An empty list counts as ready. Must be called without the facade lock, since it makes or uses
// the client.
bool allReady(const std::vector<std::string>& placements) {
  auto client = internal::sharedClient();
  for (const auto& placement : placements) {
    if (client->cacheClient->getNumberOfCampaigns(placement) == 0) return false;
  }
  return true;
}

void autoCachingTimerHandler();

// On the main thread, after every campaign fetch.
void autoCachingCheck(const std::string& placementID, const ErrorPtr& error) {
  std::vector<std::string> placements;
  {
    FacadeLock lock;
    placements = facade().autoCachingPlacements;
  }
  // Worked out between the two locked sections, because the cache must not be asked while the
  // facade lock is held.
  const bool ready = allReady(placements);

  FacadeLock lock;
  FacadeState& state = facade();
  if (ready) {
    if (state.autoCachingTimer) {
      state.autoCachingTimer->invalidate();
      state.autoCachingTimer.reset();
      state.autoCachingTimerCount = 0;
    }
    return;
  }
  const VelantrixError* own = asVelantrixError(error);
  const bool internalError = own && own->kind() == VelantrixError::Kind::InternalError;
  const bool listed = std::find(placements.begin(), placements.end(), placementID) != placements.end();
  // A retry is armed only for an internal error, the kind also used for an answer without
  // campaigns, on a listed placement with auto-caching still on. Errors such as notConfigured or
  // functionInProgress arm nothing.
  if (internalError && listed && state.autoCaching && !state.autoCachingTimer) {
    state.autoCachingTimer =
        platform::Timer::scheduleOnce(kAutoCachingRetrySeconds, [] { autoCachingTimerHandler(); });
  }
}

// Main thread: the retry timer fired.
void autoCachingTimerHandler() {
  std::vector<std::string> placements;
  // Declared outside the block so that the timer is destroyed after the lock has been released.
  std::unique_ptr<platform::Timer> fired;
  {
    FacadeLock lock;
    FacadeState& state = facade();
    // Released after the lock: this runs inside the timer's own handler.
    fired = std::move(state.autoCachingTimer);
    if (fired) fired->invalidate();
    state.autoCachingTimerCount += 1;
    if (state.autoCachingTimerCount > kAutoCachingMaxFirings) {
      state.autoCachingTimerCount = 0;
      return;
    }
    placements = state.autoCachingPlacements;
  }
  // Runs unlocked, since precacheCampaigns() takes the facade lock itself. Placements that already
  // have a campaign pass its gate without a new fetch.
  internal::precacheCampaignsOneByOne(placements);
}

// ---- Start-up -------------------------------------------------------------------------------

std::vector<std::string> autoCachingList(const HTTPClient::Placements& placements) {
  std::vector<std::string> list;
  for (const auto& placement : placements) {
    auto type = placement.find("type");
    auto id = placement.find("id");
    // An entry without a type or an ID is skipped and does not stop the rest from being read.
    if (type == placement.end() || id == placement.end()) continue;
    if (type->second == "video_interstitial" || type->second == "rewarded_video") list.push_back(id->second);
  }
  return list;
}

// The order matters: the IDs are stored before the error is logged, because the reporter needs
// them, and isConfigured is set before precaching starts, because precacheCampaigns() refuses
// otherwise.
void startUpCompleted(const std::string& appID, const std::string& userID, const platform::DispatchQueuePtr& queue,
                      const Velantrix::Completion& completion, bool success,
                      const std::optional<HTTPClient::Placements>& placements, ErrorPtr error) {
  std::optional<std::vector<std::string>> list;
  {
    FacadeLock lock;
    FacadeState& state = facade();
    state.appID = appID;
    state.userID = userID;
    if (success) {
      state.isConfigured = true;
      if (placements && state.autoCaching) {
        list = autoCachingList(*placements);
        state.autoCachingPlacements = *list;
      }
    }
  }
  // Set only after a successful start-up that returned placements with auto-caching on.
  if (list) internal::precacheCampaignsOneByOne(*list);
  Velantrix::logError(messageOf(error));
  {
    FacadeLock lock;
    // Cleared before the failure is announced, so the host can call configure() again from its
    // answer without being told that one is in progress.
    facade().isConfiguring = false;
  }
  if (success) {
    internal::callDelegate([](VelantrixDelegate& delegate) { delegate.didConfigure(); });
  } else {
    internal::callDelegate([error](VelantrixDelegate& delegate) { delegate.didFailConfigure(error); });
  }
  dispatchCompletion(queue, completion, success, error);
}

}  // namespace

// ---- State ----------------------------------------------------------------------------------

std::shared_ptr<VelantrixDelegate> Velantrix::delegate() {
  FacadeLock lock;
  return facade().delegate.lock();
}

void Velantrix::setDelegate(const std::shared_ptr<VelantrixDelegate>& delegate) {
  FacadeLock lock;
  facade().delegate = delegate;
}

bool Velantrix::autoCaching() {
  FacadeLock lock;
  return facade().autoCaching;
}

void Velantrix::setAutoCaching(bool autoCaching) {
  FacadeLock lock;
  facade().autoCaching = autoCaching;
}

bool Velantrix::isConfigured() { return configured(); }

bool Velantrix::isConfiguring() {
  FacadeLock lock;
  return facade().isConfiguring;
}

bool Velantrix::isShowingAds() {
  FacadeLock lock;
  return facade().isShowingAds;
}

bool Velantrix::isTestMode() {
  FacadeLock lock;
  return facade().isTestMode;
}

// ---- Start-up -------------------------------------------------------------------------------

void Velantrix::configure(const std::string& appID, std::optional<VelantrixParameters> parameters,
                          platform::DispatchQueuePtr queue, Completion completion) {
  queue = orMain(std::move(queue));
  enum class Gate { Configured, InProgress, Start } gate;
  {
    // The test and the change of isConfiguring share one locked section, so of two simultaneous
    // calls just one goes on to start.
    FacadeLock lock;
    FacadeState& state = facade();
    if (state.isConfigured) {
      gate = Gate::Configured;
    } else if (state.isConfiguring) {
      gate = Gate::InProgress;
    } else {
      state.isConfiguring = true;
      gate = Gate::Start;
    }
  }
  if (gate == Gate::Configured) {
    // Configuring again is a success, not an error: the delegate and the completion are told once
    // more, and the new app ID and parameters are ignored.
    internal::callDelegate([](VelantrixDelegate& delegate) { delegate.didConfigure(); });
    dispatchCompletion(queue, completion, true, nullptr);
    return;
  }
  if (gate == Gate::InProgress) {
    ErrorPtr error = VelantrixError::functionInProgress();
    internal::callDelegate([error](VelantrixDelegate& delegate) { delegate.didFailConfigure(error); });
    dispatchCompletion(queue, completion, false, error);
    return;
  }

  auto client = internal::sharedClient();
  saveAppInstallDateIfNeeded(client->userDefaultsClient->defaults());
  client->userDefaultsClient->updateAppVersion();

  std::optional<std::string> candidate;
  if (parameters) {
    auto entry = parameters->find(userIDKey);
    if (entry != parameters->end()) {
      // A user ID of another type than string is treated as not given.
      if (const auto* text = std::get_if<std::string>(&entry->second)) candidate = *text;
    }
  }
  // Must come before the request body is built: the body and the later error reports use the ID
  // returned here, not the host's candidate.
  const std::string userID = client->userDefaultsClient->updateUserID(candidate);
  const platform::Json body = InitRequestBuilder::requestBody(appID, userID, parameters);

  client->httpClient->setUp(body, [appID, userID, queue, completion](bool success,
                                                                     std::optional<HTTPClient::Placements> placements,
                                                                     ErrorPtr error) {
    startUpCompleted(appID, userID, queue, completion, success, placements, std::move(error));
  });

  auto idfa = body.find("idfa");
  if (idfa != body.end() && idfa->is_string()) {
    // Written straight to the console, so it appears outside test mode too and is not part of
    // getLog().
    internal::writeConsoleLine("VELANTRIX LOG: Copy your IDFA here: " + idfa->get<std::string>());
  }
}

// ---- Precaching -----------------------------------------------------------------------------

void Velantrix::precacheCampaigns(const std::string& placementID, platform::DispatchQueuePtr queue,
                                  Completion completion) {
  queue = orMain(std::move(queue));
  if (!configured()) {
    ErrorPtr error = VelantrixError::notConfigured();
    internal::notifyPrecache(placementID, false, error);
    dispatchCompletion(queue, completion, false, error);
    return;
  }
  // Read before the lock is taken, as the cache is other code of the kit.
  const std::size_t ready = internal::sharedClient()->cacheClient->getNumberOfCampaigns(placementID);

  enum class Gate { InProgress, Enough, Fetch } gate;
  {
    FacadeLock lock;
    FacadeState& state = facade();
    auto& list = state.precachingPlacements;
    if (std::find(list.begin(), list.end(), placementID) != list.end()) {
      gate = Gate::InProgress;
    } else if (ready == 0 || (ready == 1 && !state.autoCaching && state.showingPlacement == placementID)) {
      // Entered under the same lock as the search above, so two callers cannot both start a fetch
      // for one placement.
      list.push_back(placementID);
      gate = Gate::Fetch;
    } else {
      gate = Gate::Enough;
    }
  }
  if (gate == Gate::InProgress) {
    ErrorPtr error = VelantrixError::functionInProgress();
    internal::notifyPrecache(placementID, false, error);
    dispatchCompletion(queue, completion, false, error);
    return;
  }
  if (gate == Gate::Enough) {
    internal::notifyPrecache(placementID, true, nullptr);
    dispatchCompletion(queue, completion, true, nullptr);
    return;
  }
  // Asks for a single campaign. Success and failure both end in endOfFetch(), which removes the
  // entry made above.
  tryPrecacheCampaigns(placementID, 1, queue, [placementID, queue, completion](bool success, ErrorPtr error) {
    endOfFetch(placementID, queue, completion, success, std::move(error));
  });
}

bool Velantrix::isCampaignReady(const std::string& placementID) {
  if (!configured()) return false;
  return internal::sharedClient()->cacheClient->getNumberOfCampaigns(placementID) > 0;
}

void Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueuePtr queue, Completion completion) {
  queue = orMain(std::move(queue));
  if (!configured()) {
    dispatchCompletion(queue, completion, false, VelantrixError::notConfigured());
    return;
  }
  auto cache = internal::sharedClient()->cacheClient;
  // A template already held is reported as a success without asking the server again.
  if (cache->rewardablePopup()) {
    dispatchCompletion(queue, completion, true, nullptr);
    return;
  }
  internal::sharedClient()->httpClient->getRewardablePopup(
      [cache, queue, completion](std::optional<std::string> html, ErrorPtr error) {
        // A failed fetch keeps the template already held (a concurrent call may have got one).
        const bool success = html.has_value();
        if (success) cache->setRewardablePopup(std::move(html));
        dispatchCompletion(queue, completion, success, std::move(error));
      });
}

// ---- Server questions -----------------------------------------------------------------------

void Velantrix::canView(const std::string& placementID, platform::DispatchQueuePtr queue, Completion completion) {
  queue = orMain(std::move(queue));
  if (!configured()) {
    dispatchCompletion(queue, completion, false, VelantrixError::notConfigured());
    return;
  }
  internal::sharedClient()->httpClient->canView(placementID, [queue, completion](bool answer, ErrorPtr error) {
    // The server's answer travels as the success flag, so false without an error means "no" and
    // false with an error means that the question failed.
    dispatchCompletion(queue, completion, answer, std::move(error));
  });
}

// ---- Diagnostics ----------------------------------------------------------------------------

std::string Velantrix::getLog() {
  FacadeLock lock;
  return facade().log;
}

void Velantrix::printLog(const std::string& message) {
  checkFacadeLockNotHeld("printLog");
  {
    FacadeLock lock;
    // Outside test mode the message is dropped before any formatting, and neither the log nor the
    // console gets it.
    if (!facade().isTestMode) return;
  }
  // Built between the two locked sections, because sendable() reaches into the client.
  const std::string line =
      "VELANTRIX LOG: " + platform::DateFormatter::formatNow("H:mm:ss.SSSS") + " : " + sendable(message);
  {
    FacadeLock lock;
    facade().log += line;
    facade().log += '\n';
  }
  internal::writeConsoleLine(line);
}

void Velantrix::logError(std::optional<std::string> errorMessage) {
  checkFacadeLockNotHeld("logError");
  if (!errorMessage) return;
  std::string text = sendable(std::move(*errorMessage));

  std::optional<std::string> appID;
  std::optional<std::string> userID;
  std::function<void(const std::string&)> observer;
  {
    FacadeLock lock;
    appID = facade().appID;
    userID = facade().userID;
    observer = facade().errorReportObserver;
  }
  if (observer) observer(text);
  // Start-up has not ended yet, or this thread is inside the creation of the client, where
  // sharedClient() would wait for itself.
  if (!appID || !userID || makingClient) return;

  for (const std::string& symbol : platform::ProcessInfo::callStackSymbols()) {
    text += '\n';
    text += platform::replacingInvalidUTF8(symbol);
  }
  auto client = internal::sharedClient();
  // The result is ignored on purpose: logging a failed report from here could start an endless
  // chain of reports.
  client->httpClient->logError(*appID, *userID, text, [](bool, HTTPClient::ErrorPtr) {});
}

// ---- Internal -------------------------------------------------------------------------------

namespace internal {

std::shared_ptr<Client> sharedClient() {
  std::shared_ptr<ClientHolder> holder = currentHolder();
  // Threads that arrive during the creation wait for it and then share the one client. It must not
  // be entered again from the client's own constructor; makingClient lets logError() stay out.
  std::call_once(holder->once, [&holder] {
    makingClient = true;
    holder->client = std::make_shared<Client>();
    makingClient = false;
    // Set last, so existingClient() gives null until the client is complete.
    holder->ready.store(true);
  });
  return holder->client;
}

std::shared_ptr<Client> existingClient() {
  std::shared_ptr<ClientHolder> holder = currentHolder();
  if (!holder->ready.load()) return nullptr;
  return holder->client;
}

void setTestMode(bool testMode) {
  FacadeLock lock;
  facade().isTestMode = testMode;
}

void setErrorReporterIDs(std::optional<std::string> appID, std::optional<std::string> userID) {
  FacadeLock lock;
  facade().appID = std::move(appID);
  facade().userID = std::move(userID);
}

std::optional<std::string> storedAppID() {
  FacadeLock lock;
  return facade().appID;
}

std::optional<std::string> storedUserID() {
  FacadeLock lock;
  return facade().userID;
}

void writeConsoleLine(const std::string& line) {
  std::string text = line;
  text += '\n';
  // Line and newline go out in one write, so that lines from different threads do not mix, and the
  // flush makes them visible at once.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);

  std::function<void(const std::string&)> observer;
  {
    FacadeLock lock;
    observer = facade().consoleObserver;
  }
  if (observer) observer(line);
}

// Posts the call to the main queue even from the main thread. The delegate is looked up when the
// call runs, so a delegate changed in between is the one told, and the strong pointer keeps it
// alive until the call returns.
void callDelegate(std::function<void(VelantrixDelegate& delegate)> call) {
  platform::DispatchQueue::main()->async([call = std::move(call)] {
    checkFacadeLockNotHeld("a delegate call");
    std::shared_ptr<VelantrixDelegate> delegate = currentDelegate();
    if (delegate) call(*delegate);
  });
}

std::shared_ptr<VelantrixDelegate> currentDelegate() {
  FacadeLock lock;
  return facade().delegate.lock();
}

void notifyPrecache(const std::string& placementID, bool success, ErrorPtr error) {
  if (success) {
    callDelegate([placementID](VelantrixDelegate& delegate) { delegate.didPrecache(placementID); });
  } else {
    callDelegate([placementID, error = std::move(error)](VelantrixDelegate& delegate) {
      delegate.didFailPrecache(placementID, error);
    });
  }
}

// True means that the caller now owns the entry and must give it back through endPrecaching(). The
// list is shared with precacheCampaigns(), so each of the two keeps the other out.
bool tryBeginPrecaching(const std::string& placementID) {
  FacadeLock lock;
  auto& list = facade().precachingPlacements;
  if (std::find(list.begin(), list.end(), placementID) != list.end()) return false;
  list.push_back(placementID);
  return true;
}

void endPrecaching(const std::string& placementID) {
  FacadeLock lock;
  auto& list = facade().precachingPlacements;
  auto entry = std::find(list.begin(), list.end(), placementID);
  // Ending a placement that is not listed does nothing. Erasing one entry is enough, since both
  // places that add one search the list first.
  if (entry != list.end()) list.erase(entry);
}

void setShowingPlacement(std::optional<std::string> placementID) {
  FacadeLock lock;
  facade().showingPlacement = std::move(placementID);
}

void setShowingAds(bool showing) {
  FacadeLock lock;
  facade().isShowingAds = showing;
}

// Null means that showing has begun and the caller must end it with endShowing(). The checks have
// a fixed order: not configured, already showing, no reachability object, no usable connection. A
// connection other than Wi-Fi counts only when isRunningOnDevice() is true. A refusal changes no
// state.
ErrorPtr beginShowing(std::optional<std::string> placementID) {
  if (!configured()) return VelantrixError::notConfigured();
  // client exists only once configured; isConfigured never goes back to false.
  const auto reachability = internal::sharedClient()->httpClient->reachability();
  FacadeLock lock;
  auto& state = facade();
  if (state.isShowingAds) return VelantrixError::functionInProgress();
  if (!reachability) return VelantrixError::internalError();
  // Platform questions that run no code of the kit or the host: safe under the lock.
  if (!(reachability->isReachable() && (reachability->isReachableViaWiFi() || reachability->isRunningOnDevice()))) {
    return VelantrixError::noInternetConnection();
  }
  state.isShowingAds = true;
  // Without a placement the earlier value stays in place.
  if (placementID) state.showingPlacement = std::move(placementID);
  return nullptr;
}

void endShowing(bool clearPlacement) {
  FacadeLock lock;
  auto& state = facade();
  state.isShowingAds = false;
  // When clearPlacement is false the placement stays marked, and precacheCampaigns() goes on
  // comparing with it after the ad is gone.
  if (clearPlacement) state.showingPlacement.reset();
}

// Claims the same showing flag as beginShowing(), so the two exclude each other, but asks for
// neither start-up nor a connection and leaves showingPlacement alone.
ErrorPtr beginShowingWithoutNetworkTest() {
  FacadeLock lock;
  auto& state = facade();
  if (state.isShowingAds) return VelantrixError::functionInProgress();
  state.isShowingAds = true;
  return nullptr;
}

void precacheCampaignsOneByOne(const std::vector<std::string>& placements) {
  std::vector<BatchBlock> blocks;
  for (const auto& placement : placements) {
    blocks.push_back([placement](BatchFinish finish) {
      Velantrix::precacheCampaigns(placement, platform::DispatchQueue::main(),
                                   [finish](bool, ErrorPtr) { finish(); });
    });
  }
  // A width of one makes each placement wait for the completion of the one before it. An empty
  // list does nothing.
  runBatch(1, std::move(blocks), nullptr);
}

void setConsoleObserverForTesting(std::function<void(const std::string& line)> observer) {
  FacadeLock lock;
  facade().consoleObserver = std::move(observer);
}

void setErrorReportObserverForTesting(std::function<void(const std::string& message)> observer) {
  FacadeLock lock;
  facade().errorReportObserver = std::move(observer);
}

void setCampaignPrecacheFactoryForTesting(CampaignPrecacheFactory factory) {
  FacadeLock lock;
  facade().campaignPrecacheFactory = std::move(factory);
}

std::vector<std::string> autoCachingPlacementsForTesting() {
  FacadeLock lock;
  return facade().autoCachingPlacements;
}

bool isAutoCachingTimerPendingForTesting() {
  FacadeLock lock;
  return facade().autoCachingTimer != nullptr;
}

int autoCachingTimerCountForTesting() {
  FacadeLock lock;
  return facade().autoCachingTimerCount;
}

std::vector<std::string> precachingPlacementsForTesting() {
  FacadeLock lock;
  return facade().precachingPlacements;
}

// The work must not call anything that takes the facade lock: printLog() and logError() would stop
// a debug build, and the plain getters would lock the mutex a second time.
void runHoldingFacadeLockForTesting(const std::function<void()>& work) {
  FacadeLock lock;
  work();
}

void resetFacadeForTesting() {
  std::unique_ptr<platform::Timer> timer;
  {
    FacadeLock lock;
    FacadeState& state = facade();
    state.delegate.reset();
    state.autoCaching = true;
    state.isConfigured = false;
    state.isConfiguring = false;
    state.isShowingAds = false;
    state.isTestMode = false;
    state.appID.reset();
    state.userID.reset();
    state.log.clear();
    state.precachingPlacements.clear();
    state.showingPlacement.reset();
    // Moved out so that the timer is destroyed after the lock is released.
    timer = std::move(state.autoCachingTimer);
    state.autoCachingTimerCount = 0;
    state.autoCachingPlacements.clear();
    state.consoleObserver = nullptr;
    state.errorReportObserver = nullptr;
    state.campaignPrecacheFactory = nullptr;
  }
  timer.reset();
  std::lock_guard lock(holderMutex());
  // A fresh holder brings a fresh once_flag, so the next sharedClient() makes a new client. Code
  // that still holds the old one keeps it alive until it lets go.
  holderStorage() = std::make_shared<ClientHolder>();
}

}  // namespace internal

namespace {

// The kit's controller behind the precache seam; it lives as long as the batch holds this.
class ControllerPrecache : public internal::CampaignPrecache {
 public:
  explicit ControllerPrecache(std::shared_ptr<CampaignController> controller) : controller_(std::move(controller)) {}
  void precache(platform::DispatchQueuePtr queue, std::function<void(bool, ErrorPtr)> completion) override {
    controller_->precache(std::move(queue), std::move(completion));
  }

 private:
  std::shared_ptr<CampaignController> controller_;
};

std::shared_ptr<internal::CampaignPrecache> makeCampaignPrecache(std::shared_ptr<Campaign> campaign,
                                                                 std::shared_ptr<Client> client,
                                                                 std::string placementID) {
  return std::make_shared<ControllerPrecache>(
      CampaignController::make(std::move(campaign), std::move(client), std::move(placementID)));
}

}  // namespace

}  // namespace velantrix
