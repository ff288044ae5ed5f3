#pragma once
// The device and app description: the JSON body of "/api/init" and, with "log" added, of
// "/api/logError". Stateless; runs on the caller's thread; reads every fact anew on each call.
#include <optional>
#include <string>

#include "platform/foundation/JSON.h"
#include "velantrix/VelantrixParameters.h"

namespace velantrix {

class InitRequestBuilder {
 public:
  InitRequestBuilder() = delete;

  // A JSON object, never failing, with at least "appId", "userId", "osVersion", "manufacturer"
  // ("apple"), "sWidth" and "sHeight" (points, floating point), "platform" (the device model),
  // "model" (the hardware identifier), "rooted" (boolean), "timezone", "volumeLevel" and
  // "batteryLevel" (32-bit floating-point values; -1 when the level is unknown) and
  // "batteryState". With parameters: "gender" when its value is text, "age" when it is a whole
  // number (std::int64_t), "dateOfBirth" ("yyyy/MM/dd", local time) when it is a date; any
  // other kind is left out. Then, each only when it exists: "package", "sdkVersion", "idfa"
  // (only while advertising tracking is enabled), "carrier", "locale", "diskFreeSize" (decimal
  // digits as text), "appVersion", "firstInstallTime" and "lastUpdateTime" (milliseconds since
  // 1970, whole seconds times 1000). Key order carries no meaning.
  //
  // Side effects, as on the device: battery monitoring is switched on for the readings and off
  // afterwards, whatever it was before; the jailbreak probe may leave its file behind.
  static platform::Json requestBody(const std::string& appID, const std::string& userID,
                                    const std::optional<VelantrixParameters>& parameters);
};

}  // namespace velantrix
