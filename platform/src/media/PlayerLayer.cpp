/*
 * Works out, from a player and a gravity, whether a picture can be shown and where it lies in the
 * layer's bounds. Both answers are computed on each call, so an exchanged item or a changed size
 * shows at the next query.
 */
#include "platform/media/PlayerLayer.h"

#include <algorithm>

#include "platform/uikit/MainThread.h"

namespace platform {

std::shared_ptr<PlayerLayer> PlayerLayer::make(std::shared_ptr<Player> player) {
  auto layer = std::make_shared<PlayerLayer>();
  layer->player_ = std::move(player);
  return layer;
}

void PlayerLayer::setPlayer(std::shared_ptr<Player> player) {
  PLATFORM_ASSERT_MAIN_THREAD();
  player_ = std::move(player);
}

void PlayerLayer::setVideoGravity(LayerVideoGravity gravity) {
  PLATFORM_ASSERT_MAIN_THREAD();
  gravity_ = gravity;
}

bool PlayerLayer::isReadyForDisplay() const {
  auto item = player_ ? player_->currentItem() : nullptr;
  return item && item->status() == PlayerStatus::ReadyToPlay;
}

Rect PlayerLayer::videoRect() const {
  auto item = player_ ? player_->currentItem() : nullptr;
  Rect area = bounds();
  if (!item || item->presentationSize().width <= 0 || item->presentationSize().height <= 0 || area.isEmpty())
    return Rect();
  if (gravity_ == LayerVideoGravity::Resize) return area;
  const MediaSize size = item->presentationSize();
  double sx = area.width() / size.width, sy = area.height() / size.height;
  // The smaller ratio fits the whole picture, the larger covers the area. For 1920x1080 in 400x400
  // that gives 400x225 or about 711x400, which, centred, overhangs left and right.
  double scale = gravity_ == LayerVideoGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
  double w = size.width * scale, h = size.height * scale;
  return Rect(area.midX() - w / 2, area.midY() - h / 2, w, h);
}

}  // namespace platform
