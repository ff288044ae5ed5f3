/*
 * Builds a native ad from its JSON and guards the parts that change later. The constructor fills
 * the text fields and the asset list; the icon's path and image come afterwards, each read and
 * written under mutex_. The icon is loaded from its file on first request and kept, so the path
 * has to be set before that request.
 */
#include "velantrix/VelantrixNativeAd.h"

#include "Model/JSONReaders.h"
#include "Model/NativeAdAccess.h"

namespace velantrix {

using namespace jsonread;

VelantrixNativeAd::VelantrixNativeAd(const platform::Json& json, std::string placementID)
    : placementID_(std::move(placementID)) {
  try {
    // Keys are read only at their own level.
    if (const Json* info = objectMember(json, "info")) {
      readString(*info, "adId", adID_);
      readString(*info, "appName", appName_);
      readString(*info, "appId", storeAppID_);
      readString(*info, "landingPage", storeAppURL_);
      readDouble(*info, "rating", rating_);
      readInt64(*info, "reviews", reviewsCount_);
      readStringList(*info, "categories", categories_);
      readString(*info, "appDeveloper", appDeveloper_);
      readString(*info, "appDescription", appDescription_);
      readString(*info, "appIcon", appIconURL_);
    }
    // One element that is not an object drops the whole list.
    if (const Json* assets = arrayMember(json, "assets")) {
      // Checked in a pass of its own, so no asset is built for a list that will be dropped; an
      // empty array passes.
      bool allObjects = true;
      for (const auto& element : *assets) allObjects = allObjects && element.is_object();
      if (allObjects) {
        // Filled aside and moved in at the end, so an allocation failure halfway leaves assets_ as
        // it was.
        std::vector<std::shared_ptr<VelantrixNativeAdAsset>> built;
        built.reserve(assets->size());
        for (const auto& element : *assets) built.push_back(NativeAdAccess::makeAsset(element));
        assets_ = std::move(built);
      }
    }
    if (const Json* privacy = objectMember(json, "privacyPolicy")) {
      readString(*privacy, "url", privacyPolicyURL_);
      readString(*privacy, "image", privacyPolicyImageURL_);
    }
    readString(json, "trackingUrl", trackingURL_);
    readString(json, "cta", callToActionText_);
    readString(json, "impressionId", impressionID_);
  } catch (...) {
    // Only an allocation failure gets here; the fields read so far stay, the rest keep defaults.
  }
}

std::shared_ptr<platform::Image> VelantrixNativeAd::appIconImage() const {
  std::lock_guard lock(mutex_);
  // The outer optional tells "not asked yet" from "asked, no image": a null result is stored too,
  // and later calls do not try the file again.
  if (!appIconImage_) appIconImage_ = appIconFilePath_ ? platform::Image::fromFile(*appIconFilePath_) : nullptr;
  return *appIconImage_;
}

// A null image counts as an answer as well, so appIconImage() then returns null without reading
// the file.
void VelantrixNativeAd::setAppIconImage(std::shared_ptr<platform::Image> image) {
  std::lock_guard lock(mutex_);
  appIconImage_ = std::move(image);
}

std::shared_ptr<VelantrixNativeAd> NativeAdAccess::makeAd(const platform::Json& json, std::string placementID) {
  return std::shared_ptr<VelantrixNativeAd>(new VelantrixNativeAd(json, std::move(placementID)));
}

std::optional<std::string> NativeAdAccess::appIconFilePath(const VelantrixNativeAd& ad) {
  std::lock_guard lock(ad.mutex_);
  return ad.appIconFilePath_;
}

void NativeAdAccess::setAppIconFilePath(VelantrixNativeAd& ad, std::optional<std::string> path) {
  std::lock_guard lock(ad.mutex_);
  ad.appIconFilePath_ = std::move(path);
}

}  // namespace velantrix
