// The facade's native-ad operations: precaching, binding a host's view, and the reports for hosts
// that draw native ads themselves.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Extensions/ErrorExtensions.h"
#include "Middleware/HTTPClient.h"
#include "Middleware/NativeAdController.h"
#include "Middleware/TaskManagement/AsyncBlockOperation.h"
#include "Middleware/TaskManagement/BlockOperationQueue.h"
#include "Model/Client.h"
#include "VelantrixInternal.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixError.h"
#include "velantrix/VelantrixMediaView.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdOptions.h"
#include "velantrix/VelantrixNativeAdView.h"
#include "velantrix/VelantrixServerParameter.h"

namespace velantrix {

namespace {

using ErrorPtr = Velantrix::ErrorPtr;
using NativeAds = std::vector<std::shared_ptr<VelantrixNativeAd>>;

// Upper limit on the ads asked for in one request: an option of 8 is lowered to 5, while 3 goes
// through unchanged.
constexpr std::int64_t kMaxNativeAds = 5;
// Equal to the request limit, so the downloads of a full answer of five ads may all run side by
// side.
constexpr int kNativeBatchWidth = 5;

// Posts the host's completion to its queue instead of calling it inline. A log line, when given,
// is printed in the same block just before the completion, so the two keep their order. A null
// completion is allowed, and the line is still printed.
void dispatchAds(const platform::DispatchQueuePtr& queue, const Velantrix::NativeAdsCompletion& completion,
                 NativeAds ads, ErrorPtr error, std::optional<std::string> logLine = std::nullopt) {
  queue->async([completion, ads = std::move(ads), error = std::move(error), logLine = std::move(logLine)] {
    if (logLine) Velantrix::printLog(*logLine);
    if (completion) completion(ads, error);
  });
}

// One download batch's shared state, from the answer until the completion has been posted.
struct NativeBatch {
  // Guards both fields below, because several downloads can report at the same time.
  std::mutex mutex;
  // Owns the controllers while their downloads run; the batch's completion block takes them out.
  std::vector<std::shared_ptr<NativeAdController>> controllers;
  // The first error to arrive; later ones are dropped. Null at the end means that the whole batch
  // succeeded.
  ErrorPtr firstError;
};

// Downloads the files of each ad in an operation of its own and answers the host once, after the
// last one. The caller must have marked the placement as precaching and must pass at least one ad,
// since only the queue's completion block clears that mark. The result is all or nothing: with
// four ads saved and one failed, the host gets an empty list and the error.
void runNativeBatch(const std::string& placementID, NativeAds ads, const platform::DispatchQueuePtr& queue,
                    const Velantrix::NativeAdsCompletion& completion) {
  auto client = internal::sharedClient();
  auto state = std::make_shared<NativeBatch>();
  auto batchQueue = std::make_shared<BlockOperationQueue>();
  batchQueue->setMaxConcurrentOperationCount(kNativeBatchWidth);
  // Set before the operations are added, so it is in place when the last of them finishes.
  batchQueue->setCompletionBlock([state, placementID, queue, completion, ads] {
    std::vector<std::shared_ptr<NativeAdController>> controllers;
    ErrorPtr firstError;
    {
      std::lock_guard lock(state->mutex);
      // Moves the controllers out under the lock, so the shared state stops owning them and the
      // dispatched block below becomes their holder.
      controllers.swap(state->controllers);
      firstError = state->firstError;
    }
    // The mark goes before anyone is told: a host that precaches the same placement again from its
    // completion must not be refused with functionInProgress.
    internal::endPrecaching(placementID);
    internal::notifyPrecache(placementID, !firstError, firstError);
    // The controllers go with the dispatched work: the last one is still reporting right now.
    queue->async([controllers = std::move(controllers), placementID, completion, ads, firstError]() mutable {
      // Releases the controllers on the host's queue before any host code runs; the lambda is
      // mutable for this.
      controllers.clear();
      Velantrix::printLog("Precaching finished for placement id: " + placementID);
      if (!completion) return;
      if (firstError) {
        completion({}, firstError);
      } else {
        completion(ads, nullptr);
      }
    });
  });

  std::vector<std::shared_ptr<AsyncBlockOperation>> operations;
  for (const auto& ad : ads) {
    operations.push_back(std::make_shared<AsyncBlockOperation>(
        batchQueue, [state, client, ad, placementID, queue](const std::shared_ptr<AsyncBlockOperation>& operation) {
          auto controller = NativeAdController::make(ad, client, placementID);
          {
            std::lock_guard lock(state->mutex);
            // Stored before precache starts, so the controller has an owner when its callback
            // arrives.
            state->controllers.push_back(controller);
          }
          controller->precache(queue, [state, operation, placementID](bool success, ErrorPtr error) {
            {
              std::lock_guard lock(state->mutex);
              // If the second ad fails and then the fourth, the host sees the second ad's error.
              if (error && !state->firstError) state->firstError = error;
            }
            // Must follow the error's recording: finishing the last operation lets the completion
            // block run, and that block reads firstError. It is called on failure too, or the
            // batch would never end.
            operation->finish();
            if (success) Velantrix::printLog("Native ad files successfully saved to disk for placement id: " + placementID);
          });
        }));
  }
  batchQueue->addBatch(operations);
}

}  // namespace

// Fetches the ads and, if the options ask for it, their files. A null queue means the main queue
// and null options mean the defaults. Once tryBeginPrecaching has accepted the placement, each way
// out has to call endPrecaching, or later calls for that placement would be refused.
void Velantrix::precacheNativeAds(const std::string& placementID, std::shared_ptr<VelantrixNativeAdOptions> options,
                                  platform::DispatchQueuePtr queue, NativeAdsCompletion completion) {
  if (!queue) queue = platform::DispatchQueue::main();
  if (!options) options = std::make_shared<VelantrixNativeAdOptions>();
  if (!isConfigured()) {
    dispatchAds(queue, completion, {}, VelantrixError::notConfigured());
    return;
  }
  // Refuses a second call while the first still runs. The mark belongs to that first call, so this
  // exit leaves it alone.
  if (!internal::tryBeginPrecaching(placementID)) {
    dispatchAds(queue, completion, {}, VelantrixError::functionInProgress());
    return;
  }
  HTTPClient::QueryParameters parameters{{"creativeType", options->creativeType()}};
  if (options->numberOfAdsToPrecache() > kMaxNativeAds) options->setNumberOfAdsToPrecache(kMaxNativeAds);
  // Read back after the limit was applied, so the request carries the lowered number.
  const std::int64_t count = options->numberOfAdsToPrecache();

  internal::sharedClient()->httpClient->getNativeAds(
      placementID, parameters, count, {}, [placementID, options, queue, completion](NativeAds ads, ErrorPtr error) {
        if (!error && ads.empty()) error = VelantrixError::internalError();  // nothing would end a batch of none
        if (error) {
          Velantrix::logError(errorMessage(*error));
          internal::endPrecaching(placementID);
          internal::notifyPrecache(placementID, false, error);
          dispatchAds(queue, completion, {}, error);
          return;
        }
        Velantrix::printLog("Native ads successfully fetched from server.");
        // Without downloads the ads are handed over as fetched, and the mark is cleared here
        // because no batch will do it.
        if (!options->shouldDownloadAssets()) {
          internal::endPrecaching(placementID);
          internal::notifyPrecache(placementID, true, nullptr);
          dispatchAds(queue, completion, std::move(ads), nullptr,
                      "Precaching finished for placement id: " + placementID);
          return;
        }
        runNativeBatch(placementID, std::move(ads), queue, completion);
      });
}

// Binds an ad to the host's view and calls the completion inline, on the caller's thread, unlike
// the precaching above.
void Velantrix::populateNativeAdView(const std::shared_ptr<VelantrixNativeAdView>& view,
                                     const std::shared_ptr<VelantrixNativeAd>& nativeAd,
                                     const std::optional<std::vector<std::shared_ptr<VelantrixAdOptions>>>& options,
                                     Completion completion) {
  if (!isConfigured()) {
    if (completion) completion(false, VelantrixError::notConfigured());
    return;
  }
  if (!view || !nativeAd) {
    if (completion) completion(false, VelantrixError::internalError());
    return;
  }
  // Options are told apart by their dynamic type. A null entry or one of another type matches
  // neither cast and is skipped, as are media options when the view has no media view.
  if (options) {
    for (const auto& option : *options) {
      if (auto media = std::dynamic_pointer_cast<VelantrixMediaViewOptions>(option)) {
        if (auto mediaView = view->mediaView()) mediaView->setOptions(media);
      } else if (auto parameter = std::dynamic_pointer_cast<VelantrixServerParameter>(option)) {
        view->setServerParameter(parameter);
      }
    }
  }
  // The options are already set when the ad is bound and drawn; the impression comes last, once
  // the view has its ad.
  view->setNativeAd(nativeAd);
  view->updateUI(nativeAd);
  view->reportImpressionIfNeeded();
  if (completion) completion(true, nullptr);
}

// For hosts that draw the ad themselves. Like the other reports below, it does nothing before
// configuration and gives the caller no result.
void Velantrix::reportNativeAdImpression(const std::string& impressionID) {
  if (isConfigured()) internal::sharedClient()->httpClient->reportImpression(impressionID);
}

void Velantrix::reportNativeAdVideoStarted(const std::string& impressionID) {
  if (isConfigured()) internal::sharedClient()->httpClient->reportVideoStarted(impressionID);
}

void Velantrix::reportNativeAdVideoEnded(const std::string& impressionID) {
  if (isConfigured()) internal::sharedClient()->httpClient->reportFinished(impressionID);
}

void Velantrix::reportNativeAdClick(const std::string& impressionID,
                                    const std::shared_ptr<VelantrixServerParameter>& serverParameter) {
  if (!isConfigured()) return;
  // Stays empty without a server parameter, so the client is told "none" and not handed an empty
  // set.
  std::optional<HTTPClient::QueryParameters> parameters;
  if (serverParameter) parameters = serverParameter->parameters();
  internal::sharedClient()->httpClient->reportClick(impressionID, parameters);
}

}  // namespace velantrix
