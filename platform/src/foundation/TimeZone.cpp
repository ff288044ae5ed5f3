/*
 * Finds the identifier of the local time zone. An override wins; otherwise localIdentifier()
 * gathers the TZ variable, the first line of /etc/timezone and the target of the /etc/localtime
 * link, and identifierFrom() takes the first that yields a name, or "UTC". The choice depends on
 * the arguments alone, and names are not checked against the zone database.
 */
#include "platform/foundation/TimeZone.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/foundation/ProcessInfo.h"

namespace platform {

namespace {

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& overrideStorage() {
  static std::optional<std::string> value;
  return value;
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// "/usr/share/zoneinfo/Europe/Paris" -> "Europe/Paris"; also for "posix/" and "right/" trees.
std::optional<std::string> zoneFromPath(const std::string& path) {
  static constexpr std::string_view kMarker = "zoneinfo/";
  const auto at = path.rfind(kMarker);
  if (at == std::string::npos) return std::nullopt;
  std::string zone = path.substr(at + kMarker.size());
  // rfind() from position 0 is a prefix test. ".../zoneinfo/posix/Europe/Paris" leaves
  // "posix/Europe/Paris" above and "Europe/Paris" here.
  for (const char* tree : {"posix/", "right/"})
    if (zone.rfind(tree, 0) == 0) zone = zone.substr(std::string_view(tree).size());
  if (zone.empty()) return std::nullopt;
  return zone;
}

}  // namespace

std::string TimeZone::identifierFrom(const std::optional<std::string>& tzVariable,
                                     const std::optional<std::string>& timezoneFile,
                                     const std::optional<std::string>& localtimeLinkTarget) {
  if (tzVariable) {
    std::string tz = trimmed(*tzVariable);
    if (!tz.empty() && tz.front() == ':') tz.erase(0, 1);  // ":Europe/Paris" names a file
    if (!tz.empty()) {
      // A path counts only if it runs through "zoneinfo/"; "/tmp/zone" falls through to the next
      // source. Other text is returned as it stands, a rule such as "CET-1CEST" included.
      if (tz.front() == '/') {
        if (auto zone = zoneFromPath(tz)) return *zone;
      } else {
        return tz;
      }
    }
  }
  if (timezoneFile) {
    std::string firstLine = timezoneFile->substr(0, timezoneFile->find('\n'));
    firstLine = trimmed(firstLine);
    if (!firstLine.empty()) return firstLine;
  }
  if (localtimeLinkTarget) {
    if (auto zone = zoneFromPath(*localtimeLinkTarget)) return *zone;
  }
  return "UTC";
}

std::string TimeZone::localIdentifier() {
  {
    std::lock_guard lock(overrideMutex());
    if (overrideStorage()) return *overrideStorage();
  }
  std::optional<std::string> file;
  if (std::ifstream in("/etc/timezone"); in) {
    std::string line;
    std::getline(in, line);
    // An empty file still sets this, to an empty line that identifierFrom() passes over.
    file = line;
  }
  std::optional<std::string> link;
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  // The link may be relative, as the marker is searched for anywhere in it. If /etc/localtime is a
  // plain file, read_symlink() reports an error and this source stays absent.
  if (!ec) link = target.string();
  return identifierFrom(ProcessInfo::environment("TZ"), file, link);
}

void TimeZone::setLocalIdentifierOverride(std::optional<std::string> identifier) {
  std::lock_guard lock(overrideMutex());
  overrideStorage() = std::move(identifier);
}

}  // namespace platform
