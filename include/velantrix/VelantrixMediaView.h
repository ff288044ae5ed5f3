#pragma once
// The native ad's media: its first video asset, played while the view is visible (polled every
// 0.1 s), looped, with a mute toggle (a tap anywhere on the view); or, without a usable video,
// its first image asset. Reports the video's start and first end once per ad. Main thread only.
//
// Create with make(): the set-up (the player layer, the subviews, the mute button's target and
// the visibility timer) needs the view's own shared pointer, so the constructor cannot run it,
// and it is reachable only through make() (and a subclass's makeSubclass()). The view's timer and
// end-of-video observer hold it weakly and stop when it is released.
#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/dispatch/ObserverToken.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerLayer.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/View.h"
#include "velantrix/VelantrixAdOptions.h"
#include "velantrix/VelantrixNativeAd.h"

namespace velantrix {

// Passed to populateNativeAdView in its options; the media view keeps the host's own object and
// reads it as it goes (autoplay at every visibility check, loop and mute at binding).
class VelantrixMediaViewOptions : public VelantrixAdOptions {
 public:
  VelantrixMediaViewOptions() = default;
  static std::shared_ptr<VelantrixMediaViewOptions> make() { return std::make_shared<VelantrixMediaViewOptions>(); }

  // Default true: play while visible.
  bool shouldAutoplayVideo() const { return shouldAutoplayVideo_.load(); }
  void setShouldAutoplayVideo(bool value) { shouldAutoplayVideo_.store(value); }
  // Default true: restart at the end (the end is reported only then).
  bool shouldLoopVideo() const { return shouldLoopVideo_.load(); }
  void setShouldLoopVideo(bool value) { shouldLoopVideo_.store(value); }
  // Default false: the mute state given to the player when an ad is bound.
  bool shouldMuteVideo() const { return shouldMuteVideo_.load(); }
  void setShouldMuteVideo(bool value) { shouldMuteVideo_.store(value); }

 private:
  std::atomic<bool> shouldAutoplayVideo_{true};
  std::atomic<bool> shouldLoopVideo_{true};
  std::atomic<bool> shouldMuteVideo_{false};
};

class VelantrixMediaView : public platform::View {
 protected:
  // Only the class and its subclasses can name it: every view is built set up.
  struct ConstructionTag {
    explicit ConstructionTag() = default;
  };

 public:
  static std::shared_ptr<VelantrixMediaView> make(platform::Rect frame = {});
  // Through make() only (the tag cannot be named outside the class).
  VelantrixMediaView(ConstructionTag, platform::Rect frame);
  ~VelantrixMediaView() override;
  VelantrixMediaView(const VelantrixMediaView&) = delete;
  VelantrixMediaView& operator=(const VelantrixMediaView&) = delete;

  // Setting an ad shows it (video or image) and, for a video, reports its start once per ad.
  // Setting null only clears the field: what shows and plays stays.
  const std::shared_ptr<VelantrixNativeAd>& nativeAd() const { return nativeAd_; }
  virtual void setNativeAd(std::shared_ptr<VelantrixNativeAd> nativeAd);

  // Never null; populateNativeAdView puts the host's object here.
  const std::shared_ptr<VelantrixMediaViewOptions>& options() const { return options_; }
  void setOptions(std::shared_ptr<VelantrixMediaViewOptions> options);

  // Plays (and reports the start once per ad) or pauses the video.
  virtual void play();
  virtual void pause();

  // The image shown when the ad has no usable video.
  const std::shared_ptr<platform::ImageView>& imageView() const { return imageView_; }
  // For the host's layout and for tests.
  const std::shared_ptr<platform::Player>& player() const { return player_; }
  const std::shared_ptr<platform::PlayerLayer>& playerLayer() const { return playerLayer_; }
  const std::shared_ptr<platform::ImageView>& muteImageView() const { return muteImageView_; }
  const std::shared_ptr<platform::Button>& muteButton() const { return muteButton_; }

  void layoutSubviews() override;

 protected:
  // A subclass's make(): T's constructor takes a ConstructionTag, then args; the view is set up
  // as make() sets it up (its own setUp() override included).
  template <class T, class... Args>
  static std::shared_ptr<T> makeSubclass(Args&&... args) {
    static_assert(std::is_base_of_v<VelantrixMediaView, T>, "a subclass of VelantrixMediaView");
    auto view = std::make_shared<T>(ConstructionTag{}, std::forward<Args>(args)...);
    static_cast<VelantrixMediaView&>(*view).setUp();
    return view;
  }

  // Run once, by make().
  virtual void setUp();
  virtual void muteClick(platform::Control& sender);
  virtual void reportVideoStartedIfNeeded();
  // One visibility check: plays while in a window, inside its frame, not hidden and with
  // autoplay on; pauses when out of the window, outside its frame or hidden.
  virtual void updatePlayer();
  virtual void notificationsHandler(const platform::Notification& notification);

 private:
  void updateUI(const std::shared_ptr<VelantrixNativeAd>& nativeAd);

  std::shared_ptr<platform::Player> player_;
  std::shared_ptr<platform::PlayerLayer> playerLayer_;
  std::shared_ptr<platform::ImageView> imageView_;
  std::shared_ptr<platform::ImageView> muteImageView_;
  std::shared_ptr<platform::Button> muteButton_;
  std::shared_ptr<VelantrixNativeAd> nativeAd_;
  std::shared_ptr<VelantrixMediaViewOptions> options_ = VelantrixMediaViewOptions::make();
  std::unique_ptr<platform::Timer> timer_;
  platform::ObserverToken endObserver_;
};

}  // namespace velantrix
