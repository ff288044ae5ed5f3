#pragma once
// A layer that shows a player's video, headless: it holds the player (strongly, as the OS's
// does) and the gravity, and says where the video would be drawn. Main thread only.
#include <memory>

#include "platform/media/Player.h"
#include "platform/uikit/Layer.h"

namespace platform {

enum class LayerVideoGravity {
  ResizeAspect,      // the whole video, with bars ("AVLayerVideoGravityResizeAspect")
  ResizeAspectFill,  // fills the layer, cropping ("AVLayerVideoGravityResizeAspectFill")
  Resize,            // stretched to the layer ("AVLayerVideoGravityResize")
};

class PlayerLayer : public Layer {
 public:
  static std::shared_ptr<PlayerLayer> make(std::shared_ptr<Player> player = nullptr);
  PlayerLayer() = default;

  const std::shared_ptr<Player>& player() const { return player_; }
  void setPlayer(std::shared_ptr<Player> player);
  LayerVideoGravity videoGravity() const { return gravity_; }
  void setVideoGravity(LayerVideoGravity gravity);

  // A player whose current item is ready.
  bool isReadyForDisplay() const;
  // Where the video is drawn in the layer's bounds under the gravity: empty until the current
  // item has a size.
  Rect videoRect() const;

 private:
  std::shared_ptr<Player> player_;
  LayerVideoGravity gravity_ = LayerVideoGravity::ResizeAspect;
};

}  // namespace platform
