#pragma once
// The offer that fills the rewardable popup, built from the whole top-level object of the offers
// answer (no envelope). Immutable once built: built and filled into the template on the URL
// session's callback queue, then shared read-only (std::shared_ptr<const RewardableOffer>).
#include <string>

#include "platform/foundation/JSON.h"

namespace velantrix {

class RewardableOffer {
 public:
  // Never fails and never throws; missing or mistyped keys keep the defaults.
  explicit RewardableOffer(const platform::Json& json);
  RewardableOffer(const RewardableOffer&) = delete;
  RewardableOffer& operator=(const RewardableOffer&) = delete;

  // Fresh upper-case UUID text, never read from the JSON; names the popup page's folder.
  std::string identifier;
  std::string impressionID;  // "impressionId"
  std::string trackingURL;   // "trackingUrl"
  // "offer" taken whole when it is an object (nested values as parsed), else an empty object.
  // Keys iterate in sorted order.
  platform::Json offer = platform::Json::object();
};

}  // namespace velantrix
