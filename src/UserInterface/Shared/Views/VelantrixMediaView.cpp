/*
 * Shows the main asset of a native ad, either a video in a player layer or a still image, and
 * reports the video's start and end. Setting an ad stops the old item, picks the asset and
 * switches the visible views over. From then on a repeating timer compares the view's place in its
 * window with the options and plays or pauses to match. The start and end reports pass through
 * marks kept on the ad itself, which decide whether a report still has to go out.
 */
#include "velantrix/VelantrixMediaView.h"

#include "Middleware/HTTPClient.h"
#include "Model/Client.h"
#include "Model/NativeAdAccess.h"
#include "UserInterface/Shared/KitBundle.h"
#include "UserInterface/Shared/Views/RemoteImage.h"
#include "VelantrixInternal.h"
#include "platform/uikit/Window.h"
#include "velantrix/Velantrix.h"

namespace velantrix {

namespace {
constexpr double kTickInterval = 0.1;
constexpr double kMuteIconSize = 24;
constexpr double kMuteIconInset = 5;
}  // namespace

std::shared_ptr<VelantrixMediaView> VelantrixMediaView::make(platform::Rect frame) {
  return makeSubclass<VelantrixMediaView>(frame);
}

VelantrixMediaView::VelantrixMediaView(ConstructionTag, platform::Rect frame) : View(frame) {
  player_ = platform::Player::make();
  playerLayer_ = platform::PlayerLayer::make(player_);
  playerLayer_->setBackgroundColor(platform::Color::black());
  playerLayer_->setVideoGravity(platform::LayerVideoGravity::ResizeAspectFill);
  imageView_ = platform::ImageView::make();
  imageView_->setBackgroundColor(platform::Color::black());
  imageView_->setClipsToBounds(true);
  imageView_->setContentMode(platform::ContentMode::ScaleAspectFill);
  muteImageView_ = platform::ImageView::make();
  if (auto bundle = kitBundle()) {
    muteImageView_->setImage(platform::Image::named("sound_on_tablet", *bundle));
    muteImageView_->setHighlightedImage(platform::Image::named("sound_off_tablet", *bundle));
  }
  muteButton_ = platform::Button::make();
}

VelantrixMediaView::~VelantrixMediaView() {
  // The timer was scheduled outside the view, so it is stopped here rather than left ticking with
  // nothing to update.
  if (timer_) timer_->invalidate();
  endObserver_.reset();
}

// Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns the
// view.
void VelantrixMediaView::setUp() {
  setBackgroundColor(platform::Color::black());
  layer()->addSublayer(playerLayer_);
  addSubview(muteImageView_);
  addSubview(muteButton_);
  // Added last, so the image lies above the mute icon and button while it is visible; updateUI()
  // hides one side or the other.
  addSubview(imageView_);
  auto self = std::static_pointer_cast<VelantrixMediaView>(shared_from_this());
  muteButton_->addTarget(self, "muteClick:", &VelantrixMediaView::muteClick, platform::ControlEvents::kTouchUpInside);
  // The view owns the timer and the timer owns this closure, so a strong pointer here would keep
  // the view alive for good.
  std::weak_ptr<VelantrixMediaView> weak = self;
  timer_ = platform::Timer::scheduleRepeating(kTickInterval, [weak] {
    if (auto view = weak.lock()) view->updatePlayer();
  });
}

void VelantrixMediaView::setOptions(std::shared_ptr<VelantrixMediaViewOptions> options) {
  // A null argument keeps the options in force, because the other methods dereference options_
  // without a test.
  if (options) options_ = std::move(options);
}

void VelantrixMediaView::layoutSubviews() {
  View::layoutSubviews();
  const platform::Rect bounds = this->bounds();
  imageView_->setFrame(bounds);
  playerLayer_->setFrame(layer()->bounds());
  muteButton_->setFrame(bounds);
  // Puts the icon in the bottom right corner: in bounds of 320 by 180 its origin is 291, 151. The
  // button covers the whole view, so a tap anywhere on a video toggles the sound.
  muteImageView_->setFrame({bounds.width() - kMuteIconSize - kMuteIconInset,
                            bounds.height() - kMuteIconSize - kMuteIconInset, kMuteIconSize, kMuteIconSize});
}

void VelantrixMediaView::setNativeAd(std::shared_ptr<VelantrixNativeAd> nativeAd) {
  nativeAd_ = std::move(nativeAd);
  if (nativeAd_) updateUI(nativeAd_);
}

void VelantrixMediaView::updateUI(const std::shared_ptr<VelantrixNativeAd>& nativeAd) {
  // The observer goes first: nativeAd_ already holds the new ad, and notificationsHandler() would
  // credit an end of the old item to it.
  endObserver_.reset();
  player_->pause();
  player_->replaceCurrentItem(nullptr);

  std::shared_ptr<VelantrixNativeAdAsset> video;
  std::shared_ptr<VelantrixNativeAdAsset> image;
  for (const auto& asset : nativeAd->assets()) {
    // The first asset of each type wins, and a video is preferred to an image whatever their order
    // in the list.
    if (!video && asset->type() == "video") video = asset;
    if (!image && asset->type() == "image") image = asset;
  }

  if (video) {
    // The remote URL must parse even when a local file exists; otherwise the video is passed over
    // and the image is tried.
    if (auto url = platform::URL::parse(video->URL())) {
      const auto filePath = video->filePath();
      // A downloaded file takes precedence over streaming from the URL.
      const platform::URL source = filePath ? platform::URL::fileURL(*filePath) : *url;
      imageView_->setHidden(true);
      muteButton_->setHidden(false);
      muteImageView_->setHidden(false);
      playerLayer_->setHidden(false);
      auto item = platform::PlayerItem::make(source);
      if (options_->shouldLoopVideo()) {
        std::weak_ptr<VelantrixMediaView> weak = std::static_pointer_cast<VelantrixMediaView>(shared_from_this());
        // Bound to this one item, so the end of another player's video does not reach the handler.
        endObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::kPlayerItemDidPlayToEndTimeNotification, item.get(),
            [weak](const platform::Notification& notification) {
              if (auto view = weak.lock()) view->notificationsHandler(notification);
            },
            platform::DispatchQueue::main());
      }
      const bool muted = options_->shouldMuteVideo();
      player_->setMuted(muted);
      muteImageView_->setHighlighted(muted);
      player_->replaceCurrentItem(item);
      player_->seek(platform::MediaTime::zero());
      reportVideoStartedIfNeeded();
      return;
    }
  }

  if (image) {
    if (auto url = platform::URL::parse(image->URL())) {
      if (const auto filePath = image->filePath()) {
        setImage(*imageView_, std::nullopt);  // drops a remote load still running for an earlier ad
        imageView_->setImage(platform::Image::fromFile(*filePath));
      } else {
        setImage(*imageView_, url);
      }
      playerLayer_->setHidden(true);
      muteButton_->setHidden(true);
      muteImageView_->setHidden(true);
      imageView_->setHidden(false);
    }
  }
}

void VelantrixMediaView::play() {
  player_->play();
  reportVideoStartedIfNeeded();
}

void VelantrixMediaView::pause() { player_->pause(); }

void VelantrixMediaView::reportVideoStartedIfNeeded() {
  if (!nativeAd_) return;
  // The mark is tested and set in one call, so play(), the timer and updateUI() can all come
  // through here without repeating the report.
  if (!NativeAdAccess::markVideoStartReported(*nativeAd_)) return;
  if (Velantrix::isConfigured()) internal::sharedClient()->httpClient->reportVideoStarted(nativeAd_->impressionID());
}

void VelantrixMediaView::updatePlayer() {
  auto window = this->window();
  // Outside a window there is nothing to convert the bounds to, and playback must not go on
  // unseen.
  if (!window) {
    player_->pause();
    return;
  }
  const platform::Rect inWindow = convert(bounds(), window.get());
  const bool onScreen = inWindow.intersects(window->frame());
  // Asked again on every tick, so autoplay resumes by itself when the view comes back on screen.
  if (onScreen && !isHidden() && options_->shouldAutoplayVideo()) {
    player_->play();
    reportVideoStartedIfNeeded();
  }
  // Runs whatever the autoplay option says: a video started through play() also stops when it is
  // hidden or leaves the window's frame.
  if (!onScreen || isHidden()) player_->pause();
}

void VelantrixMediaView::notificationsHandler(const platform::Notification& notification) {
  if (notification.name != platform::kPlayerItemDidPlayToEndTimeNotification) return;
  if (nativeAd_ && NativeAdAccess::markVideoEndReported(*nativeAd_)) {
    if (Velantrix::isConfigured()) internal::sharedClient()->httpClient->reportFinished(nativeAd_->impressionID());
  }
  // A video of no length ends again as soon as it plays: looping it would keep the main queue
  // busy for ever.
  const auto item = player_->currentItem();
  // Written as a negated comparison so that a duration that is not a number also stops the loop.
  if (!item || !(item->duration().seconds() > 0)) return;
  player_->seek(platform::MediaTime::zero());
  player_->play();
}

void VelantrixMediaView::muteClick(platform::Control&) {
  // Both lines read the old mute state, so the icon must be changed before the player; in the
  // other order it would show the opposite of the sound.
  muteImageView_->setHighlighted(!player_->isMuted());
  player_->setMuted(!player_->isMuted());
}

}  // namespace velantrix
