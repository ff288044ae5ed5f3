// Velantrix::showRewardablePopup: its guards, the page made from the offer and the template,
// and the popup.
#include <memory>

#include "Extensions/ErrorExtensions.h"
#include "Middleware/CacheClient.h"
#include "Middleware/HTTPClient.h"
#include "Middleware/RewardablePopupController.h"
#include "Model/Client.h"
#include "Model/RewardableOffer.h"
#include "UserInterface/RewardablePopup/RewardablePopupVC.h"
#include "VelantrixInternal.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/MainThread.h"
#include "velantrix/FileManagerExtensions.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

namespace {

// Takes the place of the error's general text, because here the template is absent and not an ad.
constexpr const char* kNoTemplateMessage =
    "Rewardable Popup is not precached. Call precacheRewardablePopupTemplate function first.";

// Ends a show that failed before any screen existed. The showing state is cleared at once, on the
// calling thread, and the completion follows on the main queue, so a host that retries from it
// finds the state already cleared.
void failOnMain(const Velantrix::Completion& completion, Velantrix::ErrorPtr error) {
  internal::endShowing(false);
  platform::DispatchQueue::main()->async([completion, error] {
    if (completion) completion(false, error);
  });
}

// Runs on the main queue, after the offer has been added to the cache: the screen is given only
// the client and the placement id, so it has to find the offer itself.
void presentPopup(const std::shared_ptr<Client>& client, const std::string& placementID,
                  std::shared_ptr<VelantrixServerParameter> serverParameter, Velantrix::Completion completion) {
  auto screen = RewardablePopupVC::make(client, placementID);
  if (!screen->offer()) {
    // The ending wrapper is not made yet on this path, so the state is cleared by hand.
    internal::endShowing(false);
    const auto error = VelantrixError::noPrecachedDataToShow();
    if (completion) completion(false, error);
    Velantrix::logError(errorMessage(*error));
    return;
  }
  // From here the wrapper clears the showing state, once, when the screen reports its end.
  screen->showOverScreen(std::move(serverParameter), internal::endingShowWrapper(std::move(completion)));
}

}  // namespace

// Fetches an offer, fills the cached template with it, writes the page to disk and then presents
// the popup on the main queue. The showing state is held from before the request, so it also
// covers the time spent waiting for the server.
void Velantrix::showRewardablePopup(const std::string& placementID,
                                    std::shared_ptr<VelantrixServerParameter> serverParameter, Completion completion) {
  if (!isConfigured()) {
    if (completion) completion(false, VelantrixError::notConfigured());
    return;
  }
  auto client = internal::sharedClient();
  // A copy: the cached template keeps its placeholders.
  auto htmlTemplate = client->cacheClient->rewardablePopup();
  if (!htmlTemplate) {
    if (completion) completion(false, VelantrixError::noPrecachedDataToShow(kNoTemplateMessage));
    return;
  }
  // The last guard: the returns above have no state to undo, while each failure after this point
  // must call endShowing.
  if (auto refused = internal::beginShowingWithoutNetworkTest()) {
    if (completion) completion(false, refused);
    return;
  }
  client->httpClient->getRewardableOffer(
      placementID, [client, placementID, serverParameter = std::move(serverParameter), completion,
                    htmlTemplate = std::move(*htmlTemplate)](std::shared_ptr<const RewardableOffer> offer,
                                                             ErrorPtr error) mutable {
        if (!offer) {
          if (error) logError(errorMessage(*error));
          failOnMain(completion, error);
          return;
        }
        printLog("Rewardable Offer entity successufully fetched from server. Placement id: " + placementID);
        // The folder's name is the offer's own fresh UUID, never a server's text.
        const std::string folder = client->cacheClient->cacheDirectoryPath() + "/" + offer->identifier;
        printLog("Trying to update HTML template with Rewardable Offer data. Placement id: " + placementID);
        const std::string page = RewardablePopupController(client, offer).processHTML(htmlTemplate);
        // Reports no failure of its own; a folder that could not be made shows up as the write
        // error just below.
        createDirectoryIfNeeded(folder);
        if (auto writeError =
                platform::FileManager::defaultManager().writeAtomically(
                    folder + "/index.html", platform::dataFromString(page),
                    platform::FileManager::Durability::ProcessEnd)) {
          logError(errorMessage(*writeError));
          failOnMain(completion, writeError);
          return;
        }
        printLog("HTML page for Rewardable Offer is prepared. Placement id: " + placementID);
        // Added only after the page is written, so a failed write leaves no offer cached without
        // its page, and before presentPopup, whose screen needs it.
        client->cacheClient->add(offer, placementID);
        // The screen must be built on the main thread, whichever thread the answer came on.
        platform::DispatchQueue::main()->async(
            [client, placementID, serverParameter = std::move(serverParameter), completion]() mutable {
              presentPopup(client, placementID, std::move(serverParameter), std::move(completion));
            });
      });
}

}  // namespace velantrix
