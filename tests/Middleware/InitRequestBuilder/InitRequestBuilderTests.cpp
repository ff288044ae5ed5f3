/*
 * Checks the JSON body that InitRequestBuilder::requestBody makes from device, app, store and host
 * data, and calls the helpers hardware, isJailbroken and remainingFreeSpace directly. The facts
 * come from process-wide objects and environment variables, so SetUp pins them, a test changes the
 * ones it is about and calls build(), and TearDown resets the shared state for the next test. A
 * test that changes the bundle identifier also drops the standard store before it builds again,
 * because stored dates belong to one identifier. Much of the checking is about presence: an
 * optional fact that cannot be had leaves its key out of the body.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Extensions/UIDevice+Velantrix.h"
#include "Extensions/UserDefaults+Velantrix.h"
#include "Middleware/InitRequestBuilder.h"
#include "Middleware/UserDefaultsClient.h"
#include "platform/adsupport/AdvertisingIdentifier.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioSession.h"
#include "platform/telephony/Telephony.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"
#include "support/TestEnvironment.h"
#include "velantrix/Version.h"

namespace velantrix {
namespace {

namespace fs = std::filesystem;
using platform::Json;

// Creates the parent folders first, because an ofstream does not make them and would silently
// write nothing. The default empty text is enough where only the existence of a file counts, as
// with the jailbreak markers.
void writeFile(const std::string& path, const std::string& contents = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << contents;
}

// Every device fact pinned to a known value; the device root, Documents folder and kit
// resources are fresh temporary folders of each test.
class InitRequestBuilderTest : public ::testing::Test {
 protected:
  // The environment and the settings are in place before any test body asks for a body, since the
  // builder takes everything but its three arguments from this shared state.
  void SetUp() override {
    deviceRoot_ = testsupport::makeTempDir("root");
    documents_ = testsupport::makeTempDir("documents");
    kitResources_ = testsupport::makeTempDir("kit");
    // The variable belongs to the whole process, so its value is kept for TearDown before the
    // temporary folder replaces it.
    if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR")) savedDocuments_ = documents;
    setenv("XDG_DOCUMENTS_DIR", documents_.c_str(), 1);
    // A value inherited from the shell would win over the machine name set below and change
    // "model".
    unsetenv("SIMULATOR_MODEL_IDENTIFIER");
    pinTimeZone("UTC");

    platform::SettingsValues settings;
    settings.deviceRoot = deviceRoot_;
    // A new identifier for each test gives it a store of its own: dates saved by one test cannot
    // show up as firstInstallTime in the next.
    settings.bundleIdentifier = "com.example.builder-" + std::to_string(++counter_);
    settings.bundleShortVersion = "2.5";
    platform::Settings::set(settings);
    // Must come after Settings::set, so that the next standard() call opens the store of the new
    // identifier and not the one already held.
    platform::UserDefaults::resetStandard();

    auto& device = platform::Device::current();
    device.setModel("Linux");
    device.setSystemVersion("6.1.0-test");
    device.setHardwareMachine("x86_64");
    device.setBattery(platform::BatteryReading{0.55f, platform::DeviceBatteryState::Charging});
    platform::Screen::main().setSize(390, 844);
    platform::AudioSession::sharedInstance().setOutputVolume(0.3f);
    platform::Locale::setPreferredLanguagesOverride(std::vector<std::string>{"fr-CA", "en-US"});
    platform::Telephony::setCarrier(platform::Telephony::CarrierInfo{"Carrier One"});
    // With the override, sdkVersion is read from the Info.json written next. Its "3.1.4" is a test
    // value, independent of the version the library is built as.
    platform::Bundle::setKitResourcesPathOverride(kitResources_);
    writeFile(kitResources_ + "/Info.json", R"({"CFBundleShortVersionString": "3.1.4"})");
  }

  // Undoes what SetUp and the tests changed, including things only some tests touch, such as the
  // advertising identifier and the simulator variable. The settings are reset before the store, in
  // the same order as in SetUp.
  void TearDown() override {
    platform::Device::current().resetForTesting();
    platform::Screen::main().resetForTesting();
    platform::AudioSession::sharedInstance().resetForTesting();
    platform::AdvertisingIdentifierManager::sharedManager().resetForTesting();
    platform::Telephony::resetForTesting();
    platform::Locale::setPreferredLanguagesOverride(std::nullopt);
    platform::TimeZone::setLocalIdentifierOverride(std::nullopt);
    platform::Bundle::setKitResourcesPathOverride(std::nullopt);
    platform::Settings::reset();
    platform::UserDefaults::resetStandard();
    unsetenv("SIMULATOR_MODEL_IDENTIFIER");
    unsetenv("TZ");
    // The C library keeps the zone it last read, so removing TZ has no sure effect on local time
    // until tzset runs.
    tzset();
    setenv("XDG_DOCUMENTS_DIR", savedDocuments_.c_str(), 1);
  }

  // Sets the zone in two places that must agree: TZ for the C library's local time functions and
  // the override for the identifier that the platform layer reports.
  static void pinTimeZone(const std::string& zone) {
    setenv("TZ", zone.c_str(), 1);
    tzset();
    platform::TimeZone::setLocalIdentifierOverride(zone);
  }

  // Without an argument the host passes no parameters, so gender, age and dateOfBirth must be
  // absent from the result.
  static Json build(const std::optional<VelantrixParameters>& parameters = std::nullopt) {
    return InitRequestBuilder::requestBody("app-1", "user-1", parameters);
  }

  std::string deviceRoot_;
  std::string documents_;
  std::string kitResources_;
  std::string savedDocuments_;
  // Shared by all tests of the process, as GoogleTest makes a new fixture object for each test and
  // an ordinary member would start at 0 every time.
  static inline int counter_ = 0;
};

TEST_F(InitRequestBuilderTest, BaseKeysHaveTheirValuesAndJSONTypes) {
  auto defaults = platform::UserDefaults::standard();
  // The fraction is cut before the multiplication: 1700000000.999 becomes 1700000000 and then
  // 1700000000000 ms, not 1700000000999. The negative date next shows the direction of the cut:
  // -1.5 becomes -1 and then -1000, where rounding down would give -2000.
  ASSERT_EQ(defaults->setDate(appInstallDateDefaultsKey, 1'700'000'000.999), nullptr);
  ASSERT_EQ(defaults->setDate(appLastUpdateDateDefaultsKey, -1.5), nullptr);  // cut toward zero
  // One marker file under the device root is enough to make "rooted" true below.
  writeFile(deviceRoot_ + "/etc/apt/sources.list");

  Json body = build();

  EXPECT_EQ(body["appId"], "app-1");
  EXPECT_EQ(body["userId"], "user-1");
  EXPECT_EQ(body["osVersion"], "6.1.0-test");
  EXPECT_EQ(body["manufacturer"], "apple");
  EXPECT_EQ(body["platform"], "Linux");
  EXPECT_EQ(body["model"], "x86_64");
  EXPECT_EQ(body["timezone"], "UTC");
  EXPECT_EQ(body["batteryState"], "CHARGING");
  EXPECT_EQ(body["locale"], "fr-CA");
  EXPECT_EQ(body["carrier"], "Carrier One");
  EXPECT_EQ(body["package"], platform::Settings::get().bundleIdentifier);
  EXPECT_EQ(body["appVersion"], "2.5");
  EXPECT_EQ(body["sdkVersion"], "3.1.4");
  EXPECT_FALSE(body.contains("idfa"));  // tracking is off by default

  // Screen sizes are floating-point points; volume and battery are 32-bit float values.
  ASSERT_TRUE(body["sWidth"].is_number_float());
  ASSERT_TRUE(body["sHeight"].is_number_float());
  EXPECT_EQ(body["sWidth"].get<double>(), 390.0);
  EXPECT_EQ(body["sHeight"].get<double>(), 844.0);
  ASSERT_TRUE(body["volumeLevel"].is_number_float());
  // The float is widened to double without rounding to a short decimal: 0.3f is about 0.3000000119
  // as a double, so a comparison with the literal 0.3 would fail. The battery level below follows
  // the same rule.
  EXPECT_EQ(body["volumeLevel"].get<double>(), static_cast<double>(0.3f));
  ASSERT_TRUE(body["batteryLevel"].is_number_float());
  EXPECT_EQ(body["batteryLevel"].get<double>(), static_cast<double>(0.55f));

  ASSERT_TRUE(body["rooted"].is_boolean());
  EXPECT_TRUE(body["rooted"].get<bool>());

  // The free space travels as text made of digits only, unlike the other numbers of the body, so a
  // sign, a unit or a decimal point would fail here.
  ASSERT_TRUE(body["diskFreeSize"].is_string());
  const std::string free = body["diskFreeSize"];
  EXPECT_FALSE(free.empty());
  EXPECT_EQ(free.find_first_not_of("0123456789"), std::string::npos) << free;

  // The type is checked apart from the value, because a floating-point number could hold the same
  // value and still be the wrong JSON type.
  ASSERT_TRUE(body["firstInstallTime"].is_number_integer());
  EXPECT_EQ(body["firstInstallTime"].get<std::int64_t>(), 1'700'000'000'000);
  EXPECT_EQ(body["lastUpdateTime"].get<std::int64_t>(), -1000);

  EXPECT_FALSE(body.contains("gender"));
  EXPECT_FALSE(body.contains("age"));
  EXPECT_FALSE(body.contains("dateOfBirth"));
}

// Takes each source away in its own manner: empty settings, no carrier, no preferred language, a
// deleted Documents folder and a version that is a number instead of text. The dates are missing
// because the store is new, and idfa because tracking is off.
TEST_F(InitRequestBuilderTest, OptionalKeysAreLeftOutWhenTheFactIsMissing) {
  platform::SettingsValues settings = platform::Settings::get();
  settings.bundleIdentifier = "";
  settings.bundleShortVersion = "";
  platform::Settings::set(settings);
  // The identifier has just changed, so the store held for the old one must not answer the next
  // build.
  platform::UserDefaults::resetStandard();
  platform::Telephony::setCarrier(std::nullopt);
  platform::Locale::setPreferredLanguagesOverride(std::vector<std::string>{});
  fs::remove_all(documents_);
  writeFile(kitResources_ + "/Info.json", R"({"CFBundleShortVersionString": 314})");

  Json body = build();
  for (const char* key : {"package", "appVersion", "sdkVersion", "carrier", "idfa", "diskFreeSize",
                          "firstInstallTime", "lastUpdateTime"}) {
    EXPECT_FALSE(body.contains(key)) << key;
  }
  // The thirteen base keys are always there.
  for (const char* key : {"appId", "userId", "osVersion", "manufacturer", "sWidth", "sHeight", "platform", "model",
                          "rooted", "timezone", "volumeLevel", "batteryLevel", "batteryState"}) {
    EXPECT_TRUE(body.contains(key)) << key;
  }
}

// Tells apart a carrier without a name, which gives no key, from a carrier whose name is empty,
// which gives an empty string.
TEST_F(InitRequestBuilderTest, CarrierAndDatesFollowTheirPresenceRules) {
  platform::Telephony::setCarrier(platform::Telephony::CarrierInfo{std::nullopt});
  EXPECT_FALSE(build().contains("carrier"));
  platform::Telephony::setCarrier(platform::Telephony::CarrierInfo{""});
  EXPECT_EQ(build()["carrier"], "");  // an existing value is sent as given, empty text too

  // A value of another type under the date keys is no date.
  auto defaults = platform::UserDefaults::standard();
  // The same number as a valid install date, stored as a plain double: the stored type decides,
  // not whether the value could be read as seconds.
  ASSERT_EQ(defaults->setDouble(appInstallDateDefaultsKey, 1'700'000'000.0), nullptr);
  EXPECT_FALSE(build().contains("firstInstallTime"));
}

// The stored date times 1000 must fit 64 bits; a date past that is a corrupt store and is left
// out. The largest second that fits is INT64_MAX / 1000 = 9223372036854775, which no double
// holds: the doubles around it are 9223372036854774 (fits) and 9223372036854776 (does not).
TEST_F(InitRequestBuilderTest, StoredDatesAtTheEdgeOfTheMillisecondRange) {
  struct Case {
    double seconds;
    // Unset means that firstInstallTime must be absent.
    std::optional<std::int64_t> milliseconds;
  };
  // 9223372036854774 s gives 9223372036854774000 ms, below INT64_MAX (9223372036854775807), while
  // 9223372036854776 s would give 9223372036854776000, which is 193 too many. From 2^63 upward the
  // seconds alone no longer fit, so the range has to be checked before the conversion to an
  // integer, which is undefined for such a double. -2^63 still converts, but its product does not
  // fit.
  const Case cases[] = {
      {9'223'372'036'854'774.0, 9'223'372'036'854'774'000},
      {-9'223'372'036'854'774.0, -9'223'372'036'854'774'000},
      {9'223'372'036'854'776.0, std::nullopt},
      {-9'223'372'036'854'776.0, std::nullopt},
      {0x1p63, std::nullopt},
      {-0x1p63, std::nullopt},
      {1e300, std::nullopt},
      {-1e300, std::nullopt},
  };
  auto defaults = platform::UserDefaults::standard();
  for (const Case& c : cases) {
    ASSERT_EQ(defaults->setDate(appInstallDateDefaultsKey, c.seconds), nullptr);
    const Json body = build();
    if (c.milliseconds) {
      ASSERT_TRUE(body.contains("firstInstallTime")) << c.seconds;
      EXPECT_EQ(body["firstInstallTime"].get<std::int64_t>(), *c.milliseconds) << c.seconds;
    } else {
      EXPECT_FALSE(body.contains("firstInstallTime")) << std::fixed << c.seconds;
    }
  }
}

// Configure's start-up steps on the standard store, then the description.
TEST_F(InitRequestBuilderTest, FirstStartUpDescribesBothDatesAndAnAppWithoutVersionHasNoUpdateTime) {
  // The install date is saved before the version step, as the comparison of the two dates below
  // relies on that order. Both are whole seconds times 1000, hence the remainder of 0.
  auto defaults = platform::UserDefaults::standard();
  saveAppInstallDateIfNeeded(*defaults);
  UserDefaultsClient(defaults).updateAppVersion();
  Json body = build();
  ASSERT_TRUE(body.contains("firstInstallTime"));
  ASSERT_TRUE(body.contains("lastUpdateTime"));
  EXPECT_EQ(body["firstInstallTime"].get<std::int64_t>() % 1000, 0);
  EXPECT_EQ(body["lastUpdateTime"].get<std::int64_t>() % 1000, 0);
  EXPECT_GE(body["lastUpdateTime"].get<std::int64_t>(), body["firstInstallTime"].get<std::int64_t>());

  platform::SettingsValues settings = platform::Settings::get();
  // Another identifier means an empty store, so this is a first start again, now for an app that
  // states no version. The local pointer must be fetched anew after the reset, or the steps would
  // write to the earlier store.
  settings.bundleIdentifier += "-unversioned";
  settings.bundleShortVersion = "";
  platform::Settings::set(settings);
  platform::UserDefaults::resetStandard();
  defaults = platform::UserDefaults::standard();
  saveAppInstallDateIfNeeded(*defaults);
  UserDefaultsClient(defaults).updateAppVersion();
  body = build();
  EXPECT_TRUE(body.contains("firstInstallTime"));
  // Without a version the version step records no update date, while the install date does not
  // depend on it.
  EXPECT_FALSE(body.contains("lastUpdateTime"));
  EXPECT_FALSE(body.contains("appVersion"));
}

TEST_F(InitRequestBuilderTest, AdvertisingIdentifierOnlyWhileTrackingIsEnabled) {
  auto& advertising = platform::AdvertisingIdentifierManager::sharedManager();
  // The identifier is set while tracking is still off, so its absence from the first body is due
  // to the switch and not to a missing value. It is given in lower case and expected in upper
  // case.
  ASSERT_TRUE(advertising.setAdvertisingIdentifier("0a1b2c3d-4e5f-6789-abcd-ef0123456789"));
  Json off = build();
  EXPECT_FALSE(off.contains("idfa"));

  advertising.setAdvertisingTrackingEnabled(true);
  Json on = build();
  EXPECT_EQ(on["idfa"], "0A1B2C3D-4E5F-6789-ABCD-EF0123456789");

  // What remains must be equal, which shows that the switch adds idfa and changes no other key.
  on.erase("idfa");
  on.erase("diskFreeSize");  // free space may move between the two calls
  off.erase("diskFreeSize");
  EXPECT_EQ(on, off);
}

TEST_F(InitRequestBuilderTest, BatteryMonitoringIsSwitchedOffAfterwards) {
  auto& device = platform::Device::current();
  // Monitoring is already on before the build, and the build still leaves it off: the earlier
  // state is not restored.
  device.setBatteryMonitoringEnabled(true);
  Json body = build();
  EXPECT_FALSE(device.isBatteryMonitoringEnabled());
  // Read while monitoring was on: the real level, not the "monitoring off" -1.
  EXPECT_EQ(body["batteryLevel"].get<double>(), static_cast<double>(0.55f));
}

// ---- Host parameters ----------------------------------------------------------------------

struct HostCase {
  const char* name;
  VelantrixParameters parameters;
  // For this and the next field, unset means that the key must be absent from the body.
  std::optional<Json> gender;
  std::optional<Json> age;
};
// Test names show the case, not its bytes.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class HostParametersTest : public InitRequestBuilderTest, public ::testing::WithParamInterface<HostCase> {};

// Runs once for each row of the table below, on the pinned device of the base fixture. No row
// holds a real date, so dateOfBirth must be absent in all of them.
TEST_P(HostParametersTest, OnlyValuesOfTheRightKindAreCopied) {
  const HostCase& c = GetParam();
  Json body = build(c.parameters);
  if (c.gender) {
    EXPECT_EQ(body["gender"], *c.gender);
  } else {
    EXPECT_FALSE(body.contains("gender"));
  }
  if (c.age) {
    ASSERT_TRUE(body.contains("age"));
    // Requires an integer in JSON, so an age sent as 30.0 would not pass even though its value is
    // 30.
    EXPECT_TRUE(body["age"].is_number_integer());
    EXPECT_EQ(body["age"], *c.age);
  } else {
    EXPECT_FALSE(body.contains("age"));
  }
  EXPECT_FALSE(body.contains("dateOfBirth"));
}

// Age is taken only from a 64-bit integer and gender only from text; nothing is converted, so
// 30.0, "30" and true give no age. Keys are matched with their case, so "Gender" is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, HostParametersTest,
    ::testing::Values(
        HostCase{"IntegerAgeAndTextGender", {{"age", std::int64_t{30}}, {"gender", std::string("female")}}, Json("female"), Json(30)},
        HostCase{"EmptyGenderIsKept", {{"gender", std::string("")}}, Json(""), std::nullopt},
        HostCase{"AgeWithFraction", {{"age", 30.5}}, std::nullopt, std::nullopt},
        HostCase{"AgeAsWholeDouble", {{"age", 30.0}}, std::nullopt, std::nullopt},
        HostCase{"AgeAsDigitText", {{"age", std::string("30")}}, std::nullopt, std::nullopt},
        HostCase{"AgeAsFlag", {{"age", true}}, std::nullopt, std::nullopt},
        HostCase{"GenderAsNumber", {{"gender", std::int64_t{5}}}, std::nullopt, std::nullopt},
        HostCase{"DateOfBirthAsText", {{"dateOfBirth", std::string("2000/01/01")}}, std::nullopt, std::nullopt},
        HostCase{"OtherKeysIgnored", {{"userId", std::string("u")}, {"Gender", std::string("x")}}, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

TEST_F(InitRequestBuilderTest, DateOfBirthIsTheLocalCalendarDate) {
  pinTimeZone("America/New_York");  // UTC-5 in winter
  // 2000-12-31 23:30 in New York is already 2001-01-01 04:30 UTC.
  const double lastEvening = 978'323'400;
  // 2001-01-01 00:00 in New York.
  const double newYear = 978'325'200;
  // 2021-07-04 00:00 UTC is still the 3rd in New York.
  const double utcMidnight = 1'625'356'800;

  // The first two instants are 1800 seconds apart and fall on either side of local midnight:
  // 978325200 - 5 * 3600 is 2001-01-01 00:00. A date formatted in UTC would give 2001/01/01 for
  // both.
  EXPECT_EQ(build(VelantrixParameters{{"dateOfBirth", ParameterDate{lastEvening}}})["dateOfBirth"], "2000/12/31");
  EXPECT_EQ(build(VelantrixParameters{{"dateOfBirth", ParameterDate{newYear}}})["dateOfBirth"], "2001/01/01");
  // In July New York is four hours behind UTC, so this instant is 20:00 on the 3rd. The offset
  // must be that of the date itself, not of the present day.
  EXPECT_EQ(build(VelantrixParameters{{"dateOfBirth", ParameterDate{utcMidnight}}})["dateOfBirth"], "2021/07/03");
}

// ---- Device extension ---------------------------------------------------------------------

TEST_F(InitRequestBuilderTest, BatteryStateWords) {
  using State = platform::DeviceBatteryState;
  const std::pair<State, const char*> cases[] = {
      {State::Charging, "CHARGING"}, {State::Full, "FULL"}, {State::Unplugged, "NOT_CHARGING"}, {State::Unknown, "UNKNOWN"}};
  for (const auto& [state, word] : cases) {
    platform::Device::current().setBattery(platform::BatteryReading{0.5f, state});
    EXPECT_EQ(build()["batteryState"], word);
  }
  // The level -1 of an unknown battery is sent as it is and the key stays. -1 is exact in both
  // float and double, so no cast is needed here.
  platform::Device::current().setBattery(platform::BatteryReading{-1.0f, State::Unknown});
  EXPECT_EQ(build()["batteryLevel"].get<double>(), -1.0);
}

TEST_F(InitRequestBuilderTest, HardwareFromSimulatorVariableElseTrimmedMachineName) {
  auto& device = platform::Device::current();
  // The length 11 keeps the four NUL bytes after the seven letters, which a plain literal would
  // lose. Control characters and white space are trimmed at both ends only, and each byte outside
  // ASCII becomes one question mark, so the two bytes of an accented letter give two.
  const std::pair<std::string, std::string> machines[] = {
      {std::string("aarch64\0\0\0\0", 11), "aarch64"},
      {"\x01\tx86_64\r\n", "x86_64"},
      {"arm 64", "arm 64"},                // inner characters are kept
      {"caf\xC3\xA9", "caf??"},            // not ASCII: still valid text
  };
  for (const auto& [raw, expected] : machines) {
    device.setHardwareMachine(raw);
    EXPECT_EQ(hardware(device), expected);
  }
  // The variable wins over the machine name set last in the loop, and its outer spaces stay
  // because trimming applies to the machine name alone.
  setenv("SIMULATOR_MODEL_IDENTIFIER", " iPhone14,2 ", 1);
  EXPECT_EQ(build()["model"], " iPhone14,2 ");  // unchanged
}

TEST_F(InitRequestBuilderTest, JailbreakMarkersAreFoundInOrderUnderTheDeviceRoot) {
  auto& device = platform::Device::current();
  const char* markers[] = {"/Applications/Cydia.app/Info.plist", "/Library/MobileSubstrate/MobileSubstrate.dylib",
                           "/bin/bash", "/usr/sbin/sshd", "/etc/apt/sources.list"};
  for (const char* marker : markers) {
    // Clears the marker of the round before, so each path has to be recognised on its own.
    fs::remove_all(deviceRoot_);
    // With this folder the probe could succeed and would leave its file, so the missing file below
    // proves that the marker alone gave the answer.
    fs::create_directories(deviceRoot_ + "/private");
    writeFile(deviceRoot_ + marker);
    EXPECT_TRUE(isJailbroken(device)) << marker;
    // A marker answers at once: the probe file is not touched.
    EXPECT_FALSE(fs::exists(deviceRoot_ + "/private/jailbreak.txt")) << marker;
  }
}

TEST_F(InitRequestBuilderTest, JailbreakProbeFileDecidesWhenNoMarkerExists) {
  auto& device = platform::Device::current();
  // No "/private" folder: the probe file cannot be created.
  EXPECT_FALSE(isJailbroken(device));
  // The body carries the same answer as the direct call.
  EXPECT_FALSE(build()["rooted"].get<bool>());

  // A writable "/private": the probe succeeds and its file stays behind.
  fs::create_directories(deviceRoot_ + "/private");
  EXPECT_TRUE(build()["rooted"].get<bool>());
  EXPECT_TRUE(fs::is_regular_file(deviceRoot_ + "/private/jailbreak.txt"));
  EXPECT_EQ(fs::file_size(deviceRoot_ + "/private/jailbreak.txt"), 0u);
  EXPECT_TRUE(isJailbroken(device));  // a second probe rewrites it
}

TEST_F(InitRequestBuilderTest, FreeSpaceOfTheDocumentsFileSystem) {
  auto& device = platform::Device::current();
  const auto free = remainingFreeSpace(device);
  ASSERT_TRUE(free.has_value());
  // The call is made right after the reading, and the 64 MiB allowed below (67108864 bytes) covers
  // what other processes write or free in between.
  const auto expected = fs::space(documents_).available;
  // The file system is live; both readings come from the same statvfs fields.
  EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(expected), 64.0 * 1024 * 1024);

  // With the folder gone there is no value at all, not 0, which is why diskFreeSize is left out of
  // the body in that case.
  fs::remove_all(documents_);
  EXPECT_FALSE(remainingFreeSpace(device).has_value());
}

}  // namespace
}  // namespace velantrix

namespace velantrix {
namespace {

// The kit's own bundle ships with the source tree and states the version the library is built as.
TEST_F(InitRequestBuilderTest, SdkVersionComesFromTheKitsOwnBundle) {
  // Takes back the override from SetUp, which would otherwise answer with the fixed "3.1.4".
  platform::Bundle::setKitResourcesPathOverride(std::nullopt);
  EXPECT_EQ(build()["sdkVersion"], kVersion);
}

}  // namespace
}  // namespace velantrix
