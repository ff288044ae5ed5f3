#pragma once
// The store's product sheet, headless: a view controller that records the products it is asked
// to load; no store is asked. A test closes it as the user would. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/uikit/ViewController.h"

namespace platform {

// The parameter key of the product's store item identifier, and the store's error domain.
inline constexpr const char* kStoreProductParameterITunesItemIdentifier = "id";
inline constexpr const char* kStoreErrorDomain = "SKErrorDomain";
namespace storeerror {
inline constexpr long kStoreProductNotAvailable = 5;
}  // namespace storeerror

class StoreProductViewController;

class StoreProductViewControllerDelegate {
 public:
  virtual ~StoreProductViewControllerDelegate() = default;
  // The user closed the sheet. The sheet does not dismiss itself: whoever presented it does.
  virtual void productViewControllerDidFinish(StoreProductViewController& controller) = 0;
};

class StoreProductViewController : public ViewController {
 public:
  using Parameters = std::map<std::string, std::string>;
  using LoadCompletion = std::function<void(bool loaded, ErrorPtr error)>;

  static std::shared_ptr<StoreProductViewController> make();
  StoreProductViewController() = default;

  // Records the parameters. The completion, when given, runs on the main queue: loaded when the
  // item identifier is a non-empty run of digits (what the store knows), else false with
  // kStoreProductNotAvailable.
  void loadProduct(Parameters parameters, LoadCompletion completion = {});
  // Every product asked for, in order.
  const std::vector<Parameters>& loadedProducts() const { return loadedProducts_; }

  std::shared_ptr<StoreProductViewControllerDelegate> delegate() const { return delegate_.lock(); }
  // Held weakly.
  void setDelegate(std::weak_ptr<StoreProductViewControllerDelegate> delegate);

  // Tests: the user taps the sheet's close button; the delegate hears of it.
  void closeForTesting();

 private:
  std::vector<Parameters> loadedProducts_;
  std::weak_ptr<StoreProductViewControllerDelegate> delegate_;
};

}  // namespace platform
