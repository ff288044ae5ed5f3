#include "UserInterface/Shared/Views/RemoteImage.h"

#include <cstdint>
#include <map>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/network/URLSession.h"
#include "platform/uikit/Image.h"

namespace velantrix {

namespace {

// One slot per image view: its latest task, kept until the next call replaces it or the view is
// gone. Keyed by the view's address, with a weak reference to tell a reused address from the view.
struct Load {
  std::weak_ptr<platform::View> view;
  std::shared_ptr<platform::URLSessionDataTask> task;
  std::uint64_t generation = 0;
};

// Main thread only, like every view.
std::map<const platform::View*, Load>& loads() {
  static auto* table = new std::map<const platform::View*, Load>();
  return *table;
}
std::uint64_t nextGeneration = 0;

void pruneReleasedViews() {
  auto& table = loads();
  for (auto entry = table.begin(); entry != table.end();) {
    if (entry->second.view.expired()) {
      if (entry->second.task) entry->second.task->cancel();
      entry = table.erase(entry);
    } else {
      ++entry;
    }
  }
}

}  // namespace

void setImage(platform::ImageView& view, const std::optional<platform::URL>& url) {
  pruneReleasedViews();
  auto& table = loads();
  auto existing = table.find(&view);
  if (existing != table.end()) {
    if (existing->second.task) existing->second.task->cancel();
    table.erase(existing);
  }
  view.setImage(nullptr);
  if (!url) return;

  const std::uint64_t generation = ++nextGeneration;
  std::weak_ptr<platform::ImageView> weakView =
      std::static_pointer_cast<platform::ImageView>(view.shared_from_this());
  auto task = platform::URLSession::shared()->dataTask(
      platform::URLRequest(*url),
      [weakView, generation](std::optional<platform::Data> body, std::optional<platform::HTTPURLResponse>,
                             platform::ErrorPtr) {
        if (!body) return;
        platform::DispatchQueue::main()->async([weakView, generation, body = std::move(*body)] {
          auto view = weakView.lock();
          if (!view) return;
          auto entry = loads().find(view.get());
          // A later call replaced this load: its answer must not overwrite the newer image.
          if (entry == loads().end() || entry->second.generation != generation) return;
          view->setImage(platform::Image::fromData(body));
        });
      });
  table[&view] = Load{weakView, task, generation};
  task->resume();
}

std::size_t remoteImageLoadCountForTesting() {
  pruneReleasedViews();
  return loads().size();
}

}  // namespace velantrix
