/*
 * Gives each file-batch test a cache folder and HTTPS server of its own, and helpers to read back
 * what landed on disk. precache starts a batch and returns a future; once that is done, a test
 * compares its records with filesBelow and readFile. Members are built in declaration order, so
 * the caches folder exists before the cache made over it.
 */
#pragma once
// A cache over a fresh Caches folder, the local HTTPS server and the report capture, for the file
// batch tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../CacheClient/ReportCapture.h"
#include "Middleware/CacheClient.h"
#include "Middleware/FileDownloader.h"
#include "Model/File.h"
#include "support/TestEnvironment.h"
#include "support/TestFuture.h"
#include "support/TestServer.h"

namespace velantrix::filebatchtest {

namespace fs = std::filesystem;
using Files = std::vector<std::shared_ptr<File>>;
using BatchDone = testsupport::TestFuture<bool, const Files&>;
using testsupport::Answer;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened reads as "", just like an empty one.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file below folder, as paths relative to it.
inline std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  // A missing folder sets ec and gives an empty list instead of an exception. Links to folders are
  // not followed.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) found.push_back(fs::relative(it->path(), folder).string());
  }
  // Directory order is unspecified, so sorting makes comparison with literal lists possible.
  std::sort(found.begin(), found.end());
  return found;
}

class FileBatchTest : public ::testing::Test {
 protected:
  BatchDone precache(const std::string& identifier, const std::vector<std::string>& urls,
                     const std::string& pathToRemove = "") {
    BatchDone done;
    cache_->precacheFiles(identifier, urls, pathToRemove, std::make_shared<FileDownloader>(), done.callback());
    return done;
  }
  std::string folder(const std::string& identifier) const { return cache_->cacheDirectoryPath() + "/" + identifier; }

  testsupport::ScopedTestCATrust trust_;
  testsupport::TestServer server_;
  ReportCapture reports_;
  const std::string caches_ = testsupport::makeTempDir("caches");
  std::shared_ptr<CacheClient> cache_ = CacheClient::make(caches_);
};

}  // namespace velantrix::filebatchtest
