/*
 * Simulates playback from a clock: the position is position_ plus the time since anchorClock_
 * multiplied by rate_. An item with a file URL loads from the main queue and reports to its player
 * through itemDidBecomeReady() or itemDidFail(). Changes of rate, position or item move the anchor
 * and call reschedule(), which arms a single timer for the nearest observer boundary or the end;
 * fire() lands there and then rearms or calls reachEnd(). The player owns its item, the item
 * refers back weakly, and handlers are queued, not called inline.
 */
#include "platform/media/Player.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MovieFile.h"
#include "platform/uikit/MainThread.h"


namespace platform {

namespace {

std::atomic<std::size_t> gLivePlayers{0};

// Being the largest value, it gives way to a real target in std::min.
constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::max();
constexpr double kEarlyFire = 1e-6;  // seconds

// A token only sets the removed flag; the entry leaves the list here, the next time the list is
// used. A token can therefore act without access to the list.
template <class List>
void prune(List& list) {
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& o) { return o->removed.load(); }), list.end());
}

template <class Entry>
ObserverToken tokenFor(const std::shared_ptr<Entry>& entry) {
  // The weak reference lets a token outlive its list without keeping the handler and its captures
  // alive.
  return ObserverToken([weak = std::weak_ptr<Entry>(entry)] {
    if (auto e = weak.lock()) e->removed = true;
  });
}

// Property observers of the item and the player: one list each, handlers run on the main queue.
template <class Entry, class Property>
ObserverToken addPropertyObserver(std::vector<std::shared_ptr<Entry>>& list, Property property,
                                  std::function<void()> handler) {
  prune(list);
  auto entry = std::make_shared<Entry>();
  entry->property = property;
  entry->handler = std::move(handler);
  list.push_back(entry);
  return tokenFor(entry);
}

template <class Entry, class Property>
void notifyPropertyObservers(std::vector<std::shared_ptr<Entry>>& list, Property property) {
  prune(list);
  for (const auto& observer : list) {
    if (observer->property != property) continue;
    // The queued call shares ownership of the entry, so it survives the list, and tests removed
    // again because the observer may be cancelled between queueing and running.
    DispatchQueue::main()->async([observer] {
      if (!observer->removed) observer->handler();
    });
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// PlayerItem

struct PlayerItem::Observer {
  Property property;
  std::function<void()> handler;
  std::atomic<bool> removed{false};
};

std::shared_ptr<PlayerItem> PlayerItem::make(URL url) {
  std::shared_ptr<PlayerItem> item(new PlayerItem(std::move(url)));
  if (item->url_.isFileURL()) {
    // Loads as the OS does, after the caller had the chance to observe the status.
    DispatchQueue::main()->async([weak = std::weak_ptr<PlayerItem>(item)] {
      if (auto self = weak.lock()) self->load();
    });
  }
  return item;
}

PlayerItem::~PlayerItem() = default;

void PlayerItem::load() {
  // The status may have been settled between make() and this queued call, as by failForTesting();
  // a late load must not overwrite it.
  if (status_ != PlayerStatus::Unknown) return;
  ErrorPtr error;
  if (auto info = readMovieFileInfo(url_.path(), &error))
    becomeReady(info->duration, info->naturalSize);
  else
    fail(error);
}

// The three fields are stored before anything is announced, and the player hears last, when it can
// read the duration and size from the item.
void PlayerItem::becomeReady(MediaTime duration, MediaSize size) {
  duration_ = duration;
  presentationSize_ = size;
  status_ = PlayerStatus::ReadyToPlay;
  notify(Property::Duration);
  notify(Property::PresentationSize);
  notify(Property::Status);
  if (auto player = player_.lock()) player->itemDidBecomeReady(*this);
}

void PlayerItem::fail(ErrorPtr error) {
  status_ = PlayerStatus::Failed;
  error_ = std::move(error);
  notify(Property::Status);
  if (auto player = player_.lock()) player->itemDidFail(*this);
}

void PlayerItem::failForTesting(ErrorPtr error) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (status_ == PlayerStatus::Failed) return;
  fail(std::move(error));
}

void PlayerItem::failToPlayToEndForTesting(ErrorPtr error) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto self = shared_from_this();
  if (auto player = player_.lock()) {
    // Must come before rate_ is cleared: positionNow() uses the rate, and the time played since
    // the last anchor would be lost. Unlike fail(), this leaves the item's status alone.
    player->reanchor();
    player->timer_.reset();
    if (player->rate_ != 0.0f) {
      player->rate_ = 0.0f;
      player->notify(Player::Property::Rate);
      player->tickAll(player->position_);
    }
  }
  // The notification carries a raw pointer to the item, so the capture of self keeps it alive
  // until the post has run.
  DispatchQueue::main()->async([self, error = std::move(error)] {
    NotificationCenter::defaultCenter().post(kPlayerItemFailedToPlayToEndTimeNotification, self.get(),
                                             {{kPlayerItemFailedToPlayToEndTimeErrorKey, error}});
  });
}

ObserverToken PlayerItem::addObserver(Property property, std::function<void()> handler) {
  PLATFORM_ASSERT_MAIN_THREAD();
  return addPropertyObserver(observers_, property, std::move(handler));
}

void PlayerItem::notify(Property property) { notifyPropertyObservers(observers_, property); }

// ---------------------------------------------------------------------------------------------
// Player

struct Player::PeriodicObserver {
  std::int64_t interval;  // ns
  DispatchQueuePtr queue;
  std::function<void(MediaTime)> block;
  std::atomic<bool> removed{false};
};

struct Player::Observer {
  Property property;
  std::function<void()> handler;
  std::atomic<bool> removed{false};
};

std::shared_ptr<Player> Player::make(std::shared_ptr<PlayerItem> item) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // attach() uses weak_from_this(), so a shared_ptr must own the player before the item is
  // attached.
  std::shared_ptr<Player> player(new Player());
  ++gLivePlayers;
  player->anchorClock_ = Clock::now();
  if (item) player->attach(std::move(item));
  return player;
}

std::shared_ptr<Player> Player::make(URL url) { return make(PlayerItem::make(std::move(url))); }

Player::~Player() {
  timer_.reset();
  // Our weak reference has expired by now; one that has not belongs to the player that took
  // the item from us.
  if (item_ && item_->player_.expired()) item_->player_.reset();
  --gLivePlayers;
}

std::size_t Player::liveCount() { return gLivePlayers.load(); }

void Player::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (item == item_) return;
  auto self = shared_from_this();
  // Clears the back link only while it names this player, so a link to another one is kept.
  if (item_ && item_->player_.lock() == self) item_->player_.reset();
  attach(std::move(item));
}

void Player::attach(std::shared_ptr<PlayerItem> item) {
  // An item serves one player at a time: the previous one drops it, and is left without an item,
  // before the link is pointed here.
  if (item) {
    auto other = item->player_.lock();
    if (other && other.get() != this) other->replaceCurrentItem(nullptr);
    item->player_ = weak_from_this();
  }
  timer_.reset();
  item_ = std::move(item);
  // Seek completions compare this number, so one still pending for the former item reports false.
  ++generation_;
  position_ = 0;
  playedToEnd_ = false;
  anchorClock_ = Clock::now();
  notify(Property::CurrentItem);
  notify(Property::CurrentItemPresentationSize);
  // rate_ outlives the exchange: a ready item attached while the rate is above zero starts at once
  // through reschedule().
  if (!item_) return;
  if (item_->status_ == PlayerStatus::ReadyToPlay && status_ != PlayerStatus::ReadyToPlay) {
    status_ = PlayerStatus::ReadyToPlay;
    notify(Property::Status);
  }
  tickAll(position_);
  reschedule();
}

void Player::setRate(float rate) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // NaN, infinity and negative rates all count as a pause.
  if (!std::isfinite(rate) || rate < 0.0f) rate = 0.0f;
  if (rate == rate_) return;
  // Time so far belongs to the old rate. After 2 s at rate 1, a switch to 2 must start from 2 s;
  // changing rate_ first would count them as 4 s.
  reanchor();
  rate_ = rate;
  notify(Property::Rate);
  if (item_ && item_->status_ == PlayerStatus::ReadyToPlay) tickAll(position_);
  reschedule();
}

// Tests the anchored position_, not the present one. A duration that is not numeric sets no end,
// so such an item keeps advancing.
bool Player::advancing() const {
  if (rate_ <= 0.0f || !item_ || item_->status_ != PlayerStatus::ReadyToPlay) return false;
  const MediaTime& duration = item_->duration_;
  return !duration.isNumeric() || position_ < duration.nanoseconds();
}

std::int64_t Player::positionNow() const {
  if (!advancing()) return position_;
  // With position_ at 1 s, 0.5 s elapsed at rate 2 gives 2 s. The lower bound covers an anchor a
  // hair ahead of now, and the cap below keeps llround() in range.
  double elapsed = std::max(0.0, Clock::now() - anchorClock_) * rate_ * 1e9;
  std::int64_t position = position_ + static_cast<std::int64_t>(std::llround(std::min(elapsed, 9.0e18)));
  const MediaTime& duration = item_->duration_;
  if (duration.isNumeric()) position = std::min(position, duration.nanoseconds());
  return position;
}

// Folds the elapsed time into position_, so it has to run while the old rate and item are still in
// place.
void Player::reanchor() {
  position_ = positionNow();
  // An early fire anchors at its due date, a hair ahead of now; keep that, or each boundary
  // would lose the hair.
  double now = Clock::now();
  if (!(anchorClock_ > now && anchorClock_ - now <= 2 * kEarlyFire)) anchorClock_ = now;
}

MediaTime Player::currentTime() const {
  PLATFORM_ASSERT_MAIN_THREAD();
  return MediaTime::make(item_ ? positionNow() : 0, MediaTime::kNanosecondTimescale);
}

void Player::seek(MediaTime time, std::function<void(bool)> completion) {
  PLATFORM_ASSERT_MAIN_THREAD();
  bool done = false;
  if (item_ && time.isNumeric()) {
    std::int64_t target = std::max<std::int64_t>(0, time.nanoseconds());
    const MediaTime& duration = item_->duration_;
    // Before the item is ready its duration is not known, so the target is kept as given and
    // itemDidBecomeReady() limits it later.
    if (item_->status_ == PlayerStatus::ReadyToPlay && duration.isNumeric())
      target = std::min(target, duration.nanoseconds());
    position_ = target;
    anchorClock_ = Clock::now();
    // Lets the end be reached and announced again after a seek.
    playedToEnd_ = false;
    tickAll(position_);
    reschedule();
    done = true;
  }
  if (!completion) return;
  // The completion is queued in any case. It gets false when there was no item, the time was not
  // numeric, the player has gone or the item was exchanged meanwhile; a later seek does not change
  // the answer.
  DispatchQueue::main()->async([weak = weak_from_this(), generation = generation_, done,
                                completion = std::move(completion)] {
    auto self = weak.lock();
    completion(done && self && self->generation_ == generation);
  });
}

void Player::seek(MediaTime time, MediaTime, MediaTime, std::function<void(bool)> completion) {
  seek(time, std::move(completion));
}

ObserverToken Player::addPeriodicTimeObserver(MediaTime interval, DispatchQueuePtr queue,
                                              std::function<void(MediaTime)> block) {
  PLATFORM_ASSERT_MAIN_THREAD();
  // reschedule() divides by the interval and fire() takes a remainder by it, so zero must not
  // enter the list.
  if (!interval.isNumeric() || interval.nanoseconds() <= 0 || !block) return ObserverToken();
  prune(periodic_);
  auto entry = std::make_shared<PeriodicObserver>();
  entry->interval = interval.nanoseconds();
  entry->queue = queue ? std::move(queue) : DispatchQueue::main();
  entry->block = std::move(block);
  periodic_.push_back(entry);
  // The new observer may have a nearer boundary than the one the timer is armed for.
  reanchor();
  reschedule();
  return ObserverToken([weak = std::weak_ptr<PeriodicObserver>(entry)] {
    if (auto e = weak.lock()) e->removed = true;
  });
}

ObserverToken Player::addObserver(Property property, std::function<void()> handler) {
  PLATFORM_ASSERT_MAIN_THREAD();
  return addPropertyObserver(observers_, property, std::move(handler));
}

// After the end was announced, a new rate alone does not announce it again; playedToEnd_ blocks
// that until a seek or another item clears it.
bool Player::playingAtUnreachedEnd() const {
  if (rate_ <= 0.0f || playedToEnd_ || !item_ || item_->status_ != PlayerStatus::ReadyToPlay) return false;
  const MediaTime& duration = item_->duration_;
  return duration.isNumeric() && position_ >= duration.nanoseconds();
}

void Player::reschedule() {
  timer_.reset();
  // Told to play with no time left (an item of no length, a seek to or past the end): it has
  // played to its end, at once.
  if (playingAtUnreachedEnd()) {
    reachEnd();
    return;
  }
  if (!advancing()) return;
  reanchor();
  std::int64_t target = kNoTime;
  prune(periodic_);
  // Finds the first boundary strictly after position_. At 1000 ms with a 500 ms interval, 1000 /
  // 500 + 1 = 3 gives 1500 ms, so a boundary just reached is not picked twice.
  for (const auto& observer : periodic_)
    target = std::min(target, (position_ / observer->interval + 1) * observer->interval);
  const MediaTime& duration = item_->duration_;
  if (duration.isNumeric()) target = std::min(target, duration.nanoseconds());
  if (target == kNoTime) return;  // nobody to tell and no end to reach
  // Media time is divided by the rate to get clock time: 0.5 s of media at rate 2 is due 0.25 s
  // after the anchor.
  double due = anchorClock_ + static_cast<double>(target - position_) / 1e9 / rate_;
  // A hair early: clock dates are doubles, and a test that steps the clock in 0.2 s pieces must
  // reach each boundary although the sums round differently. The boundary time is kept exact.
  double delay = std::max(0.0, due - Clock::now() - kEarlyFire);
  timer_ = Timer::scheduleOnce(delay, [weak = weak_from_this(), target, due] {
    if (auto self = weak.lock()) self->fire(target, due);
  });
}

void Player::fire(std::int64_t target, double due) {
  auto self = shared_from_this();
  if (!advancing()) return;
  // A late real-clock fire keeps the time that really passed.
  position_ = std::max(target, positionNow());
  // An early fire anchors at due, matching a position_ of exactly target, and a late one at now,
  // matching the time really passed.
  anchorClock_ = std::max(due, Clock::now());
  const MediaTime& duration = item_->duration_;
  if (duration.isNumeric() && position_ >= duration.nanoseconds()) {
    // A late fire may have run over, so the final tick shows the exact duration.
    position_ = duration.nanoseconds();
    reachEnd();
    return;
  }
  prune(periodic_);
  for (const auto& observer : periodic_) {
    // One timer serves all intervals, and this picks those with a boundary at target: at 1000 ms,
    // 500 and 250 tick but 300 does not.
    if (target % observer->interval != 0) continue;
    observer->queue->async([observer, time = MediaTime::make(position_, MediaTime::kNanosecondTimescale)] {
      if (!observer->removed) observer->block(time);
    });
  }
  reschedule();
}

void Player::reachEnd() {
  timer_.reset();
  playedToEnd_ = true;
  rate_ = 0.0f;
  notify(Property::Rate);
  tickAll(position_);
  // Queued after the last tick, so observers see the final time before the end.
  DispatchQueue::main()->async([item = item_] {
    // The captured shared_ptr keeps the raw pointer valid even if the player has since let go of
    // the item.
    NotificationCenter::defaultCenter().post(kPlayerItemDidPlayToEndTimeNotification, item.get());
  });
}

void Player::itemDidBecomeReady(PlayerItem& item) {
  // An item that is no longer current has no say here.
  if (&item != item_.get()) return;
  auto self = shared_from_this();
  if (item.duration_.isNumeric()) position_ = std::min(position_, item.duration_.nanoseconds());
  // Restarts the clock so that loading does not count as playback: with a rate set 3 s earlier,
  // the item still begins at position_.
  anchorClock_ = Clock::now();
  if (status_ != PlayerStatus::ReadyToPlay) {
    status_ = PlayerStatus::ReadyToPlay;
    notify(Property::Status);
  }
  notify(Property::CurrentItemPresentationSize);
  if (rate_ > 0.0f) tickAll(position_);
  reschedule();
}

// Stops playback but leaves the player's own status_ as it was; the failure stays with the item.
void Player::itemDidFail(PlayerItem& item) {
  if (&item != item_.get()) return;
  auto self = shared_from_this();
  reanchor();
  timer_.reset();
  if (rate_ != 0.0f) {
    rate_ = 0.0f;
    notify(Property::Rate);
  }
}

// Used where time jumps or stops, so observers hear of it whatever their interval, unlike the
// boundary ticks of fire().
void Player::tickAll(std::int64_t position) {
  prune(periodic_);
  MediaTime time = MediaTime::make(position, MediaTime::kNanosecondTimescale);
  for (const auto& observer : periodic_) {
    observer->queue->async([observer, time] {
      if (!observer->removed) observer->block(time);
    });
  }
}

void Player::notify(Property property) { notifyPropertyObservers(observers_, property); }

}  // namespace platform
