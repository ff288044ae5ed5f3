// The completion wrapper of the full-screen offer shows (offer wall, rewardable popup).
#include <atomic>
#include <memory>

#include "VelantrixInternal.h"
#include "velantrix/Velantrix.h"

namespace velantrix::internal {

// Ends the show once, whatever calls it: the flag must not be cleared under a later show.
Velantrix::Completion endingShowWrapper(Velantrix::Completion completion) {
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [called, completion = std::move(completion)](bool success, Velantrix::ErrorPtr error) {
    if (called->exchange(true)) return;
    internal::endShowing(false);
    // The screen (or the presentation) has reported its error already: once is enough.
    if (completion) completion(success, error);
  };
}

}  // namespace velantrix::internal
