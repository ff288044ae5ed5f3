#pragma once
// A data task that sends nothing and ends with neither a body, a response nor an error (a real
// transfer always has a body), posted to the given queue. For the "no answer at all" paths.
#include <atomic>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/network/URLSession.h"

namespace testsupport {

class SilentDataTask : public platform::URLSessionDataTask {
 public:
  SilentDataTask(platform::URLRequest request, platform::URLSession::DataTaskCompletion completion,
                 platform::DispatchQueuePtr queue)
      : URLSessionDataTask(std::move(request)), completion_(std::move(completion)), queue_(std::move(queue)) {}

  void resume() override {
    state_ = platform::URLSessionTaskState::Completed;
    queue_->async([completion = completion_] { completion(std::nullopt, std::nullopt, nullptr); });
  }
  void cancel() override {}
  platform::URLSessionTaskState state() const override { return state_; }

 private:
  platform::URLSession::DataTaskCompletion completion_;
  platform::DispatchQueuePtr queue_;
  std::atomic<platform::URLSessionTaskState> state_{platform::URLSessionTaskState::Suspended};
};

}  // namespace testsupport
