#pragma once
// The parameters a host passes when it configures the kit: a map from text keys to values of a
// few kinds. Plain values; copy them freely.
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "platform/foundation/UserDefaults.h"

namespace velantrix {

// A date: seconds since 1970-01-01 UTC.
using ParameterDate = platform::UserDefaults::Date;

// One value: text, a whole number, a number with a fraction, a flag or a date. The kind counts
// as given: the integer 30 is an age, the double 30.0 and the text "30" are not.
using ParameterValue = std::variant<std::string, std::int64_t, double, bool, ParameterDate>;
using VelantrixParameters = std::map<std::string, ParameterValue>;

// The keys the kit reads.
// Text: sent as the user's gender.
inline constexpr const char* genderKey = "gender";
// Whole number (std::int64_t): sent as the user's age.
inline constexpr const char* ageKey = "age";
// Date: sent as "yyyy/MM/dd" in the device's local time zone.
inline constexpr const char* dateOfBirthdayKey = "dateOfBirth";
// Text: the host's own id for the user, kept from then on.
inline constexpr const char* userIDKey = "userId";

}  // namespace velantrix
