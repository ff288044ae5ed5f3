#pragma once
// The media player, headless: a player item learns its duration and size from the movie file's
// header (MovieFile.h); a player plays it on the platform clock (Clock.h), so under the manual
// clock a test moves playback forward with Clock::advance. Nothing is decoded or heard.
//
// Main thread only, both classes (asserted in debug builds). Observers and periodic time
// observers are RAII tokens. Changes reach observers asynchronously, as main-queue work (or
// work on the periodic observer's own queue), never inside the call that caused them.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ObserverToken.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/media/MediaTime.h"

namespace platform {

// Posted on the main queue with the item as sender.
inline constexpr const char* kPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";
inline constexpr const char* kPlayerItemFailedToPlayToEndTimeNotification = "AVPlayerItemFailedToPlayToEndTimeNotification";
// The failed-to-play-to-end notification's user info: the ErrorPtr (std::any) under this key.
inline constexpr const char* kPlayerItemFailedToPlayToEndTimeErrorKey = "AVPlayerItemFailedToPlayToEndTimeErrorKey";

// The OS's raw values.
enum class PlayerStatus { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

class Player;

class PlayerItem : public std::enable_shared_from_this<PlayerItem> {
 public:
  enum class Property { Status, Duration, PresentationSize };

  // A file URL is read from its header once the main queue runs: the item becomes ready with
  // the file's duration and size, or fails with the reader's error. Any other URL stays
  // Unknown: nothing is fetched from the network.
  static std::shared_ptr<PlayerItem> make(URL url);
  ~PlayerItem();
  PlayerItem(const PlayerItem&) = delete;
  PlayerItem& operator=(const PlayerItem&) = delete;

  const URL& url() const { return url_; }
  PlayerStatus status() const { return status_; }
  // Set when the status is Failed.
  ErrorPtr error() const { return error_; }
  // Indefinite until ready (and when the file says so).
  MediaTime duration() const { return duration_; }
  // Zero until ready, and for a file without a video track.
  MediaSize presentationSize() const { return presentationSize_; }

  // The handler runs on the main queue after the property has changed.
  [[nodiscard]] ObserverToken addObserver(Property property, std::function<void()> handler);

  // Tests: the item fails now (status Failed with the error; its player stops), or it stops
  // short of its end (the failed-to-play-to-end notification with the error; the status stays).
  void failForTesting(ErrorPtr error);
  void failToPlayToEndForTesting(ErrorPtr error);

 private:
  friend class Player;
  struct Observer;

  explicit PlayerItem(URL url) : url_(std::move(url)) {}
  void load();
  void becomeReady(MediaTime duration, MediaSize size);
  void fail(ErrorPtr error);
  void notify(Property property);

  URL url_;
  PlayerStatus status_ = PlayerStatus::Unknown;
  ErrorPtr error_;
  MediaTime duration_ = MediaTime::indefiniteTime();
  MediaSize presentationSize_;
  std::vector<std::shared_ptr<Observer>> observers_;
  std::weak_ptr<Player> player_;  // the player it is the current item of
};

class Player : public std::enable_shared_from_this<Player> {
 public:
  enum class Property { Status, Rate, CurrentItem, CurrentItemPresentationSize };

  static std::shared_ptr<Player> make(std::shared_ptr<PlayerItem> item = nullptr);
  // A player with a new item for the URL.
  static std::shared_ptr<Player> make(URL url);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  std::shared_ptr<PlayerItem> currentItem() const { return item_; }
  // The new item (or none) plays from its start; the rate is kept. An item is the current
  // item of one player at a time: giving it to a second player takes it from the first.
  void replaceCurrentItem(std::shared_ptr<PlayerItem> item);

  // ReadyToPlay once an item of it has become ready; the headless player itself never fails,
  // so error() stays null (item failures are the item's status).
  PlayerStatus status() const { return status_; }
  ErrorPtr error() const { return nullptr; }

  // 0 is paused, 1 plays at normal speed. A negative or non-finite rate counts as 0. Time moves
  // only while the rate is positive and the current item is ready; at the item's end the
  // player pauses (rate 0), as when its action at the end is to pause, and the item posts its
  // play-to-end notification. Playing with no time left reaches the end at once: an item of no
  // length, or one seeked to or past its end. Play again at an end already reached does
  // nothing until a seek (or a new item) moves the position.
  float rate() const { return rate_; }
  void setRate(float rate);
  void play() { setRate(1.0f); }
  void pause() { setRate(0.0f); }

  bool isMuted() const { return muted_; }
  void setMuted(bool muted) { muted_ = muted; }

  // The current item's time, in nanoseconds; zero without an item.
  MediaTime currentTime() const;
  // Jumps to the time, clamped into the item's length. A headless player has no key frames,
  // so every seek is exact whatever the tolerances. The completion (finished = true; false when
  // the item was replaced first) runs on the main queue.
  void seek(MediaTime time, std::function<void(bool finished)> completion = {});
  void seek(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter,
            std::function<void(bool finished)> completion = {});

  // The block runs on the queue (the main queue when null) with the current time: at every
  // multiple of interval of playback time, when playback starts or stops, and when the time
  // jumps (seek, new item). An interval that is not positive is refused (an empty token).
  [[nodiscard]] ObserverToken addPeriodicTimeObserver(MediaTime interval, DispatchQueuePtr queue,
                                                      std::function<void(MediaTime time)> block);
  // The handler runs on the main queue after the property has changed.
  [[nodiscard]] ObserverToken addObserver(Property property, std::function<void()> handler);

  // Players alive in the process (tests check that a screen made none, or freed it).
  static std::size_t liveCount();

 private:
  friend class PlayerItem;
  struct PeriodicObserver;
  struct Observer;

  Player() = default;
  void attach(std::shared_ptr<PlayerItem> item);
  bool advancing() const;
  std::int64_t positionNow() const;
  void reanchor();
  void reschedule();
  void fire(std::int64_t target, double due);
  void reachEnd();
  bool playingAtUnreachedEnd() const;
  void itemDidBecomeReady(PlayerItem& item);
  void itemDidFail(PlayerItem& item);
  void tickAll(std::int64_t position);
  void notify(Property property);

  std::shared_ptr<PlayerItem> item_;
  PlayerStatus status_ = PlayerStatus::Unknown;
  float rate_ = 0.0f;
  bool muted_ = false;
  // Playback position (ns) as of anchorClock_ (Clock::now()).
  std::int64_t position_ = 0;
  double anchorClock_ = 0;
  std::uint64_t generation_ = 0;  // bumped when the item changes (stale seek completions)
  bool playedToEnd_ = false;      // the end was reached since the position was last set
  std::vector<std::shared_ptr<PeriodicObserver>> periodic_;
  std::vector<std::shared_ptr<Observer>> observers_;
  std::unique_ptr<Timer> timer_;  // the next boundary or the end, while time moves
};

}  // namespace platform
