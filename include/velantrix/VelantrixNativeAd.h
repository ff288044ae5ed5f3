#pragma once
// One native ad as the ad server describes it. Only the kit creates ads (precacheNativeAds hands
// them to the host); the host reads them or gives them to the kit's native-ad view. Shared by
// reference (std::shared_ptr).
// Threads: the kit writes the local file paths before it hands the ads over; after that, reads
// from any thread are safe, and appIconImage() loads at most once even when first read from two
// threads. The report flags are the kit's and are set on the main thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/JSON.h"
#include "platform/uikit/Image.h"
#include "velantrix/VelantrixNativeAdAsset.h"

namespace velantrix {

class NativeAdAccess;

class VelantrixNativeAd {
 public:
  VelantrixNativeAd(const VelantrixNativeAd&) = delete;
  VelantrixNativeAd& operator=(const VelantrixNativeAd&) = delete;

  // From "info" (when it is an object).
  const std::string& adID() const { return adID_; }              // "adId"
  const std::string& appName() const { return appName_; }        // "appName"
  const std::string& storeAppID() const { return storeAppID_; }  // "appId"
  const std::string& storeAppURL() const { return storeAppURL_; }  // "landingPage"
  double rating() const { return rating_; }                      // "rating"
  std::int64_t reviewsCount() const { return reviewsCount_; }    // "reviews"
  const std::vector<std::string>& categories() const { return categories_; }  // "categories"
  const std::string& appDeveloper() const { return appDeveloper_; }      // "appDeveloper"
  const std::string& appDescription() const { return appDescription_; }  // "appDescription"
  const std::string& appIconURL() const { return appIconURL_; }          // "appIcon"
  // From the top level.
  const std::string& trackingURL() const { return trackingURL_; }  // "trackingUrl"
  // Loaded from the downloaded icon at the first read, and that first result stays for good
  // (also when it is null because the icon was not downloaded yet or is no image).
  std::shared_ptr<platform::Image> appIconImage() const;
  // Replaces the stored icon image; null counts as loaded to nothing.
  void setAppIconImage(std::shared_ptr<platform::Image> image);
  // In the order of "assets"; empty when any element is not an object.
  const std::vector<std::shared_ptr<VelantrixNativeAdAsset>>& assets() const { return assets_; }
  const std::string& privacyPolicyURL() const { return privacyPolicyURL_; }            // "privacyPolicy"."url"
  const std::string& privacyPolicyImageURL() const { return privacyPolicyImageURL_; }  // "privacyPolicy"."image"
  const std::string& callToActionText() const { return callToActionText_; }            // "cta"
  const std::string& impressionID() const { return impressionID_; }                    // "impressionId"

 private:
  friend class NativeAdAccess;
  VelantrixNativeAd(const platform::Json& json, std::string placementID);

  std::string adID_;
  std::string appName_;
  std::string storeAppID_;
  std::string storeAppURL_;
  double rating_ = 0;
  std::int64_t reviewsCount_ = 0;
  std::vector<std::string> categories_;
  std::string appDeveloper_;
  std::string appDescription_;
  std::string appIconURL_;
  std::string trackingURL_;
  std::vector<std::shared_ptr<VelantrixNativeAdAsset>> assets_;
  std::string privacyPolicyURL_;
  std::string privacyPolicyImageURL_;
  std::string callToActionText_;
  std::string impressionID_;
  std::string placementID_;

  std::atomic<bool> isImpressionReported_{false};
  std::atomic<bool> isClickReported_{false};
  std::atomic<bool> isVideoStartReported_{false};
  std::atomic<bool> isVideoEndReported_{false};

  mutable std::mutex mutex_;  // guards the icon path and the icon image cell
  std::optional<std::string> appIconFilePath_;
  // nullopt: not loaded yet; a null pointer: loaded to nothing.
  mutable std::optional<std::shared_ptr<platform::Image>> appIconImage_;
};

}  // namespace velantrix
