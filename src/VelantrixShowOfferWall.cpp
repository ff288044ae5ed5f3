// Velantrix::showOfferWall: its guards, the wall and the completion wrapper that clears the
// showing state when the wall ends.
#include <memory>

#include "Model/Client.h"
#include "UserInterface/OfferWall/OfferWallVC.h"
#include "VelantrixInternal.h"
#include "platform/uikit/MainThread.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

void Velantrix::showOfferWall(const std::string& appID, std::shared_ptr<VelantrixServerParameter> serverParameter,
                              Completion completion) {
  PLATFORM_ASSERT_MAIN_THREAD();
  const auto userID = internal::storedUserID();
  if (!isConfigured() || !userID) {
    if (completion) completion(false, VelantrixError::notConfigured());
    return;
  }
  if (auto refused = internal::beginShowing(std::nullopt)) {
    if (completion) completion(false, refused);
    return;
  }
  auto screen = OfferWallVC::make(internal::sharedClient(), appID, *userID);
  screen->showOverScreen(std::move(serverParameter), internal::endingShowWrapper(std::move(completion)));
}

}  // namespace velantrix
