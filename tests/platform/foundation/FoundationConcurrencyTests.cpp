/*
 * Puts atomic file writes and defaults changes under load from several threads, then judges the
 * result by what is on disk. The file test reads while its writers run and compares each read with
 * the known contents. The defaults test opens a second object on the same path once the threads
 * are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestEnvironment.h"

namespace {

using platform::Data;
using platform::FileManager;

// Several writers replace one file with different full contents while a reader keeps reading:
// every read is one complete content, never a mix or a prefix.
TEST(FileManagerConcurrencyTest, ReaderNeverSeesATornFile) {
  auto& fm = FileManager::defaultManager();
  const std::string path = testsupport::makeTempDir("atomic") + "/shared.bin";

  constexpr int kWriters = 4;
  constexpr int kRounds = 40;
  std::vector<Data> versions;
  // The lengths are 65536, 69635, 73734 and 77833 bytes, filled with A to D. A prefix or a mix of
  // two versions therefore equals none of them.
  for (int w = 0; w < kWriters; ++w)  // distinct lengths and bytes per writer
    versions.emplace_back(static_cast<std::size_t>(64 * 1024 + w * 4099), static_cast<std::uint8_t>('A' + w));
  // The file has to exist before the reader starts, because an absent read counts as torn.
  ASSERT_EQ(fm.writeAtomically(path, versions[0]), nullptr);

  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value since the loop goes on changing it. Failures are counted and asserted
    // after the join.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i)
        if (fm.writeAtomically(path, versions[static_cast<std::size_t>(w)]) != nullptr) ++failures;
      --writersLeft;
    });
  }

  int reads = 0, torn = 0;
  // At least ten reads are made even if the writers finish first.
  while (writersLeft.load() > 0 || reads < 10) {
    const auto read = fm.contents(path);
    ++reads;
    // Replacing by rename leaves no moment without a file at the path, so a missing file is as
    // wrong as a mixed one.
    if (!read) {
      ++torn;
      continue;
    }
    bool whole = false;
    for (const auto& version : versions) whole = whole || *read == version;
    if (!whole) ++torn;
  }
  for (auto& t : writers) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  // No temporary files are left beside it.
  const auto listed = fm.enumerate(path.substr(0, path.find_last_of('/')));
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<std::string>{"shared.bin"});
}

// Many threads set, read and remove at once; every completed set is in the file afterwards.
TEST(UserDefaultsConcurrencyTest, ConcurrentChangesAreAllWrittenThrough) {
  const std::string path = testsupport::makeTempDir("defaults-mt") + "/UserDefaults.json";
  auto defaults = std::make_shared<platform::UserDefaults>(path);
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([defaults, t] {
      for (int k = 0; k < kKeys; ++k) {
        // Each thread owns its keys, so it can expect to read back its own value at once. "shared"
        // is the one key they all contend for.
        const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
        EXPECT_EQ(defaults->setInteger(key, t * 1000 + k), nullptr);
        EXPECT_EQ(defaults->integer(key), t * 1000 + k);
        EXPECT_EQ(defaults->setString("shared", key), nullptr);
        // Removes k = 0, 5, 10, 15 and 20, leaving 20 of each thread's 25 keys.
        if (k % 5 == 0) {
          EXPECT_EQ(defaults->remove(key), nullptr);
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  // A fresh object has nothing in memory from the first, so it shows what reached the file.
  platform::UserDefaults relaunched(path);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
      if (k % 5 == 0) {
        EXPECT_FALSE(relaunched.contains(key)) << key;
      } else {
        EXPECT_EQ(relaunched.integer(key), t * 1000 + k) << key;
      }
    }
  }
  // Which thread wrote last is unpredictable, so file and memory are compared with each other.
  EXPECT_EQ(relaunched.string("shared"), defaults->string("shared"));
}

}  // namespace
