/*
 * Fills a campaign record from one JSON object and works out the screen lock of a playable. Each
 * read touches one field and leaves it alone when the value does not fit, so one bad key does not
 * cost the others.
 */
#include "Model/Campaign.h"

#include "Model/JSONReaders.h"
#include "platform/foundation/UUID.h"

namespace velantrix {

using namespace jsonread;

Campaign::Campaign(const platform::Json& json) : identifier(platform::makeUUIDString()) {
  try {
    readString(json, "campaignId", campaignID);
    readString(json, "impressionId", impressionID);
    readString(json, "videoUrl", videoURL);
    readString(json, "trackingUrl", trackingURL);
    readString(json, "preparedTrackingUrl", preparedTrackingURL);
    readString(json, "trackingHash", trackingHash);
    readStringList(json, "endUrl", endURL);
    readString(json, "hash", hash);
    readStringList(json, "playableAssetsUrls", playableAssetsURLs);
    readString(json, "type", type);
    readString(json, "tag", tag);
    readString(json, "baseUrl", baseURL);
    // A JSON true is stored as 1, while the text "10" is not converted and leaves the amount at 0.
    readInt64(json, "rewardAmount", rewardAmount);
    readString(json, "adUnitType", adUnitType);
    readString(json, "rewardMethod", rewardMethod);
    readStringListList(json, "endAssets", endAssets);
    readString(json, "storeAppId", storeAppID);
    readString(json, "customImage", customImage);
    readString(json, "orientation", orientation);
    readString(json, "zippedUrl", zippedURL);
  } catch (...) {
    // Only an allocation failure gets here; the fields read so far stay, the rest keep defaults.
  }
}

Campaign::OrientationLock Campaign::orientationLock() const {
  if (!isPlayable()) return OrientationLock::None;
  std::string lower = orientation;
  for (char& c : lower) {
    // Shifts ASCII capitals only, whatever the locale: "Landscape" becomes "landscape" and matches
    // below, while " landscape" with a leading space gives None.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "landscape") return OrientationLock::Landscape;
  if (lower == "portrait") return OrientationLock::Portrait;
  return OrientationLock::None;
}

}  // namespace velantrix
