// Where the player layer would draw its video under each gravity.
#include <memory>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/PlayerLayer.h"
#include "support/MP4Files.h"
#include "support/TestEnvironment.h"

namespace platform {
namespace {

TEST(PlayerLayerTest, VideoRectFollowsTheGravity) {
  auto path = testsupport::writeMP4File(testsupport::makeTempDir("layer") + "/v.mp4",
                                        testsupport::MP4Shape{.width = 1080, .height = 1920});
  auto layer = PlayerLayer::make(Player::make(URL::fileURL(path)));
  layer->setFrame(Rect(0, 0, 400, 400));
  EXPECT_FALSE(layer->isReadyForDisplay());
  EXPECT_EQ(layer->videoRect(), Rect());  // no size yet
  // The item reads its header as main-queue work, so the size is known only after the loop has
  // run.
  MainLoop::runUntilIdle();
  EXPECT_TRUE(layer->isReadyForDisplay());
  // For 1080 by 1920 in a 400 by 400 layer, fitting scales by 400/1920 to 225 by 400, centred at x
  // = (400 - 225) / 2 = 87.5. Filling scales by 400/1080 to a height of 711.11, so y = (400 -
  // 711.11) / 2 = -155.56 and the overhang is equal above and below.
  struct Case {
    LayerVideoGravity gravity;
    Rect rect;
  } cases[] = {
      {LayerVideoGravity::ResizeAspect, Rect(87.5, 0, 225, 400)},
      {LayerVideoGravity::ResizeAspectFill, Rect(0, -155.55555555555554, 400, 711.11111111111109)},
      {LayerVideoGravity::Resize, Rect(0, 0, 400, 400)},
  };
  for (const auto& c : cases) {
    layer->setVideoGravity(c.gravity);
    Rect r = layer->videoRect();
    EXPECT_DOUBLE_EQ(r.origin.x, c.rect.origin.x);
    EXPECT_DOUBLE_EQ(r.origin.y, c.rect.origin.y);
    EXPECT_DOUBLE_EQ(r.size.width, c.rect.size.width);
    EXPECT_DOUBLE_EQ(r.size.height, c.rect.size.height);
  }
  // A layer made without a player starts with the aspect-fitting gravity and is not ready.
  EXPECT_EQ(PlayerLayer::make()->videoGravity(), LayerVideoGravity::ResizeAspect);
  EXPECT_FALSE(PlayerLayer::make()->isReadyForDisplay());
}

}  // namespace
}  // namespace platform
