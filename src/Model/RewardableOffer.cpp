#include "Model/RewardableOffer.h"

#include "Model/JSONReaders.h"
#include "platform/foundation/UUID.h"

namespace velantrix {

RewardableOffer::RewardableOffer(const platform::Json& json) : identifier(platform::makeUUIDString()) {
  try {
    jsonread::readString(json, "trackingUrl", trackingURL);
    if (const auto* value = jsonread::objectMember(json, "offer")) offer = *value;
    jsonread::readString(json, "impressionId", impressionID);
  } catch (...) {
    // Only an allocation failure gets here (copying a large offer); keep the defaults.
    offer = platform::Json::object();
  }
}

}  // namespace velantrix
