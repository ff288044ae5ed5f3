// The headless product sheet: what it records, its load answer and its close.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/store/StoreProductViewController.h"

namespace platform {
namespace {

TEST(StoreProductViewControllerTest, RecordsProductsAndAnswersOnTheMainQueue) {
  auto sheet = StoreProductViewController::make();
  std::vector<std::string> answers;
  // Turns an answer into one string, such as "loaded" or "failed 5", so that order, outcome and
  // error code are compared in a single step.
  auto record = [&](bool loaded, ErrorPtr error) {
    answers.push_back(std::string(loaded ? "loaded" : "failed") + (error ? " " + std::to_string(error->code()) : ""));
  };
  sheet->loadProduct({{kStoreProductParameterITunesItemIdentifier, "1234567"}}, record);
  sheet->loadProduct({{kStoreProductParameterITunesItemIdentifier, ""}}, record);
  sheet->loadProduct({{kStoreProductParameterITunesItemIdentifier, "12a"}}, record);
  // Loaded without a callback, so it adds no answer, but the product is recorded. That is why
  // three answers stand against four products below.
  sheet->loadProduct({{"other", "1"}});
  EXPECT_TRUE(answers.empty());  // never inside the call
  MainLoop::runUntilIdle();
  EXPECT_EQ(answers, (std::vector<std::string>{"loaded", "failed 5", "failed 5"}));
  ASSERT_EQ(sheet->loadedProducts().size(), 4u);
  EXPECT_EQ(sheet->loadedProducts()[0].at("id"), "1234567");
  EXPECT_EQ(sheet->loadedProducts()[3], (StoreProductViewController::Parameters{{"other", "1"}}));
}

TEST(StoreProductViewControllerTest, ClosingTellsTheWeakDelegateWhichMayDropTheSheet) {
  struct Owner : StoreProductViewControllerDelegate {
    std::shared_ptr<StoreProductViewController> sheet;
    int finished = 0;
    void productViewControllerDidFinish(StoreProductViewController& controller) override {
      EXPECT_EQ(&controller, sheet.get());
      ++finished;
      // Drops the sheet from inside its own callback, while closeForTesting() is still running on
      // it.
      sheet.reset();
    }
  };
  auto owner = std::make_shared<Owner>();
  owner->sheet = StoreProductViewController::make();
  owner->sheet->setDelegate(owner);
  std::weak_ptr<StoreProductViewController> weak = owner->sheet;
  // The temporary pointer from lock() lasts until the end of the statement. It keeps the sheet
  // alive through the close once the owner lets go, and after it the weak pointer can expire.
  weak.lock()->closeForTesting();
  EXPECT_EQ(owner->finished, 1);
  EXPECT_TRUE(weak.expired());

  auto orphan = StoreProductViewController::make();
  {
    // The delegate is held weakly, so it dies with this block and leaves the sheet with nobody to
    // notify.
    auto gone = std::make_shared<Owner>();
    orphan->setDelegate(gone);
  }
  orphan->closeForTesting();  // nobody to tell
  EXPECT_EQ(orphan->delegate(), nullptr);
}

}  // namespace
}  // namespace platform
