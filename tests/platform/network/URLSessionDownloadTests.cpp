/*
 * Runs download tasks of the shared session against a local test server and checks what they leave
 * on disk. A test registers answers by path, starts a task that puts the body into a temporary
 * folder, waits on a future of location, response and error, and then reads the file or lists the
 * folder. A finished transfer must give a location and a response without an error; a failed one
 * gives an error alone and leaves the folder as it was. The last suite repeats the failing half on
 * disks that cannot take the body.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "NetworkTestSupport.h"
#include "support/ChildRun.h"
#include "support/TestEnvironment.h"
#include "support/ZipTestArchives.h"

namespace networktests {
namespace {

namespace fs = std::filesystem;

using DownloadDone = testsupport::TestFuture<std::optional<std::string>, std::optional<HTTPURLResponse>, ErrorPtr>;

// Binary mode keeps the bytes as they are for the comparison. A file that cannot be opened reads
// as an empty string, so it shows up as a wrong body rather than as an error of its own.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The directory is listed in no particular order, so a test may compare the result directly only
// while it expects at most one name.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

class URLSessionDownloadTest : public NetworkTest {
 protected:
  // Returns while the transfer may still be running; the caller has to wait on the future before
  // it takes the value apart.
  DownloadDone download(const std::string& path, const std::string& folder) {
    DownloadDone done;
    URLSession::shared()->downloadTask(URLRequest(server_.url(path)), folder, done.callback())->resume();
    return done;
  }
  const std::string folder_ = testsupport::makeTempDir("download");
};

TEST_F(URLSessionDownloadTest, TheBodyArrivesAsAFileInTheFolderWhateverTheStatus) {
  const std::string body(300 * 1024, 'v');
  server_.host("/big.bin", body);
  server_.on("GET", "/missing", Answer::html("<h1>gone</h1>", 404));
  // A 404 is still a finished transfer: its error page is saved like any other body, and only the
  // status code tells the two cases apart.
  for (const auto& [path, expectedStatus, expectedBody] :
       std::vector<std::tuple<std::string, long, std::string>>{{"/big.bin", 200, body},
                                                               {"/missing", 404, "<h1>gone</h1>"}}) {
    SCOPED_TRACE(path);
    auto done = download(path, folder_);
    ASSERT_TRUE(done.wait());
    auto& [location, response, error] = done.value();
    ASSERT_FALSE(error) << describe(error);
    ASSERT_TRUE(location && response);
    EXPECT_EQ(response->statusCode, expectedStatus);
    EXPECT_EQ(fs::path(*location).parent_path(), fs::path(folder_));
    EXPECT_TRUE(fs::path(*location).filename().string().starts_with(".download-"));
    EXPECT_EQ(readFile(*location), expectedBody);
    // The mask drops the special bits, so this compares the nine permission bits with 0600: nobody
    // but the owner may read the body.
    EXPECT_EQ(fs::status(*location).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(*location);
  }
}

TEST_F(URLSessionDownloadTest, TheBodyIsWrittenWhileItArrives) {
  server_.on("GET", "/slow", Answer::bytes(std::string(8 * 1024, 's')).dripped(1024, 50ms));
  auto done = download("/slow", folder_);
  // A part of the body is on disk before the transfer has ended.
  bool sawPartialFile = false;
  // Polls until a partial file is seen. The 8 KiB come in eight pieces, 50 ms apart, which leaves
  // many 5 ms looks; the loop also ends once the task is done, or after 500 rounds.
  for (int i = 0; i < 500 && !sawPartialFile && !done.isReady(); ++i) {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      // The file may go away between the listing and the size query. With an error code that look
      // is merely skipped, where the throwing overload would end the test.
      std::error_code ec;
      const auto size = fs::file_size(entry.path(), ec);
      if (!ec && size > 0 && size < 8 * 1024) sawPartialFile = true;
    }
    if (!sawPartialFile) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(sawPartialFile);
  ASSERT_TRUE(done.wait());
  EXPECT_FALSE(std::get<2>(done.value())) << describe(std::get<2>(done.value()));
}

TEST_F(URLSessionDownloadTest, AFailedTransferLeavesNoFileBehind) {
  server_.on("GET", "/cut", Answer::bytes(std::string(4096, 'c')).truncated(100));
  server_.on("GET", "/huge", Answer::bytes(std::string(4096, 'h')).chunkedBody());
  // This plain file serves twice: as a folder path that cannot work in the last case, and as the
  // one name that every case must find left in the folder.
  testsupport::writeFile(folder_ + "/file", "a file where a folder should be");
  struct Case {
    std::string path;
    std::uint64_t cap;
    std::string folder;
    // 0 means that any error will do, as for the body cut after 100 of its 4096 bytes.
    long code;
    std::string debugText;  // empty: not looked at
  };
  for (const auto& c : std::vector<Case>{
           {"/cut", 1 << 20, folder_, 0, ""},
           {"/huge", 1024, folder_, platform::urlerror::kDataLengthExceedsMaximum, ""},
           {"/cut", 1 << 20, folder_ + "/absent", platform::urlerror::kCannotWriteToFile,
            "No file for the body could be made in " + folder_ + "/absent: No such file or directory"},
           {"/cut", 1 << 20, folder_ + "/file", platform::urlerror::kCannotWriteToFile,
            "No file for the body could be made in " + folder_ + "/file: Not a directory"}}) {
    SCOPED_TRACE(c.path + " into " + c.folder);
    DownloadDone done;
    URLRequest request(server_.url(c.path));
    request.maxBodyBytes = c.cap;
    URLSession::shared()->downloadTask(request, c.folder, done.callback())->resume();
    ASSERT_TRUE(done.wait());
    auto& [location, response, error] = done.value();
    ASSERT_TRUE(error);
    if (c.code != 0) {
      EXPECT_EQ(error->code(), c.code) << describe(error);
    }
    if (!c.debugText.empty()) {
      EXPECT_EQ(error->userInfo().at("NSDebugDescription"), c.debugText);
    }
    EXPECT_FALSE(location);
    EXPECT_FALSE(response);
    EXPECT_EQ(entries(folder_), std::vector<std::string>{"file"});
  }
}

// A body that cannot be put on disk fails the task with kCannotWriteToFile, naming the system's
// cause, and leaves nothing behind: one past the disk's room fails while it arrives (also one that
// trickles in), a short one only as its file is closed. Each disk is made in a child process of
// its own.
class URLSessionFaultyDiskTest : public URLSessionDownloadTest,
                                 public ::testing::WithParamInterface<testsupport::DiskFault> {};

TEST_P(URLSessionFaultyDiskTest, AWriteThatFailsFailsTheTaskWithItsCause) {
  // All three bodies are larger than the 64 KiB of room asked for below: 1 MiB, 100 KiB, and 96
  // KiB that come in twelve pieces of 8 KiB.
  server_.host("/big.bin", std::string(1 << 20, 'b'));
  server_.host("/short.bin", std::string(100 * 1024, 's'));
  server_.on("GET", "/trickle", Answer::bytes(std::string(96 * 1024, 't')).dripped(8 * 1024, 20ms));
  if (!testsupport::onFaultyDisk(GetParam(), folder_, 64 * 1024)) return;
  for (const std::string path : {"/big.bin", "/short.bin", "/trickle"}) {
    SCOPED_TRACE(path);
    auto done = download(path, folder_);
    ASSERT_TRUE(done.wait(std::chrono::seconds(20)));
    auto& [location, response, error] = done.value();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(error->code(), platform::urlerror::kCannotWriteToFile);
    // A read-only disk fails earlier than the other two: the file cannot even be made, so the text
    // names the folder. On the others the file is made and writing the body fails.
    const std::string expected = GetParam() == testsupport::DiskFault::FileSizeLimit
                                     ? "The body could not be written: File too large"
                                 : GetParam() == testsupport::DiskFault::Full
                                     ? "The body could not be written: No space left on device"
                                     : "No file for the body could be made in " + folder_ + ": Read-only file system";
    EXPECT_EQ(error->userInfo().at("NSDebugDescription"), expected);
    EXPECT_FALSE(location);
    EXPECT_FALSE(response);
    EXPECT_TRUE(entries(folder_).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, URLSessionFaultyDiskTest,
                         ::testing::Values(testsupport::DiskFault::FileSizeLimit, testsupport::DiskFault::Full,
                                           testsupport::DiskFault::ReadOnly),
                         [](const auto& info) { return std::string(testsupport::name(info.param)); });

}  // namespace
}  // namespace networktests
