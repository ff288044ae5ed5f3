#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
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
  for (int w = 0; w < kWriters; ++w)  // distinct lengths and bytes per writer
    versions.emplace_back(static_cast<std::size_t>(64 * 1024 + w * 4099), static_cast<std::uint8_t>('A' + w));
  ASSERT_EQ(fm.writeAtomically(path, versions[0]), nullptr);

  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i)
        if (fm.writeAtomically(path, versions[static_cast<std::size_t>(w)]) != nullptr) ++failures;
      --writersLeft;
    });
  }

  int reads = 0, torn = 0;
  while (writersLeft.load() > 0 || reads < 10) {
    const auto read = fm.contents(path);
    ++reads;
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

}  // namespace
