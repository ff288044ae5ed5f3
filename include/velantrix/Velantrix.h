#pragma once
// The kit's facade: every operation is static and may be called from any thread. This header
// holds what the kit offers so far: the test-mode log and the kit's diagnostic channels.
// Nothing here needs the kit to be configured, and nothing here blocks or fails.
#include <optional>
#include <string>

#include "velantrix/VelantrixParameters.h"

namespace velantrix {

class Velantrix {
 public:
  // An instance holds nothing; everything is class-level.
  Velantrix() = default;

  // The keys of the parameters a host passes at configure (see VelantrixParameters.h).
  static constexpr const char* ageKey = velantrix::ageKey;                        // "age"
  static constexpr const char* genderKey = velantrix::genderKey;                  // "gender"
  static constexpr const char* dateOfBirthdayKey = velantrix::dateOfBirthdayKey;  // "dateOfBirth"
  static constexpr const char* userIDKey = velantrix::userIDKey;                  // "userId"

  // The whole in-memory test-mode log: each line that printLog() kept, followed by "\n", in the
  // order appended. "" until the ad server has put the kit into test mode and a line was logged.
  // Never cleared. Returns a copy.
  static std::string getLog();

  // ---- Diagnostics used throughout the kit ---------------------------------------------

  // While test mode is on: forms "VELANTRIX LOG: " + local time "H:mm:ss.SSSS" + " : " +
  // message, appends it and "\n" to the in-memory log, then prints it to the standard output.
  // Does nothing while test mode is off. Runs on the caller's thread.
  static void printLog(const std::string& message);

  // Sends the message, followed by "\n" + each call-stack symbol of the calling thread, to the
  // ad server's "/api/logError" with the app id and user id of the last session start. Does
  // nothing when the message is absent or either id is not known yet (the message is dropped,
  // not kept for later). Starts the request on the caller's thread and waits for no answer;
  // the outcome is not reported to anyone.
  static void logError(std::optional<std::string> errorMessage);

  // Whether the ad server has put the kit into test mode (the session start's "isTest").
  // False when the process starts.
  static bool isTestMode();
};

}  // namespace velantrix
