/*
 * Runs createDirectoryIfNeeded against real folders under a temporary root and checks what is on
 * disk afterwards. The function returns nothing and is expected not to throw, so the tests judge
 * it by the file system alone: folders made, existing contents kept, and nothing created where
 * creation is impossible.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildRun.h"
#include "support/TestEnvironment.h"
#include "velantrix/FileManagerExtensions.h"

namespace velantrix {
namespace {

namespace fs = std::filesystem;

class CreateDirectoryIfNeededTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so each one asks for its own root.
  std::string root_ = testsupport::makeTempDir("mkdir");
};

TEST_F(CreateDirectoryIfNeededTest, CreatesEveryMissingParent) {
  const std::string path = root_ + "/a/b/c";
  createDirectoryIfNeeded(path);
  EXPECT_TRUE(fs::is_directory(root_ + "/a"));
  EXPECT_TRUE(fs::is_directory(root_ + "/a/b"));
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(CreateDirectoryIfNeededTest, LeavesAnExistingFolderAndItsContents) {
  const std::string path = root_ + "/kept";
  fs::create_directory(path);
  // The marker file would be lost if the folder were deleted and made again.
  std::ofstream(path + "/inside.txt") << "x";
  createDirectoryIfNeeded(path);
  EXPECT_TRUE(fs::is_regular_file(path + "/inside.txt"));
}

TEST_F(CreateDirectoryIfNeededTest, AFileInTheWayIsLeftUnchangedSilently) {
  const std::string path = root_ + "/file";
  std::ofstream(path) << "content";
  EXPECT_NO_THROW(createDirectoryIfNeeded(path));
  EXPECT_TRUE(fs::is_regular_file(path));
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "content");

  // Below a file nothing can be made, and nothing surfaces.
  EXPECT_NO_THROW(createDirectoryIfNeeded(path + "/sub/deeper"));
  EXPECT_FALSE(fs::exists(path + "/sub"));
}

TEST_F(CreateDirectoryIfNeededTest, AnUnwritableParentCreatesNothingAndSurfacesNothing) {
  const std::string locked = root_ + "/locked";
  fs::create_directory(locked);
  // Root ignores folder permissions; a read-only mount (in a child process) stops it too.
  if (geteuid() == 0 && !testsupport::onFaultyDisk(testsupport::DiskFault::ReadOnly, locked)) return;
  // Mode 0500 lets the owner list and enter the folder but not write, so "x" cannot be made in it.
  if (geteuid() != 0) chmod(locked.c_str(), 0500);
  EXPECT_NO_THROW(createDirectoryIfNeeded(locked + "/x/y"));
  EXPECT_FALSE(fs::exists(locked + "/x"));
  // Gives the write permission back, so that the folder can be cleaned up.
  if (geteuid() != 0) chmod(locked.c_str(), 0700);
}

TEST_F(CreateDirectoryIfNeededTest, ConcurrentCallsForOneFolderAllEndWithTheFolder) {
  const std::string path = root_ + "/shared/one/two";
  std::vector<std::thread> threads;
  // Eight threads race to make the same three missing levels; one that finds a level just made by
  // another has to carry on.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { createDirectoryIfNeeded(path); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
}  // namespace velantrix
