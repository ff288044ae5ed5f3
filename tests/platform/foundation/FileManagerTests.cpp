/*
 * Checks the file manager against the real file system: creating, removing, writing, moving,
 * listing and reading, and the standard folders it derives from environment variables.
 * FileManagerTest works through the process's default manager inside a temporary folder made for
 * each test, puts files there with write() and looks at what is left with namesIn(). Success from
 * a mutating call is mostly a null error, while queries answer with an optional that is absent on
 * failure. SearchPathTest touches no folders but changes environment variables and the app
 * settings, which are process-wide, so both must be put back before another test runs.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"
#include "support/FsyncCounter.h"
#include "support/TestEnvironment.h"

namespace {

using platform::Data;
using platform::FileManager;
using platform::dataFromString;

// googletest builds a new fixture object for each test, so `dir` is made afresh each time and one
// test's files don't show up in another's listings.
class FileManagerTest : public testing::Test {
 protected:
  FileManager& fm = FileManager::defaultManager();
  std::string dir = testsupport::makeTempDir("fm");

  // The parent folder must already exist, since writeAtomically() doesn't create it. A failed
  // ASSERT here returns from this helper only; the calling test is marked failed but carries on.
  void write(const std::string& relative, const std::string& text) {
    ASSERT_EQ(fm.writeAtomically(dir + "/" + relative, dataFromString(text)), nullptr) << relative;
  }
  // Lists one level, without "." and "..", in no particular order, so callers that expect more
  // than one name sort first. A missing folder makes the iterator throw.
  std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(FileManagerTest, CreatesFoldersAndRefusesAFileInTheWay) {
  const std::string deep = dir + "/a/b/c";
  EXPECT_EQ(fm.createDirectory(deep), nullptr);
  bool isDirectory = false;
  EXPECT_TRUE(fm.fileExists(deep, isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_EQ(fm.createDirectory(deep), nullptr);  // existing folder is fine with parents

  write("file", "x");
  const auto inTheWay = fm.createDirectory(dir + "/file");
  ASSERT_NE(inTheWay, nullptr);
  EXPECT_EQ(inTheWay->domain(), platform::kCocoaErrorDomain);
  // A parent that is a regular file can't be turned into a folder, so asking for parents doesn't
  // help here.
  EXPECT_NE(fm.createDirectory(dir + "/file/sub"), nullptr);

  // Passing false turns off the creation of parents, so the absent "missing" is an error instead
  // of being made on the way.
  EXPECT_NE(fm.createDirectory(dir + "/missing/child", false), nullptr);
  EXPECT_NE(fm.createDirectory(deep, false), nullptr);  // exists: an error without parents
  EXPECT_EQ(fm.createDirectory(dir + "/single", false), nullptr);
  EXPECT_TRUE(fm.fileExists(dir + "/file", isDirectory));
  EXPECT_FALSE(isDirectory);
}

TEST_F(FileManagerTest, RemoveItemNeverFollowsLinks) {
  const std::string outside = testsupport::makeTempDir("outside");
  // The path climbs out of `dir` and back down, which reaches `outside` only because both
  // temporary folders share a parent.
  write("../" + std::filesystem::path(outside).filename().string() + "/keep.txt", "keep");
  ASSERT_EQ(fm.createDirectory(dir + "/tree/sub"), nullptr);
  write("tree/sub/f", "f");
  std::filesystem::create_directory_symlink(outside, dir + "/tree/linkToOutside");
  std::filesystem::create_symlink(outside + "/keep.txt", dir + "/tree/fileLink");
  std::filesystem::create_directory_symlink(outside, dir + "/topLink");

  // A link given directly is removed itself.
  EXPECT_EQ(fm.removeItem(dir + "/topLink"), nullptr);
  // symlink_status() looks at the link itself. A plain exists() would follow it and answer for
  // `outside`, which is still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "/topLink")));
  // A tree holding links is removed without touching what they point at.
  EXPECT_EQ(fm.removeItem(dir + "/tree"), nullptr);
  EXPECT_FALSE(fm.fileExists(dir + "/tree"));
  // A deleted file would give an absent optional, which never equals data, so this one check
  // covers both existence and content.
  EXPECT_EQ(fm.contents(outside + "/keep.txt"), dataFromString("keep"));

  const auto missing = fm.removeItem(dir + "/nothing");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->code(), platform::cocoaerror::kFileNoSuchFile);
  EXPECT_NE(fm.removeItem(""), nullptr);
}

TEST_F(FileManagerTest, AtomicWriteReplacesAndLeavesNoTemporaryFiles) {
  write("f.bin", "first");
  write("f.bin", "second, longer");
  EXPECT_EQ(fm.contents(dir + "/f.bin"), dataFromString("second, longer"));
  write("f.bin", "");
  // An empty file reads as present but empty data, which differs from the absent result for a file
  // that can't be read.
  EXPECT_EQ(fm.contents(dir + "/f.bin"), Data{});
  Data binary(300000);
  // The cast keeps the low eight bits: index 36 gives 252 and index 37 gives 259 - 256 = 3. The
  // bytes run through all 256 values, zero included, so treating the data as text would show.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(fm.writeAtomically(dir + "/f.bin", binary), nullptr);
  EXPECT_EQ(fm.contents(dir + "/f.bin"), binary);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"f.bin"});

  // The parent must exist; a folder in the way fails; nothing is left behind either way.
  EXPECT_NE(fm.writeAtomically(dir + "/no/such/f", binary), nullptr);
  ASSERT_EQ(fm.createDirectory(dir + "/folder"), nullptr);
  EXPECT_NE(fm.writeAtomically(dir + "/folder", binary), nullptr);
  EXPECT_EQ(namesIn(dir + "/folder"), std::vector<std::string>{});
  std::vector<std::string> names = namesIn(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f.bin", "folder"}));

  // A name at the file system's limit still fits its temporary file.
  const std::string longName(255, 'n');
  // A temporary name made by adding a suffix to this one would be too long to create, so it has to
  // be formed some other way.
  ASSERT_EQ(fm.writeAtomically(dir + "/folder/" + longName, binary), nullptr);
  EXPECT_EQ(fm.contents(dir + "/folder/" + longName), binary);
  EXPECT_EQ(namesIn(dir + "/folder"), std::vector<std::string>{longName});

  EXPECT_TRUE(fm.createFile(dir + "/created", dataFromString("c")));
  EXPECT_EQ(fm.contents(dir + "/created"), dataFromString("c"));
  EXPECT_TRUE(fm.createFile(dir + "/empty"));
  EXPECT_EQ(fm.contents(dir + "/empty"), Data{});
  EXPECT_FALSE(fm.createFile(dir + "/no/such/file"));
}

// The cache's writes skip the syncs (its folder is wiped at every start); settings and
// defaults keep them, for the file and then for the folder that holds its new name.
TEST_F(FileManagerTest, OnlyAWriteThatMustSurviveAPowerLossIsSynced) {
  // An absent durability makes the loop leave the argument out, so the default itself is exercised
  // and not merely a value equal to it.
  struct Case {
    const char* name;
    std::optional<FileManager::Durability> durability;  // absent: the default
    std::size_t syncs;
  };
  for (const Case& c : {Case{"default", std::nullopt, 2}, Case{"power loss", FileManager::Durability::PowerLoss, 2},
                        Case{"process end", FileManager::Durability::ProcessEnd, 0}}) {
    SCOPED_TRACE(c.name);
    // The counter keeps running across writes, so only the difference around a single write is
    // compared.
    const std::size_t before = testsupport::fsyncCalls();
    const std::string path = dir + "/" + c.name;
    ASSERT_EQ(c.durability ? fm.writeAtomically(path, dataFromString("first"), *c.durability)
                           : fm.writeAtomically(path, dataFromString("first")),
              nullptr);
    EXPECT_EQ(testsupport::fsyncCalls() - before, c.syncs);
    EXPECT_EQ(fm.contents(path), dataFromString("first"));
  }
  // Unsynced, it is still atomic: the old content until the rename, no temporary file after.
  write("cached", "old");
  ASSERT_EQ(fm.writeAtomically(dir + "/cached", dataFromString("new"), FileManager::Durability::ProcessEnd), nullptr);
  EXPECT_EQ(fm.contents(dir + "/cached"), dataFromString("new"));
  EXPECT_NE(fm.writeAtomically(dir + "/no/such/f", dataFromString("x"), FileManager::Durability::ProcessEnd), nullptr);
  std::vector<std::string> names = namesIn(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cached", "default", "power loss", "process end"}));
}

TEST_F(FileManagerTest, MoveReplacingSwapsTheFileInWholeAndNamesTheCause) {
  write("received", "new body");
  write("video.mp4", "old body");
  ASSERT_EQ(fm.moveReplacing(dir + "/received", dir + "/video.mp4"), nullptr);
  EXPECT_EQ(fm.contents(dir + "/video.mp4"), dataFromString("new body"));
  EXPECT_FALSE(fm.fileExists(dir + "/received"));

  // A link at the destination is replaced, its target left alone.
  write("target", "target");
  std::filesystem::create_symlink(dir + "/target", dir + "/link");
  // The first move took "received" away, so it has to be written again before each further move.
  write("received", "through no link");
  ASSERT_EQ(fm.moveReplacing(dir + "/received", dir + "/link"), nullptr);
  EXPECT_FALSE(std::filesystem::is_symlink(dir + "/link"));
  // Had the move written through the link, this file would now hold "through no link".
  EXPECT_EQ(fm.contents(dir + "/target"), dataFromString("target"));

  // A folder in the way: the file system's error, with its cause.
  ASSERT_EQ(fm.createDirectory(dir + "/folder.mp4"), nullptr);
  write("received", "x");
  const platform::ErrorPtr error = fm.moveReplacing(dir + "/received", dir + "/folder.mp4");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), platform::kCocoaErrorDomain);
  // This is the system's text for EISDIR, the error rename() gives when a file would replace a
  // folder.
  EXPECT_NE(error->message().find("Is a directory"), std::string::npos) << error->message();
  EXPECT_EQ(fm.contents(dir + "/received"), dataFromString("x"));  // the caller decides what to do with it
}

TEST_F(FileManagerTest, ContentsOfMissingOrFolderIsAbsent) {
  EXPECT_FALSE(fm.contents(dir + "/missing"));
  EXPECT_FALSE(fm.contents(dir));
  EXPECT_FALSE(fm.contents(""));
}

TEST_F(FileManagerTest, EnumerationListsFoldersBeforeTheirContentsInReaddirOrder) {
  // Parents are created by default, so "c/d/e" also makes "c" and "c/d"; both appear in the
  // expected list.
  for (const char* folder : {"b", "b/inner", "a", "c/d/e"}) ASSERT_EQ(fm.createDirectory(dir + "/" + folder), nullptr);
  for (const char* file : {"top.txt", "b/one", "b/inner/deep.txt", "a/x", "c/d/e/leaf", "b/two"}) write(file, file);
  // If links were followed, entries such as "a/linkToB/one" would turn up and the sorted lists
  // would differ.
  std::filesystem::create_directory_symlink(dir + "/b", dir + "/a/linkToB");

  // The trailing slash must not leak into the results: names come back relative to the folder,
  // without a leading slash.
  const auto listed = fm.enumerate(dir + "/");
  ASSERT_TRUE(listed);
  const std::vector<std::string> expected = {"top.txt", "b", "b/one", "b/inner", "b/inner/deep.txt", "b/two", "a",
                                             "a/x", "a/linkToB", "c", "c/d", "c/d/e", "c/d/e/leaf"};
  // The order among siblings depends on the file system, so the set of entries is compared sorted,
  // and the order is checked separately below.
  std::vector<std::string> sorted = *listed, expectedSorted = expected;
  std::sort(sorted.begin(), sorted.end());
  std::sort(expectedSorted.begin(), expectedSorted.end());
  EXPECT_EQ(sorted, expectedSorted);  // every entry once, links not followed

  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < listed->size(); ++i) position[(*listed)[i]] = i;
  for (const auto& entry : *listed) {
    // Depth first: everything between a folder and its next sibling lies inside the folder.
    const auto slash = entry.find_last_of('/');
    // A top-level entry has no listed parent to compare with.
    if (slash != std::string::npos) {
      const std::string parent = entry.substr(0, slash);
      EXPECT_LT(position[parent], position[entry]) << entry;
      // For "b/two" this walks what was listed since "b", perhaps "b/one", "b/inner" and
      // "b/inner/deep.txt"; each must start with "b/". Calling rfind with position 0 tests just
      // the start of the string.
      for (std::size_t i = position[parent] + 1; i < position[entry]; ++i)
        EXPECT_EQ((*listed)[i].rfind(parent + "/", 0), 0u) << (*listed)[i] << " inside " << parent;
    }
  }

  // Siblings come in the order readdir gives them.
  std::vector<std::string> readdirOrder;
  // Reading the folder again gives a comparable order only while nothing in it changes, so no file
  // may be added between enumerate() and this loop.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") readdirOrder.push_back(n);
    closedir(d);
  }
  std::vector<std::string> topLevel;
  for (const auto& entry : *listed)
    if (entry.find('/') == std::string::npos) topLevel.push_back(entry);
  EXPECT_EQ(topLevel, readdirOrder);

  EXPECT_EQ(fm.enumerate(dir + "/c/d/e"), std::vector<std::string>{"leaf"});
  EXPECT_FALSE(fm.enumerate(dir + "/missing"));
  EXPECT_FALSE(fm.enumerate(dir + "/top.txt"));
}

TEST_F(FileManagerTest, FreeSpaceOfTheFileSystem) {
  const auto space = fm.freeSpace(dir);
  ASSERT_TRUE(space);
  EXPECT_GT(*space, 0u);
  EXPECT_FALSE(fm.freeSpace(dir + "/missing"));
}

class SearchPathTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only variables that are set get saved. One set to an empty string is saved as empty, so it
    // is not confused with one that was unset.
    for (const char* name : kNames)
      if (const char* value = std::getenv(name)) saved_[name] = value;
  }
  void TearDown() override {
    // A name missing from the map was unset before the test, so it is unset again. TearDown also
    // runs after a failed assertion.
    for (const char* name : kNames) {
      if (auto it = saved_.find(name); it != saved_.end()) setenv(name, it->second.c_str(), 1);
      else unsetenv(name);
    }
  }
  // A test that changes another variable must add it here, or the change outlives the test.
  static constexpr const char* kNames[] = {"HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME"};
  std::map<std::string, std::string> saved_;
  FileManager& fm = FileManager::defaultManager();
};

TEST_F(SearchPathTest, XDGVariablesElseHome) {
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CACHE_HOME", "/x/cache/", 1);
  setenv("XDG_DOCUMENTS_DIR", "/x/docs", 1);
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  // The trailing slash of the variable's value is dropped, so appending "/name" gives no double
  // slash.
  EXPECT_EQ(fm.cachesDirectory(), "/x/cache");
  EXPECT_EQ(fm.documentsDirectory(), "/x/docs");
  EXPECT_EQ(fm.configDirectory(), "/x/config");

  unsetenv("XDG_CACHE_HOME");
  // An empty value counts as unset and falls back to HOME.
  setenv("XDG_DOCUMENTS_DIR", "", 1);
  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // relative values are ignored
  EXPECT_EQ(fm.cachesDirectory(), "/home/someone/.cache");
  EXPECT_EQ(fm.documentsDirectory(), "/home/someone/Documents");
  EXPECT_EQ(fm.configDirectory(), "/home/someone/.config");

  // Each app's Caches and settings folders are its own, named by one rule.
  using platform::Settings;
  // The fixture doesn't restore settings; the test does so itself further down. The checks in
  // between are EXPECTs, which carry on after a failure, whereas an ASSERT would return early and
  // leave the changed settings behind.
  const platform::SettingsValues saved = Settings::get();
  platform::SettingsValues settings = saved;
  settings.bundleIdentifier = "com.example.app-a";
  Settings::set(settings);
  EXPECT_EQ(fm.applicationCachesDirectory(), "/home/someone/.cache/com.example.app-a");
  EXPECT_EQ(fm.applicationConfigDirectory(), "/home/someone/.config/com.example.app-a");
  for (const std::string& identifier : testsupport::kIdentifiersNamingNoFolder) {
    settings.bundleIdentifier = identifier;
    Settings::set(settings);
    // The answer is an empty path and not the shared root, so a caller can't mistake the folder of
    // every app for its own.
    EXPECT_EQ(fm.applicationCachesDirectory(), "") << identifier;
    EXPECT_EQ(fm.applicationConfigDirectory(), "") << identifier;
  }
  // Leading dots are fine when the whole name is neither "." nor "..": this is an ordinary folder
  // name.
  settings.bundleIdentifier = "..a.b";
  Settings::set(settings);
  EXPECT_EQ(fm.applicationCachesDirectory(), "/home/someone/.cache/..a.b");
  EXPECT_EQ(fm.applicationConfigDirectory(), "/home/someone/.config/..a.b");
  Settings::set(saved);

  // The cache root is never "/" or empty.
  setenv("XDG_CACHE_HOME", "/", 1);
  // With both variables at "/", the cache variable is passed over and HOME is joined without
  // doubling the slash, giving "/.cache".
  setenv("HOME", "/", 1);
  EXPECT_EQ(fm.cachesDirectory(), "/.cache");
  unsetenv("HOME");
  // Without HOME the exact fallback is left open; the test holds it only to being neither empty
  // nor the root.
  EXPECT_FALSE(fm.cachesDirectory().empty());
  EXPECT_NE(fm.cachesDirectory(), "/");
}

}  // namespace
