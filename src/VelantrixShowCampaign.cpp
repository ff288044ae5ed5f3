// Velantrix::showCampaign: the guards, the campaign screen and the completion wrapper that
// clears the showing state when the screen ends.
#include <atomic>
#include <memory>

#include "Extensions/ErrorExtensions.h"
#include "Model/Client.h"
#include "UserInterface/Campaign/CampaignVC.h"
#include "VelantrixInternal.h"
#include "platform/uikit/MainThread.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

void Velantrix::showCampaign(const std::string& placementID, std::shared_ptr<VelantrixServerParameter> serverParameter,
                             Completion completion) {
  if (auto refused = internal::beginShowing(placementID)) {
    if (completion) completion(false, refused);
    return;
  }
  // The screen is built and presented here: the main thread's work.
  PLATFORM_ASSERT_MAIN_THREAD();
  auto screen = CampaignVC::make(internal::sharedClient(), placementID);
  if (!screen->hasCampaign()) {
    internal::endShowing(true);
    const auto error = VelantrixError::noPrecachedDataToShow();
    if (completion) completion(false, error);
    logError(errorMessage(*error));
    return;
  }
  // Once only, whatever calls it: the state must not be cleared under a later show.
  auto called = std::make_shared<std::atomic<bool>>(false);
  screen->showOverScreen(std::move(serverParameter), [called, completion](bool success, ErrorPtr error) {
    if (called->exchange(true)) return;
    internal::endShowing(true);
    // The screen (or the presentation) has reported its error already: once is enough.
    if (completion) completion(success, error);
  });
}

}  // namespace velantrix
