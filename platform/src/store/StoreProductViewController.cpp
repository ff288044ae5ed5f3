/*
 * Records product load requests and answers them from the form of the item identifier alone,
 * without asking a store. Its methods assert the main thread, and a load result arrives later
 * through the main queue. Closing only notifies the delegate.
 */
#include "platform/store/StoreProductViewController.h"

#include <algorithm>
#include <cctype>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/uikit/MainThread.h"

namespace platform {

std::shared_ptr<StoreProductViewController> StoreProductViewController::make() {
  PLATFORM_ASSERT_MAIN_THREAD();
  return std::make_shared<StoreProductViewController>();
}

void StoreProductViewController::loadProduct(Parameters parameters, LoadCompletion completion) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto it = parameters.find(kStoreProductParameterITunesItemIdentifier);
  // The empty check is needed because all_of is true for an empty range. "123" is known, "12a" is
  // not.
  bool known = it != parameters.end() && !it->second.empty() &&
               std::all_of(it->second.begin(), it->second.end(), [](unsigned char c) { return std::isdigit(c); });
  // known must be computed first, because it points into the map that is moved here.
  loadedProducts_.push_back(std::move(parameters));
  if (!completion) return;
  ErrorPtr error = known ? nullptr
                         : makeError(kStoreErrorDomain, storeerror::kStoreProductNotAvailable,
                                     "The product is not available in the store.");
  // Queued so that completion does not run inside loadProduct itself.
  DispatchQueue::main()->async([completion = std::move(completion), known, error] { completion(known, error); });
}

void StoreProductViewController::setDelegate(std::weak_ptr<StoreProductViewControllerDelegate> delegate) {
  PLATFORM_ASSERT_MAIN_THREAD();
  delegate_ = std::move(delegate);
}

void StoreProductViewController::closeForTesting() {
  PLATFORM_ASSERT_MAIN_THREAD();
  // The delegate may dismiss the sheet and drop the last reference to it.
  auto self = std::static_pointer_cast<StoreProductViewController>(shared_from_this());
  if (auto delegate = delegate_.lock()) delegate->productViewControllerDidFinish(*this);
}

}  // namespace platform
