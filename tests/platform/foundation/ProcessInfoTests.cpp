/*
 * Checks process facts, time zone and locale lookup, date patterns and bundle lookup against fixed
 * inputs. Functions that take their sources as arguments are run through tables; the ones that
 * read the real environment are asked after ScopedEnv has set the variables. Overrides, the manual
 * clock and the settings outlive a single test, so whoever changes one has to put it back.
 * ScopedEnv does this in its destructor, the bundle fixture in TearDown, and the other tests by
 * explicit calls.
 */
#include <gtest/gtest.h>


#include <cstdlib>
#include <map>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/TimeZone.h"
#include "support/TestEnvironment.h"

namespace {

using platform::Bundle;
using platform::DateFormatter;
using platform::Locale;
using platform::ProcessInfo;
using platform::TimeZone;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // The first call for a name records the value from before the test, and later calls leave that
  // record alone. Setting one variable three times, as the first test does, still restores what
  // stood there at the start. nullopt removes the variable, while an empty string leaves it set
  // but empty.
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // The text is copied because the pointer from getenv may stop being valid once the
      // environment changes. A null pointer is kept as nullopt, which makes the destructor unset
      // the variable instead of leaving it empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
    // The C library holds zone data taken from TZ, and localtime_r need not read TZ again by
    // itself, so a new TZ is applied here.
    tzset();
  }
  // Runs even when a failed ASSERT leaves the test early, so the next test starts from the old
  // environment.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    tzset();
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ProcessInfoTest, EnvironmentKeepsUnsetApartFromEmpty) {
  ScopedEnv env;
  env.set("VELANTRIX_TEST_VAR", "value");
  EXPECT_EQ(ProcessInfo::environment("VELANTRIX_TEST_VAR"), "value");
  env.set("VELANTRIX_TEST_VAR", "");
  EXPECT_EQ(ProcessInfo::environment("VELANTRIX_TEST_VAR"), "");
  env.set("VELANTRIX_TEST_VAR", std::nullopt);
  EXPECT_FALSE(ProcessInfo::environment("VELANTRIX_TEST_VAR"));
  // Neither text can name a variable: setenv refuses an empty name and a name that holds "=". The
  // lookup has to answer "unset" for both.
  EXPECT_FALSE(ProcessInfo::environment(""));
  EXPECT_FALSE(ProcessInfo::environment("A=B"));
}

TEST(ProcessInfoTest, CallStackAndProcessName) {
  const auto symbols = ProcessInfo::callStackSymbols();
  // ASSERT rather than EXPECT, because front() below must not be called on an empty list.
  ASSERT_GE(symbols.size(), 3u);  // this test, gtest's runner, main at least
  for (const auto& symbol : symbols) EXPECT_FALSE(symbol.empty());
  // The first frame has to mention the test program, so this check and the next one depend on the
  // name the test target is built under.
  EXPECT_NE(symbols.front().find("test_platform_foundation"), std::string::npos) << symbols.front();

  EXPECT_EQ(ProcessInfo::processName(), "test_platform_foundation");
}

TEST(TimeZoneTest, IdentifierLookupOrder) {
  struct Case {
    std::optional<std::string> tz, file, link;
    std::string expected;
  };
  // The order is TZ, then the file's text, then the link target, then "UTC". An empty TZ or file
  // counts as absent: with TZ "" and the file " Asia/Tokyo \nignored", the first line is trimmed
  // to "Asia/Tokyo". A leading ":" and everything up to "zoneinfo/" are dropped, as is a "posix/"
  // after it; a link that leads elsewhere gives "UTC".
  const std::vector<Case> cases = {
      {"Europe/Paris", "Asia/Tokyo\n", "/usr/share/zoneinfo/America/New_York", "Europe/Paris"},
      {":America/Chicago", std::nullopt, std::nullopt, "America/Chicago"},
      {"/usr/share/zoneinfo/Asia/Kolkata", std::nullopt, std::nullopt, "Asia/Kolkata"},
      {"", " Asia/Tokyo \nignored", std::nullopt, "Asia/Tokyo"},
      {std::nullopt, "Asia/Tokyo", "/usr/share/zoneinfo/America/New_York", "Asia/Tokyo"},
      {std::nullopt, "", "/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {std::nullopt, std::nullopt, "../usr/share/zoneinfo/posix/Europe/Berlin", "Europe/Berlin"},
      {std::nullopt, std::nullopt, "/etc/somewhere-else", "UTC"},
      {std::nullopt, std::nullopt, std::nullopt, "UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeZone::identifierFrom(c.tz, c.file, c.link), c.expected)
        << c.tz.value_or("<unset>") << " / " << c.file.value_or("<none>") << " / " << c.link.value_or("<none>");
  }

  ScopedEnv env;
  env.set("TZ", "Pacific/Auckland");
  EXPECT_EQ(TimeZone::localIdentifier(), "Pacific/Auckland");
  // The override beats TZ until nullopt clears it. ScopedEnv knows nothing of it, so without the
  // clearing call later tests would keep seeing Europe/Vienna.
  TimeZone::setLocalIdentifierOverride("Europe/Vienna");
  EXPECT_EQ(TimeZone::localIdentifier(), "Europe/Vienna");
  TimeZone::setLocalIdentifierOverride(std::nullopt);
  EXPECT_EQ(TimeZone::localIdentifier(), "Pacific/Auckland");
}

TEST(LocaleTest, IdentifierFromPOSIXVariables) {
  // The encoding and the "@" modifier are cut off before the name is judged, so "C.UTF-8" counts
  // as "C" and gives nothing, just like "POSIX" and the empty text.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"en_US.UTF-8", "en_US"}, {"de_DE.UTF-8@euro", "de_DE"}, {"fr_FR", "fr_FR"}, {"pt", "pt"},
      {"C", std::nullopt},      {"POSIX", std::nullopt},       {"C.UTF-8", std::nullopt}, {"", std::nullopt},
      {"../x", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(Locale::identifierFromPOSIX(value), expected) << value;

  ScopedEnv env;
  // Values inherited from the shell would outrank LANG here, so both variables are removed first.
  env.set("LC_ALL", std::nullopt);
  env.set("LANGUAGE", std::nullopt);
  env.set("LANG", "sv_SE.UTF-8");
  EXPECT_EQ(Locale::currentIdentifier(), "sv_SE");
  // Without LANGUAGE the list has one entry, made from the locale with "-" in place of "_".
  EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"sv-SE"});
  env.set("LC_ALL", "nb_NO.UTF-8");
  EXPECT_EQ(Locale::currentIdentifier(), "nb_NO");  // LC_ALL wins over LANG
  // LANG still holds sv_SE.UTF-8 here. An LC_ALL of "C" does not fall through to it but ends the
  // search with the default en_US.
  env.set("LC_ALL", "C");
  EXPECT_EQ(Locale::currentIdentifier(), "en_US");
  env.set("LC_ALL", std::nullopt);
  env.set("LANG", std::nullopt);
  EXPECT_EQ(Locale::currentIdentifier(), "en_US");
  // The list is split at ":", and the empty entry and "C" are left out, so four entries become
  // two.
  env.set("LANGUAGE", "fr_CA:fr::C");
  EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"fr-CA", "fr"}));

  Locale::setCurrentIdentifierOverride("ja_JP");
  // An empty list is a real override and differs from nullopt, which removes the override.
  Locale::setPreferredLanguagesOverride(std::vector<std::string>{});
  EXPECT_EQ(Locale::currentIdentifier(), "ja_JP");
  EXPECT_TRUE(Locale::preferredLanguages().empty());
  Locale::setCurrentIdentifierOverride(std::nullopt);
  Locale::setPreferredLanguagesOverride(std::nullopt);
  EXPECT_EQ(Locale::currentIdentifier(), "en_US");
}

TEST(DateFormatterTest, PatternsInUTCAndLocalTime) {
  // 2026-07-04 09:05:07.042 UTC
  const double morning = 1783155907.042;
  // A single letter prints without padding and a doubled one pads to two digits, so 9 is "9" for H
  // and "09" for HH. The count of S sets the number of decimals: .042 gives "0420" for four and
  // "0" for one. Quoted text is copied as it stands, and two quotes inside it give one apostrophe.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"H:mm:ss.SSSS", "9:05:07.0420"},
      {"HH:mm:ss.SSS", "09:05:07.042"},
      {"yyyy/MM/dd", "2026/07/04"},
      {"yy-M-d", "26-7-4"},
      {"h:mm a", "9:05 AM"},
      {"'at' H 'o''clock'", "at 9 o'clock"},
      {"ss.S", "07.0"},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(DateFormatter::formatUTC(morning, pattern), expected) << pattern;
  EXPECT_EQ(DateFormatter::formatUTC(1783175400.0, "H:mm:ss.SSSS"), "14:30:00.0000");
  // Doubles of this size lie about 0.00000024 apart, so this literal is held as 1783175401 and
  // shows the next whole second.
  EXPECT_EQ(DateFormatter::formatUTC(1783175400.9999999, "H:mm:ss.SSSS"), "14:30:01.0000");
  // Times before 1970 round down to the second: -0.5 is second -1 plus .500, not second 0 minus a
  // half.
  EXPECT_EQ(DateFormatter::formatUTC(-0.5, "yyyy-MM-dd HH:mm:ss.SSS"), "1969-12-31 23:59:59.500");
  EXPECT_EQ(DateFormatter::formatUTC(1783126800.0, "h a"), "1 AM");
  // Midnight is 12 on the 12-hour clock and 0 on the 24-hour clock.
  EXPECT_EQ(DateFormatter::formatUTC(1783123200.0, "h a H"), "12 AM 0");

  ScopedEnv env;
  env.set("TZ", "Asia/Kolkata");  // UTC+5:30, no daylight saving
  EXPECT_EQ(DateFormatter::format(morning, "H:mm:ss.SSSS"), "14:35:07.0420");
  env.set("TZ", "UTC");
  EXPECT_EQ(DateFormatter::format(morning, "H:mm:ss.SSSS"), "9:05:07.0420");
}

TEST(DateFormatterTest, NowComesFromTheClock) {
  ScopedEnv env;
  env.set("TZ", "UTC");
  // The second argument is the wall time that formatNow shows. Advancing by 3600.5 turns
  // 9:05:07.042 into 10:05:07.542.
  platform::Clock::useManualClock(1000.0, 1783155907.042);
  EXPECT_EQ(DateFormatter::formatNow("H:mm:ss.SSSS"), "9:05:07.0420");
  platform::Clock::advance(3600.5);
  EXPECT_EQ(DateFormatter::formatNow("H:mm:ss.SSSS"), "10:05:07.5420");
  // The checks above are EXPECTs, so a failed one still reaches this line and the manual clock
  // does not leak into later tests.
  platform::Clock::useRealClock();
}

// TearDown also runs after a failed ASSERT, which a reset at the end of a test body would not.
class BundleTest : public testing::Test {
 protected:
  void TearDown() override {
    platform::Settings::reset();
    Bundle::setKitResourcesPathOverride(std::nullopt);
  }
};

TEST_F(BundleTest, MainBundleFromSettings) {
  // A copy is changed and stored back whole, so the other settings keep their values. The same
  // copy is used again below with just the version emptied.
  auto values = platform::Settings::get();
  values.bundleIdentifier = "com.example.app";
  values.bundleShortVersion = "2.3";
  values.bundleName = "Example";
  platform::Settings::set(values);
  const Bundle main = Bundle::main();
  EXPECT_EQ(main.identifier(), "com.example.app");
  EXPECT_EQ(main.shortVersion(), "2.3");
  EXPECT_EQ(main.name(), "Example");
  auto found = Bundle::withIdentifier("com.example.app");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->shortVersion(), "2.3");
  EXPECT_FALSE(Bundle::withIdentifier("com.example.other"));
  EXPECT_FALSE(Bundle::withIdentifier(""));

  values.bundleShortVersion = "";  // no version text: the entry is absent
  platform::Settings::set(values);
  EXPECT_FALSE(Bundle::main().shortVersion());
  EXPECT_FALSE(Bundle::main().objectForInfoDictionaryKey("CFBundleShortVersionString"));
}

TEST_F(BundleTest, KitBundleByIdentifierWithResources) {
  auto& fm = platform::FileManager::defaultManager();
  const std::string folder = testsupport::makeTempDir("kit-resources");
  // A null error means success. These files must be in place before the lookups below, and a
  // failed write stops the test instead of showing up as a missing resource.
  ASSERT_EQ(fm.writeAtomically(folder + "/Info.json", platform::dataFromString(R"({"CFBundleShortVersionString":"0.1.0","Build":7})")), nullptr);
  ASSERT_EQ(fm.writeAtomically(folder + "/rating_full.png", platform::dataFromString("png")), nullptr);
  ASSERT_EQ(fm.createDirectory(folder + "/nibs"), nullptr);
  ASSERT_EQ(fm.writeAtomically(folder + "/nibs/CampaignVC.json", platform::dataFromString("{}")), nullptr);
  Bundle::setKitResourcesPathOverride(folder);

  auto kit = Bundle::withIdentifier(Bundle::kKitIdentifier);
  ASSERT_TRUE(kit);
  EXPECT_EQ(kit->identifier(), "com.velantrix.Velantrix");
  EXPECT_EQ(kit->shortVersion(), "0.1.0");
  // Values keep their JSON type: Build comes back as the number 7, not as text.
  EXPECT_EQ(kit->objectForInfoDictionaryKey("Build"), platform::Json(7));
  EXPECT_EQ(kit->resourcePath(), folder);
  EXPECT_EQ(kit->pathForResource("rating_full", "png"), folder + "/rating_full.png");
  EXPECT_EQ(kit->pathForResource("nibs/CampaignVC.json"), folder + "/nibs/CampaignVC.json");
  // A path is returned for a file that exists, so a well-formed name without a file gives nothing.
  EXPECT_FALSE(kit->pathForResource("rating_half_full", "png"));
  // Names must stay inside the resource folder, so a step to the parent, an absolute path and an
  // empty name are refused. /etc/passwd normally exists on Unix systems, so the refusal there does
  // not come from a missing file.
  EXPECT_FALSE(kit->pathForResource("../" + std::string("x")));
  EXPECT_FALSE(kit->pathForResource("/etc/passwd"));
  EXPECT_FALSE(kit->pathForResource(""));

  // A version entry that is not text is not a version.
  ASSERT_EQ(fm.writeAtomically(folder + "/Info.json", platform::dataFromString(R"({"CFBundleShortVersionString":1})")), nullptr);
  EXPECT_FALSE(Bundle::withIdentifier(Bundle::kKitIdentifier)->shortVersion());
  // A corrupt Info.json leaves only the identifier.
  ASSERT_EQ(fm.writeAtomically(folder + "/Info.json", platform::dataFromString("{broken")), nullptr);
  // The bundle is looked up again because Info.json has changed since the first lookup.
  kit = Bundle::withIdentifier(Bundle::kKitIdentifier);
  ASSERT_TRUE(kit);
  EXPECT_EQ(kit->identifier(), "com.velantrix.Velantrix");
  EXPECT_FALSE(kit->shortVersion());

  // No resources folder: no bundle (a broken build).
  Bundle::setKitResourcesPathOverride(folder + "/missing");
  EXPECT_FALSE(Bundle::withIdentifier(Bundle::kKitIdentifier));
}

}  // namespace
