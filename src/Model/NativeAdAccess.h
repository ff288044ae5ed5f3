#pragma once
// The kit's side of the native-ad records: creation from JSON and the fields the host does not
// see (local paths, report flags, placement). Used by the native-ad fetch, NativeAdController and
// the native views. Thread notes as on the records: paths are written before the ads are handed
// to the host; the report flags are atomic.
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/JSON.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdAsset.h"

namespace velantrix {

class NativeAdAccess {
 public:
  // Never fail and never throw; missing or mistyped keys keep the defaults.
  static std::shared_ptr<VelantrixNativeAd> makeAd(const platform::Json& json, std::string placementID);
  static std::shared_ptr<VelantrixNativeAdAsset> makeAsset(const platform::Json& json);

  static const std::string& placementID(const VelantrixNativeAd& ad) { return ad.placementID_; }

  static std::optional<std::string> appIconFilePath(const VelantrixNativeAd& ad);
  static void setAppIconFilePath(VelantrixNativeAd& ad, std::optional<std::string> path);

  // Sets both filePath and internalFilePath, as the download does.
  static void setFilePath(VelantrixNativeAdAsset& asset, std::optional<std::string> path);
  static std::optional<std::string> internalFilePath(const VelantrixNativeAdAsset& asset);

  // The once-only report flags: never cleared. mark...() sets the flag and answers whether this
  // call was the one that set it.
  static bool isImpressionReported(const VelantrixNativeAd& ad) { return ad.isImpressionReported_.load(); }
  static bool isClickReported(const VelantrixNativeAd& ad) { return ad.isClickReported_.load(); }
  static bool isVideoStartReported(const VelantrixNativeAd& ad) { return ad.isVideoStartReported_.load(); }
  static bool isVideoEndReported(const VelantrixNativeAd& ad) { return ad.isVideoEndReported_.load(); }
  static bool markImpressionReported(VelantrixNativeAd& ad) { return !ad.isImpressionReported_.exchange(true); }
  static bool markClickReported(VelantrixNativeAd& ad) { return !ad.isClickReported_.exchange(true); }
  static bool markVideoStartReported(VelantrixNativeAd& ad) { return !ad.isVideoStartReported_.exchange(true); }
  static bool markVideoEndReported(VelantrixNativeAd& ad) { return !ad.isVideoEndReported_.exchange(true); }
};

}  // namespace velantrix
