/*
 * Checks which start-up values survive a relaunch: install date, app version, date of the last
 * update and user ID. A launch goes through a new store and client on the same file, and the
 * results are mostly read back through yet another store, so a value held only in memory would not
 * pass. A manual clock and a settable app version let the tests move time and versions between
 * launches. Both are process-wide and are reset after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Extensions/UserDefaults+Velantrix.h"
#include "Middleware/UserDefaultsClient.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestEnvironment.h"

namespace velantrix {
namespace {

constexpr double startWall = 1'800'000'000.0;

// Each "launch" opens a new store and client over the same file, as a new process would, and
// runs the start-up steps in configure's order.
class PersistedSettingsTest : public ::testing::Test {
 protected:
  // With the clock set by hand, stored dates can be compared exactly instead of within a
  // tolerance.
  void SetUp() override {
    platform::Clock::useManualClock(1000.0, startWall);
    setAppVersion("1.0");
  }
  // Later tests in the same process would otherwise inherit the stopped clock and the changed
  // version.
  void TearDown() override {
    platform::Clock::useRealClock();
    platform::Settings::reset();
  }

  static void setAppVersion(const std::string& version) {
    // Reads the current settings first and changes one field, because set() takes the whole group
    // and the other values should stay as they are.
    auto values = platform::Settings::get();
    values.bundleShortVersion = version;
    platform::Settings::set(values);
  }

  // Returns the user ID in effect after the launch. Passing nullopt means that the caller gives no
  // ID, so a stored one is kept or a new one is generated.
  std::string launch(const std::optional<std::string>& userID = std::nullopt) {
    store_ = std::make_shared<platform::UserDefaults>(file_);
    client_ = std::make_unique<UserDefaultsClient>(store_);
    saveAppInstallDateIfNeeded(client_->defaults());
    client_->updateAppVersion();
    return client_->updateUserID(userID);
  }

  // What the file holds, read by a store of its own.
  platform::UserDefaults onDisk() const { return platform::UserDefaults(file_); }

  // Set once per fixture, and each test gets its own fixture, so launches within a test share the
  // file while separate tests do not.
  const std::string file_ = testsupport::makeTempDir("defaults") + "/UserDefaults.json";
  std::shared_ptr<platform::UserDefaults> store_;
  std::unique_ptr<UserDefaultsClient> client_;
};

// 36 characters: upper-case hex digits in groups of 8-4-4-4-12 joined by "-".
bool isUUIDText(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Positions 8, 13, 18 and 23 must hold a dash and the others a digit or A to F. A lower-case
    // "a" fails, and so does a dash anywhere else.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

TEST_F(PersistedSettingsTest, FirstRunWritesAllFourKeysAndTheyOutliveTheProcess) {
  const std::string userID = launch();
  EXPECT_TRUE(isUUIDText(userID)) << userID;

  const auto disk = onDisk();
  EXPECT_EQ(getAppInstallDate(disk), startWall);
  EXPECT_EQ(disk.string(appVersionDefaultsKey), "1.0");
  // A first launch counts as a version change, so the last update date starts out equal to the
  // install date.
  EXPECT_EQ(getAppLastUpdateDate(disk), startWall);
  EXPECT_EQ(disk.string(userIDDefaultsKey), userID);
  // Dates are stored as dates, not as plain numbers.
  EXPECT_FALSE(disk.doubleValue(appInstallDateDefaultsKey).has_value());
  EXPECT_FALSE(disk.doubleValue(appLastUpdateDateDefaultsKey).has_value());
}

TEST_F(PersistedSettingsTest, SameVersionRelaunchKeepsDatesAndUserID) {
  const std::string first = launch();
  // An hour passes, so a date that was wrongly rewritten would read startWall + 3600.
  platform::Clock::advance(3600);
  EXPECT_EQ(launch(), first);

  const auto disk = onDisk();
  EXPECT_EQ(getAppInstallDate(disk), startWall);
  EXPECT_EQ(getAppLastUpdateDate(disk), startWall);
}

TEST_F(PersistedSettingsTest, NewVersionMovesTheLastUpdateDateOnlyOnce) {
  launch();
  platform::Clock::advance(100);
  setAppVersion("2.0");
  launch();
  EXPECT_EQ(onDisk().string(appVersionDefaultsKey), "2.0");
  EXPECT_EQ(getAppLastUpdateDate(onDisk()), startWall + 100);

  // The clock now stands at startWall + 200 while the version is still 2.0, so the date must stay
  // at the + 100 of the launch that brought the new version.
  platform::Clock::advance(100);
  launch();
  EXPECT_EQ(getAppLastUpdateDate(onDisk()), startWall + 100);
  // The install date is never replaced.
  EXPECT_EQ(getAppInstallDate(onDisk()), startWall);
}

TEST_F(PersistedSettingsTest, NoAppVersionWritesNeitherVersionNorLastUpdate) {
  setAppVersion("");
  // Without an app version, only the version step is skipped. The install date and the user ID are
  // still written.
  const std::string userID = launch();
  const auto disk = onDisk();
  EXPECT_FALSE(disk.contains(appVersionDefaultsKey));
  EXPECT_FALSE(disk.contains(appLastUpdateDateDefaultsKey));
  EXPECT_EQ(getAppInstallDate(disk), startWall);
  EXPECT_EQ(disk.string(userIDDefaultsKey), userID);

  // saveAppVersion on its own does nothing either.
  saveAppVersion(*store_);
  EXPECT_FALSE(onDisk().contains(appVersionDefaultsKey));
}

TEST_F(PersistedSettingsTest, GivenUserIDReplacesTheStoredOneForLaterLaunches) {
  const std::string generated = launch();
  EXPECT_EQ(launch("abc"), "abc");
  // No ID is given this time, so the result shows that "abc" was stored and not merely returned by
  // the launch before.
  EXPECT_EQ(launch(), "abc");
  EXPECT_EQ(onDisk().string(userIDDefaultsKey), "abc");
  EXPECT_NE(generated, "abc");
}

TEST_F(PersistedSettingsTest, EmptyGivenUserIDIsStoredAndUsed) {
  launch("abc");
  EXPECT_EQ(launch(""), "");
  EXPECT_EQ(onDisk().string(userIDDefaultsKey), "");
  EXPECT_EQ(launch(), "");
}

TEST_F(PersistedSettingsTest, EveryFreshInstallGetsItsOwnGeneratedUserID) {
  const std::string first = launch();
  // A store in another directory stands for a second installation, with nothing saved in it.
  UserDefaultsClient otherClient(
      std::make_shared<platform::UserDefaults>(testsupport::makeTempDir("other") + "/UserDefaults.json"));
  const std::string second = otherClient.updateUserID(std::nullopt);
  EXPECT_TRUE(isUUIDText(second));
  EXPECT_NE(first, second);
}

TEST_F(PersistedSettingsTest, WronglyTypedStoredValuesReadAsAbsent) {
  {
    // The inner scope ends this store before others open the file. The setters return nullptr when
    // the write succeeded.
    platform::UserDefaults seeded(file_);
    ASSERT_EQ(seeded.setString(appInstallDateDefaultsKey, "yesterday"), nullptr);
    // A plausible moment, but stored as a plain number. It must not be taken for a date, just as
    // the text above must not.
    ASSERT_EQ(seeded.setDouble(appLastUpdateDateDefaultsKey, startWall - 10), nullptr);
    ASSERT_EQ(seeded.setInteger(appVersionDefaultsKey, 1), nullptr);
    ASSERT_EQ(seeded.setInteger(userIDDefaultsKey, 42), nullptr);
  }
  const auto before = onDisk();
  EXPECT_FALSE(getAppInstallDate(before).has_value());
  EXPECT_FALSE(getAppLastUpdateDate(before).has_value());

  // The unusable values count as missing, so the launch writes all four keys afresh over them, as
  // on a first run.
  const std::string userID = launch();
  EXPECT_TRUE(isUUIDText(userID)) << userID;
  const auto disk = onDisk();
  EXPECT_EQ(getAppInstallDate(disk), startWall);
  EXPECT_EQ(disk.string(appVersionDefaultsKey), "1.0");
  EXPECT_EQ(getAppLastUpdateDate(disk), startWall);
}

TEST(UserDefaultsClientStandardTest, UsesTheStandardStoreByDefault) {
  UserDefaultsClient client;
  // Compares addresses: the client must use the shared store itself, not another store with equal
  // contents.
  EXPECT_EQ(&client.defaults(), platform::UserDefaults::standard().get());
}

}  // namespace
}  // namespace velantrix
