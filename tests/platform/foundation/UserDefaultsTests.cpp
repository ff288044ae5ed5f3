#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "support/FsyncCounter.h"
#include "support/TestEnvironment.h"

namespace {

using platform::FileManager;
using platform::UserDefaults;
using platform::dataFromString;

class UserDefaultsTest : public testing::Test {
 protected:
  // The fixture does not create the app folder, so the first write has to succeed without it.
  std::string path = testsupport::makeTempDir("defaults") + "/app/UserDefaults.json";
  void TearDown() override {
    platform::Settings::reset();
    UserDefaults::resetStandard();
  }
  // The values are picked to break under a loose encoding: the largest 64-bit integer would round
  // if it passed through a double, and 2.0 could come back as an integer if only the number were
  // stored.
  void fillEveryType(UserDefaults& d) {
    EXPECT_EQ(d.setString("s", "caf\xC3\xA9"), nullptr);
    EXPECT_EQ(d.setInteger("i", std::numeric_limits<std::int64_t>::min()), nullptr);
    EXPECT_EQ(d.setInteger("big", std::numeric_limits<std::int64_t>::max()), nullptr);
    EXPECT_EQ(d.setDouble("d", 2.0), nullptr);
    EXPECT_EQ(d.setBool("b", false), nullptr);
    EXPECT_EQ(d.setDate("t", 1'700'000'000.25), nullptr);
  }
  void expectEveryType(const UserDefaults& d) {
    EXPECT_EQ(d.string("s"), "caf\xC3\xA9");
    EXPECT_EQ(d.integer("i"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(d.integer("big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(d.doubleValue("d"), 2.0);
    EXPECT_EQ(d.boolean("b"), false);
    EXPECT_EQ(d.date("t"), 1'700'000'000.25);
  }
};

TEST_F(UserDefaultsTest, ValuesKeepTheirTypeAcrossARelaunch) {
  {
    UserDefaults first(path);
    EXPECT_FALSE(first.string("s"));
    fillEveryType(first);
    expectEveryType(first);
  }
  // The first store is gone by now, so what this one knows can only come from the file.
  UserDefaults relaunched(path);
  expectEveryType(relaunched);

  // A value of another type reads as absent, in both directions of each near pair.
  EXPECT_FALSE(relaunched.doubleValue("t"));  // a date is not a double
  EXPECT_FALSE(relaunched.date("d"));         // a double is not a date
  EXPECT_FALSE(relaunched.doubleValue("i"));  // an integer is not a double
  EXPECT_FALSE(relaunched.integer("d"));      // a whole double is not an integer
  EXPECT_FALSE(relaunched.integer("b"));
  EXPECT_FALSE(relaunched.boolean("i"));
  EXPECT_FALSE(relaunched.string("t"));
  EXPECT_FALSE(relaunched.string("missing"));
  EXPECT_TRUE(relaunched.contains("t"));

  // Replacing with another type and removing are written through too.
  EXPECT_EQ(relaunched.setString("t", "now text"), nullptr);
  EXPECT_EQ(relaunched.remove("b"), nullptr);
  // Removing a key that was never set counts as success, not as an error.
  EXPECT_EQ(relaunched.remove("never-there"), nullptr);
  UserDefaults third(path);
  EXPECT_EQ(third.string("t"), "now text");
  EXPECT_FALSE(third.date("t"));
  EXPECT_FALSE(third.contains("b"));
}

// Defaults must outlive the process: each change is synced, the file and then its folder.
TEST_F(UserDefaultsTest, EveryChangeIsSyncedToDisk) {
  UserDefaults defaults(path);
  // Taken after the store is opened, so that only the changes below are counted.
  const std::size_t before = testsupport::fsyncCalls();
  EXPECT_EQ(defaults.setString("s", "v"), nullptr);
  EXPECT_EQ(testsupport::fsyncCalls() - before, 2u);
  EXPECT_EQ(defaults.remove("s"), nullptr);
  // The count runs on from the same starting point: two syncs for the set plus two for the remove.
  EXPECT_EQ(testsupport::fsyncCalls() - before, 4u);
}

TEST_F(UserDefaultsTest, CorruptOrUnreadableFileReadsAsEmptyAndIsReplaced) {
  // The truncated case does hold the key s, so finding it absent below shows that a broken file is
  // dropped as a whole and not read up to the break.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"garbage", "\x01\x02 not json"},
      {"truncated", "{\"s\":{\"type\":\"string\",\"value\":\"x\""},
      {"array", "[1,2,3]"},
      {"empty", ""},
  };
  auto& fm = FileManager::defaultManager();
  for (const auto& [name, content] : files) {
    const std::string file = testsupport::makeTempDir(name) + "/UserDefaults.json";
    ASSERT_EQ(fm.writeAtomically(file, dataFromString(content)), nullptr);
    UserDefaults d(file);
    EXPECT_FALSE(d.contains("s")) << name;
    EXPECT_EQ(d.setInteger("n", 7), nullptr) << name;
    UserDefaults again(file);
    EXPECT_EQ(again.integer("n"), 7) << name;
  }

  // Entries of a foreign shape are skipped; the good ones stay.
  const std::string mixed = testsupport::makeTempDir("mixed") + "/UserDefaults.json";
  // The huge value is 2^64 - 1, beyond the signed 64-bit range; its entry must be skipped rather
  // than wrap round to -1.
  ASSERT_EQ(fm.writeAtomically(mixed, dataFromString(R"({"plain":5,"bad":{"type":"date","value":"x"},)"
                                                       R"("huge":{"type":"integer","value":18446744073709551615},)"
                                                       R"("ok":{"type":"string","value":"yes"}})")),
            nullptr);
  UserDefaults d(mixed);
  EXPECT_EQ(d.string("ok"), "yes");
  EXPECT_FALSE(d.contains("plain"));
  EXPECT_FALSE(d.contains("bad"));
  EXPECT_FALSE(d.contains("huge"));

  // A folder where the file should be: reads as empty, writes fail with an error, never fatal.
  const std::string blocked = testsupport::makeTempDir("blocked") + "/UserDefaults.json";
  // Creating a folder inside makes UserDefaults.json itself a folder, which a file cannot replace.
  ASSERT_EQ(fm.createDirectory(blocked + "/inside"), nullptr);
  UserDefaults b(blocked);
  EXPECT_FALSE(b.contains("x"));
  EXPECT_NE(b.setString("x", "y"), nullptr);
  EXPECT_EQ(b.string("x"), "y");  // kept in memory
}

TEST_F(UserDefaultsTest, RefusesValuesThatCannotBeStored) {
  UserDefaults d(path);
  EXPECT_NE(d.setDouble("nan", std::nan("")), nullptr);
  EXPECT_NE(d.setDate("inf", std::numeric_limits<double>::infinity()), nullptr);
  // The byte FF never occurs in valid UTF-8, so it is refused both as a value and, on the next
  // line, as a key.
  EXPECT_NE(d.setString("bad", "\xFF"), nullptr);
  EXPECT_NE(d.setString("\xFF", "ok"), nullptr);
  // A refused value leaves no entry in memory, unlike a valid value whose write to disk failed.
  EXPECT_FALSE(d.contains("nan"));
  EXPECT_FALSE(d.contains("bad"));
  // The store still writes afterwards.
  EXPECT_EQ(d.setBool("fine", true), nullptr);
  EXPECT_EQ(UserDefaults(path).boolean("fine"), true);
}

TEST_F(UserDefaultsTest, StandardLivesUnderTheConfigFolderByBundleIdentifier) {
  auto values = platform::Settings::get();
  values.bundleIdentifier = "com.example.defaults-test";
  platform::Settings::set(values);
  // Drops any shared store made under the old identifier, so the next standard() call picks up the
  // new one.
  UserDefaults::resetStandard();

  const std::string expected =
      FileManager::defaultManager().configDirectory() + "/com.example.defaults-test/UserDefaults.json";
  EXPECT_EQ(UserDefaults::standardFilePath(), expected);
  auto standard = UserDefaults::standard();
  EXPECT_EQ(standard, UserDefaults::standard());
  EXPECT_EQ(standard->filePath(), expected);
  ASSERT_EQ(standard->setDate("com.velantrix.appInstallDate", 1'800'000'000.0), nullptr);
  EXPECT_TRUE(FileManager::defaultManager().fileExists(expected));

  // A "relaunch": the next standard() reads the file anew.
  UserDefaults::resetStandard();
  auto next = UserDefaults::standard();
  // The old store is still held here, so its address cannot be reused and the comparison is
  // reliable.
  EXPECT_NE(next, standard);
  EXPECT_EQ(next->date("com.velantrix.appInstallDate"), 1'800'000'000.0);
}

// An identifier that names no single folder gives no settings file, as it gives no cache
// folder: the defaults live in memory for the process and nothing is written anywhere, neither
// beside nor above the config folder nor into a file there that such apps would share.
TEST_F(UserDefaultsTest, AnIdentifierThatNamesNoFolderKeepsTheDefaultsInMemoryOnly) {
  namespace fs = std::filesystem;
  const std::string sandbox = testsupport::makeTempDir("no-folder");
  const std::string config = sandbox + "/a/b/config";  // "../../x" stays inside the sandbox
  fs::create_directories(config);
  ASSERT_EQ(FileManager::defaultManager().writeAtomically(config + "/UserDefaults.json", dataFromString("theirs")),
            nullptr);
  const auto snapshot = [&sandbox] {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(sandbox)) {
      const auto data = FileManager::defaultManager().contents(item.path().string());
      files[fs::relative(item.path(), sandbox).string()] = data ? std::string(data->begin(), data->end()) : "";
    }
    return files;
  };
  const auto before = snapshot();
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string restoreConfig = savedConfig ? savedConfig : "";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  for (const std::string& identifier : testsupport::kIdentifiersNamingNoFolder) {
    SCOPED_TRACE("bundle identifier \"" + identifier + "\"");
    auto values = platform::Settings::get();
    values.bundleIdentifier = identifier;
    platform::Settings::set(values);
    UserDefaults::resetStandard();

    EXPECT_EQ(UserDefaults::standardFilePath(), "");
    auto standard = UserDefaults::standard();
    EXPECT_EQ(standard->filePath(), "");
    EXPECT_FALSE(standard->contains("com.velantrix.userID"));
    const std::size_t syncs = testsupport::fsyncCalls();
    EXPECT_EQ(standard->setString("com.velantrix.userID", "user-1"), nullptr);
    EXPECT_EQ(standard->setDate("com.velantrix.appInstallDate", 1'800'000'000.0), nullptr);
    EXPECT_EQ(standard->remove("com.velantrix.appInstallDate"), nullptr);
    EXPECT_EQ(testsupport::fsyncCalls(), syncs);
    // For the rest of the process, the same store holds the values.
    EXPECT_EQ(UserDefaults::standard(), standard);
    EXPECT_EQ(UserDefaults::standard()->string("com.velantrix.userID"), "user-1");
    EXPECT_EQ(snapshot(), before);
  }

  // A name that only starts with dots is one folder.
  auto values = platform::Settings::get();
  values.bundleIdentifier = "..a.b";
  platform::Settings::set(values);
  UserDefaults::resetStandard();
  EXPECT_EQ(UserDefaults::standardFilePath(), config + "/..a.b/UserDefaults.json");
  if (savedConfig) setenv("XDG_CONFIG_HOME", restoreConfig.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
