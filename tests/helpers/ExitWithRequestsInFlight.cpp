// A host that keeps the kit to the end and returns from main with requests in flight.
// Started by the URL session's exit test, many times over; it must always end cleanly.
//
//   exit_with_requests_in_flight <base URL> <CA file> <run number> <download folder>
//
// It starts 40 downloads through the kit's HTTP client on the shared session (their completions
// hold the client, which holds the session), spread over the server's "/exit/..." routes: bodies
// streaming at full speed, bodies dripping, answers that come late and answers that come at once.
// It returns as soon as the first few have completed, so most are still running, some are
// inside TLS and some completions are about to run. The bodies go into files in the download
// folder; those of the downloads cut short by the exit stay there.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Middleware/HTTPClient.h"
#include "platform/foundation/Settings.h"
#include "platform/network/URLSession.h"

namespace {

constexpr int kRequests = 40;
const char* const kRoutes[] = {"/exit/stream", "/exit/drip", "/exit/late", "/exit/small"};

struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  int completed = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <base URL> <CA file> <run number> <download folder>\n", argv[0]);
    return 2;
  }
  const std::string baseURL = argv[1];
  const int run = std::atoi(argv[3]);
  const std::string folder = argv[4];
  auto settings = platform::Settings::get();
  settings.caBundlePath = argv[2];
  platform::Settings::set(settings);

  auto client = velantrix::HTTPClient::make(baseURL, nullptr, platform::URLSession::shared());
  auto progress = std::make_shared<Progress>();
  for (int i = 0; i < kRequests; ++i) {
    const std::string url = baseURL + kRoutes[(i + run) % 4] + "?n=" + std::to_string(i);
    client->downloadFile(url, folder, [progress](std::optional<std::string> file, velantrix::HTTPClient::ErrorPtr) {
      if (file) std::remove(file->c_str());
      std::lock_guard lock(progress->mutex);
      ++progress->completed;
      progress->changed.notify_all();
    });
  }
  // Leave after 1 to 4 completions (the run number varies it), or after a bounded wait.
  const int leaveAfter = 1 + run % 4;
  std::unique_lock lock(progress->mutex);
  progress->changed.wait_for(lock, std::chrono::seconds(10), [&] { return progress->completed >= leaveAfter; });
  return 0;
}
