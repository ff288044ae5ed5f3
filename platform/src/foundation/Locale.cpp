/*
 * Works out the user's locale identifier and language list from environment variables, unless an
 * override has been set for the process. The overrides share one mutex; the getters copy them out
 * under it and release it before they turn to the environment. The language list falls back to the
 * current identifier, so without an override it holds at least one entry.
 */
#include "platform/foundation/Locale.h"

#include <mutex>

#include "platform/foundation/ProcessInfo.h"

namespace platform {

namespace {

constexpr const char* kFallbackIdentifier = "en_US";

struct Overrides {
  std::mutex mutex;
  std::optional<std::string> identifier;
  std::optional<std::vector<std::string>> languages;
};
Overrides& overrides() {
  static Overrides o;
  return o;
}

// "en_US" -> "en-US".
std::string languageTag(std::string identifier) {
  for (char& c : identifier)
    if (c == '_') c = '-';
  return identifier;
}

}  // namespace

std::optional<std::string> Locale::identifierFromPOSIX(const std::string& value) {
  // With neither mark present the whole text is kept. "de_DE.UTF-8@euro" gives "de_DE", and
  // "C.UTF-8" gives "C", which the next line turns down.
  std::string id = value.substr(0, value.find_first_of(".@"));
  if (id.empty() || id == "C" || id == "POSIX") return std::nullopt;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return std::nullopt;
  return id;
}

std::string Locale::currentIdentifier() {
  {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    if (o.identifier) return *o.identifier;
  }
  for (const char* variable : {"LC_ALL", "LANG"}) {
    if (auto value = ProcessInfo::environment(variable); value && !value->empty()) {
      // A set LC_ALL wins even when it is "C": the locale is then the fallback.
      if (auto id = identifierFromPOSIX(*value)) return *id;
      return kFallbackIdentifier;
    }
  }
  return kFallbackIdentifier;
}

std::vector<std::string> Locale::preferredLanguages() {
  {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    if (o.languages) return *o.languages;
  }
  std::vector<std::string> languages;
  if (auto list = ProcessInfo::environment("LANGUAGE")) {
    std::size_t start = 0;
    // "<=" lets the piece after the last ":" be read too: "de:fr" gives 0-2 and 3-5, then start is
    // 6 and the loop ends. Empty pieces yield no identifier and are skipped.
    while (start <= list->size()) {
      const auto end = std::min(list->find(':', start), list->size());
      if (auto id = identifierFromPOSIX(list->substr(start, end - start))) languages.push_back(languageTag(*id));
      start = end + 1;
    }
  }
  // The lock must be released by now, as currentIdentifier() takes the same non-recursive mutex.
  if (languages.empty()) languages.push_back(languageTag(currentIdentifier()));
  return languages;
}

void Locale::setCurrentIdentifierOverride(std::optional<std::string> identifier) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.identifier = std::move(identifier);
}

void Locale::setPreferredLanguagesOverride(std::optional<std::vector<std::string>> languages) {
  auto& o = overrides();
  std::lock_guard lock(o.mutex);
  o.languages = std::move(languages);
}

}  // namespace platform
