#pragma once
// The user's locale and preferred languages, from the POSIX locale variables. Thread-safe.
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Locale {
 public:
  // The current locale's identifier, as "en_US": the host's override, else $LC_ALL, else
  // $LANG, without the codeset and modifier ("de_DE.UTF-8@euro" gives "de_DE"); "C", "POSIX"
  // or nothing usable give "en_US".
  static std::string currentIdentifier();
  // The user's preferred languages as language tags ("en-US"), first the most preferred:
  // the host's override, else $LANGUAGE's list, else the current locale. Empty only when
  // the override is an empty list (a device with no preferred language).
  static std::vector<std::string> preferredLanguages();

  // Host and tests; std::nullopt goes back to the environment's values.
  static void setCurrentIdentifierOverride(std::optional<std::string> identifier);
  static void setPreferredLanguagesOverride(std::optional<std::vector<std::string>> languages);

  // "de_DE.UTF-8@euro" -> "de_DE"; absent for "", "C", "POSIX" and "C.UTF-8".
  static std::optional<std::string> identifierFromPOSIX(const std::string& value);
};

}  // namespace platform
