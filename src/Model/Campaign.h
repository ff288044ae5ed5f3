#pragma once
// One video campaign (video + HTML end card) or one playable campaign, built from one element of
// the campaigns answer's "data" list. Shared by reference (std::shared_ptr<Campaign>).
// Threads: built on the URL session's callback queue, handed on to its precaching controller;
// once cached only the flags change: isUsed from any thread (atomic), isRewarded on the main
// thread. `identifier` may be replaced before the record is cached (reuse by hash).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/JSON.h"

namespace velantrix {

class Campaign {
 public:
  enum class OrientationLock { None, Landscape, Portrait };

  // Never fails and never throws: a missing key, a null or a value of another JSON form keeps
  // the field's default; a non-object gives a record of defaults. `identifier` is always new.
  explicit Campaign(const platform::Json& json);
  Campaign(const Campaign&) = delete;
  Campaign& operator=(const Campaign&) = delete;

  // Fresh upper-case UUID text; never read from the JSON.
  std::string identifier;
  // JSON fields, written only by the constructor.
  std::string campaignID;                          // "campaignId"
  std::string impressionID;                        // "impressionId"
  std::string videoURL;                            // "videoUrl"
  std::string trackingURL;                         // "trackingUrl"
  std::string preparedTrackingURL;                 // "preparedTrackingUrl"
  std::string trackingHash;                        // "trackingHash"
  std::vector<std::string> endURL;                 // "endUrl" (a list; the first is the end card)
  std::string hash;                                // "hash"
  std::vector<std::string> playableAssetsURLs;     // "playableAssetsUrls"
  std::string type;                                // "type"
  std::string tag;                                 // "tag"
  std::string baseURL;                             // "baseUrl"
  std::int64_t rewardAmount = 0;                   // "rewardAmount"
  std::string adUnitType;                          // "adUnitType"
  std::string rewardMethod;                        // "rewardMethod"
  std::vector<std::vector<std::string>> endAssets; // "endAssets"
  std::string storeAppID;                          // "storeAppId"
  std::string customImage;                         // "customImage"
  std::string orientation;                         // "orientation"
  std::string zippedURL;                           // "zippedUrl"

  // Set once by the campaign screen when it takes the record; read by cache look-ups anywhere.
  bool isUsed() const { return isUsed_.load(std::memory_order_acquire); }
  void setUsed(bool used) { isUsed_.store(used, std::memory_order_release); }
  // Atomically takes the record: true for the one caller that turned the flag from false to true.
  bool markUsed() { return !isUsed_.exchange(true, std::memory_order_acq_rel); }

  // Main thread only: set just before the reward question, so it is asked at most once.
  bool isRewarded = false;

  // The meanings of the kind texts, compared exactly.
  bool isPlayable() const { return type == "playable"; }
  bool isRewardedVideo() const { return adUnitType == "rewarded_video"; }
  bool isClientRewarded() const { return rewardMethod == "client"; }
  // Playables only, after ASCII lower-casing: "landscape" or "portrait"; else no lock.
  OrientationLock orientationLock() const;

 private:
  std::atomic<bool> isUsed_{false};
};

}  // namespace velantrix
