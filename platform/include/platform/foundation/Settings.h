#pragma once
// The kit's settings, with defaults, overridable by the host in code and, for the example
// program, by environment variables (applyEnvironment). Thread-safe: readers take a copy.
#include <cstdint>
#include <string>

namespace platform {

struct SettingsValues {
  // HTTPS base URL of the ad server, without a trailing "/".
  std::string adServerBaseURL = "https://ads.velantrix.com";
  // HTTPS host of the offer-wall page.
  std::string offerWallHost = "offerwall.velantrix.com";
  // CA bundle file for TLS verification; empty = the system's default store.
  std::string caBundlePath;
  // Body caps: API answers and creative downloads.
  std::uint64_t apiBodyCapBytes = 16ull * 1024 * 1024;
  std::uint64_t creativeBodyCapBytes = 256ull * 1024 * 1024;
  // Ceiling on one whole transfer, against a server that drips forever (seconds).
  double transferCeilingSeconds = 600.0;
  // The longest a request waits for one of a busy host's shared connections before it opens one
  // of its own (seconds); not part of its idle time-out.
  double connectionWaitSeconds = 0.25;
  // Zip extraction caps.
  std::uint64_t zipMaxEntries = 10000;
  std::uint64_t zipMaxTotalBytes = 512ull * 1024 * 1024;
  // Root under which device probes resolve absolute paths (the jailbreak probe).
  std::string deviceRoot = "/";
  // The host application's bundle identifier and versions (app description). A host must set
  // bundleIdentifier to its own (reverse-DNS, e.g. "com.yourcompany.yourapp") before its first
  // call into the kit: it names the app's own user-defaults folder, which keeps the kit's user
  // id, and its own Caches folder, which the kit empties at start. Hosts that keep the default
  // share one user id and one cache; one that names no folder (empty, "." or "..", a "/" or a
  // control byte) gets no cache folder, and every creative write fails.
  std::string bundleIdentifier = "com.example.host";
  std::string bundleShortVersion = "1.0";
  std::string bundleName = "Host";
};

class Settings {
 public:
  static SettingsValues get();
  static void set(const SettingsValues& values);
  // Back to the defaults (tests).
  static void reset();
  // Reads VELANTRIX_BASE_URL, VELANTRIX_OFFERWALL_HOST, VELANTRIX_CA_BUNDLE,
  // VELANTRIX_DEVICE_ROOT and VELANTRIX_BUNDLE_ID when set.
  static void applyEnvironment();
};

}  // namespace platform
