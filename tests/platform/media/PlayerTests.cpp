// The headless player on the manual clock: item loading, periodic time, the end, failures and
// the life of observers.
#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MovieFile.h"
#include "platform/media/Player.h"
#include "support/MP4Files.h"
#include "support/TestEnvironment.h"

namespace platform {
namespace {

using testsupport::MP4Shape;

MediaTime seconds(double s) { return MediaTime::fromSeconds(s); }
// 0.2 s held as whole nanoseconds, so that repeated steps add up without rounding.
const MediaTime kTick = MediaTime::make(200'000'000, MediaTime::kNanosecondTimescale);

// Runs each test on the manual clock and gathers ticks, ends and failures in one log, so a test
// can check their order as well as their number. Time moves only through Clock::advance, and
// queued main-queue work runs when the test drives the loop or the clock.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::useManualClock();
    dir = testsupport::makeTempDir("player");
    endToken = NotificationCenter::defaultCenter().addObserver(
        kPlayerItemDidPlayToEndTimeNotification, nullptr, [this](const Notification& n) {
          // An end sent by an item other than the last one made is logged as "end(other)", which
          // fails the expectations that look for "end".
          log.push_back("end" + std::string(n.sender == watched ? "" : "(other)"));
        });
    failToken = NotificationCenter::defaultCenter().addObserver(
        kPlayerItemFailedToPlayToEndTimeNotification, nullptr, [this](const Notification& n) {
          // The error travels in the notification's user info; a missing entry is logged as "none"
          // instead of failing the cast.
          auto it = n.userInfo.find(kPlayerItemFailedToPlayToEndTimeErrorKey);
          auto error = it == n.userInfo.end() ? nullptr : std::any_cast<ErrorPtr>(it->second);
          log.push_back("failedToEnd:" + (error ? error->message() : std::string("none")));
        });
  }
  void TearDown() override {
    // Work still queued runs while the clock is manual and the fixture's members are alive.
    MainLoop::runUntilIdle();
    Clock::useRealClock();
  }

  std::shared_ptr<PlayerItem> item(MP4Shape shape = {}) {
    // The counter gives each movie its own file name, so a later item does not overwrite the file
    // of an earlier one.
    auto path = testsupport::writeMP4File(dir + "/v" + std::to_string(files++) + ".mp4", shape);
    auto made = PlayerItem::make(URL::fileURL(path));
    // Kept only to compare with a notification's sender. It does not own the item and must not be
    // dereferenced, as the item may be gone.
    watched = made.get();
    return made;
  }
  // A ready player for a movie of the given length, with a 0.2 s time observer logging "t=<s>".
  std::shared_ptr<Player> readyPlayer(double length) {
    // The observer is added before the item loads, and the log is cleared once it has. Tests
    // therefore start with an empty log at time 0, with nothing played.
    auto player = Player::make(item(MP4Shape{.durationSeconds = length}));
    ticks = player->addPeriodicTimeObserver(kTick, nullptr, [this](MediaTime t) {
      log.push_back("t=" + format(t.seconds()));
    });
    MainLoop::runUntilIdle();
    EXPECT_EQ(player->currentItem()->status(), PlayerStatus::ReadyToPlay);
    log.clear();
    return player;
  }
  static std::string format(double s) {
    char buffer[32];
    // Seventeen significant digits identify a double exactly, which is why 0.2 appears as
    // 0.20000000000000001 in the expected logs.
    std::snprintf(buffer, sizeof buffer, "%.17g", s);
    return buffer;
  }

  std::string dir;
  int files = 0;
  const void* watched = nullptr;
  std::vector<std::string> log;
  // Members are destroyed in reverse order, so the tokens go before the log their callbacks write
  // to.
  ObserverToken endToken, failToken, ticks;
};

TEST_F(PlayerTest, ItemLoadsFromTheHeaderAfterTheCallerCouldObserve) {
  auto good = item(MP4Shape{.durationSeconds = 12.5, .width = 640, .height = 360});
  std::vector<std::string> events;
  // The item already exists, but its header is read only when the main loop runs, so an observer
  // added now still sees the change.
  auto token = good->addObserver(PlayerItem::Property::Status, [&] { events.push_back("status"); });
  EXPECT_EQ(good->status(), PlayerStatus::Unknown);
  EXPECT_TRUE(good->duration().indefinite);
  MainLoop::runUntilIdle();
  EXPECT_EQ(good->status(), PlayerStatus::ReadyToPlay);
  EXPECT_DOUBLE_EQ(good->duration().seconds(), 12.5);
  EXPECT_EQ(good->presentationSize(), (MediaSize{640, 360}));
  EXPECT_EQ(good->error(), nullptr);
  // Exactly one status change is reported, from Unknown straight to ReadyToPlay.
  EXPECT_EQ(events, std::vector<std::string>{"status"});

  auto missing = PlayerItem::make(URL::fileURL(dir + "/none.mp4"));
  auto remote = PlayerItem::make(*URL::parse("https://cdn.test/v.mp4"));
  // The path exists but is a folder, which has to end in Failed just like a missing file.
  auto notMovie = PlayerItem::make(URL::fileURL(testsupport::testRoot()));
  MainLoop::runUntilIdle();
  EXPECT_EQ(missing->status(), PlayerStatus::Failed);
  ASSERT_NE(missing->error(), nullptr);
  EXPECT_EQ(missing->error()->code(), urlerror::kFileDoesNotExist);
  EXPECT_EQ(notMovie->status(), PlayerStatus::Failed);
  EXPECT_EQ(remote->status(), PlayerStatus::Unknown);  // nothing is fetched
}

TEST_F(PlayerTest, TicksOnEveryStepThenTheEndAfterTheLastTick) {
  auto player = readyPlayer(1.0);
  player->play();
  // Stops one millisecond short of the end: the start itself ticks at 0, then come the four steps
  // up to 0.8.
  Clock::advance(0.999);
  EXPECT_EQ(log, (std::vector<std::string>{"t=0", "t=0.20000000000000001", "t=0.40000000000000002",
                                           "t=0.59999999999999998", "t=0.80000000000000004"}));
  log.clear();
  // The last tick and the end fall due at the same moment, and the tick has to come first.
  Clock::advance(0.001);
  EXPECT_EQ(log, (std::vector<std::string>{"t=1", "end"}));
  EXPECT_EQ(player->rate(), 0.0f);
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 1.0);
  // Five 0.2 s steps read exactly 1.0: the tick times are whole nanoseconds.
  EXPECT_EQ(player->currentTime().value, 1'000'000'000);
}

TEST_F(PlayerTest, SteppingTheClockTickByTickReachesEveryBoundary) {
  auto player = readyPlayer(5.0);
  player->play();
  // Adding 0.2 as a double 25 times gathers rounding errors, yet each step has to land on its tick
  // and not just before it. At step 25 the end is logged after the tick, so "t=5" is the entry
  // before the last.
  for (int k = 1; k <= 25; ++k) {
    Clock::advance(0.2);
    ASSERT_EQ(log.back(), k == 25 ? "end" : "t=" + format(k * 200'000'000LL / 1e9)) << "step " << k;
  }
  EXPECT_EQ(log[log.size() - 2], "t=5");
}

TEST_F(PlayerTest, PauseSeekAndRateMoveTheClockOfPlayback) {
  auto player = readyPlayer(30.0);
  player->play();
  // Stops between the ticks at 1.0 and 1.2, so the pause position is not a multiple of the
  // interval.
  Clock::advance(1.1);
  player->pause();
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 1.1);
  MainLoop::runUntilIdle();
  EXPECT_EQ(log.back(), "t=1.1000000000000001");  // playback stopped
  log.clear();
  Clock::advance(10);
  EXPECT_TRUE(log.empty());
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 1.1);

  player->seek(seconds(3.0), MediaTime::zero(), MediaTime::zero());
  player->setRate(2.0f);
  Clock::advance(0.25);
  // The jump and the start each report 3. Then 0.25 s at rate 2 covers 0.5 s of the movie, passing
  // 3.2 and 3.4 and stopping at 3.5, before the tick at 3.6.
  EXPECT_EQ(log, (std::vector<std::string>{"t=3", "t=3", "t=3.2000000000000002", "t=3.3999999999999999"}));
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 3.5);

  // Playing backwards is not supported: a negative rate reads back as 0.
  player->setRate(-1.0f);
  EXPECT_EQ(player->rate(), 0.0f);
}

TEST_F(PlayerTest, AtTheEndPlayStaysThereUntilASeekRestartsIt) {
  auto player = readyPlayer(0.4);
  player->play();
  // Well past the 0.4 s length, so the first end has been logged and is then cleared away.
  Clock::advance(1);
  log.clear();
  player->play();
  Clock::advance(1);
  // A play at the end neither restarts the movie nor reports a second end.
  EXPECT_EQ(std::count(log.begin(), log.end(), "end"), 0);
  // The loop of a media view: back to the start, play, a second end.
  player->seek(MediaTime::zero());
  player->play();
  Clock::advance(1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "end"), 1);
  EXPECT_EQ(log.back(), "end");
}

TEST_F(PlayerTest, PlayBeforeReadyWaitsForTheItem) {
  auto player = Player::make(item(MP4Shape{.durationSeconds = 5}));
  std::vector<std::string> events;
  auto status = player->addObserver(Player::Property::Status, [&] { events.push_back("status"); });
  auto size = player->addObserver(Player::Property::CurrentItemPresentationSize, [&] { events.push_back("size"); });
  player->play();
  // The rate shows the request to play at once, although the item is not ready.
  EXPECT_EQ(player->rate(), 1.0f);
  Clock::advance(0);  // the item loads as main-queue work; the clock has not moved
  EXPECT_EQ(events, (std::vector<std::string>{"status", "size"}));
  EXPECT_EQ(player->status(), PlayerStatus::ReadyToPlay);
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.0);
  // Playback counts from the moment the item became ready, with no second play() call.
  Clock::advance(2);
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 2.0);
}

TEST_F(PlayerTest, AnIndefiniteMovieNeverEnds) {
  auto endless = Player::make(item(MP4Shape{.indefiniteDuration = true}));
  MainLoop::runUntilIdle();
  endless->play();
  // More than three times the default length of 30 s, so an end taken from that length would show
  // up.
  Clock::advance(100);
  EXPECT_EQ(std::count(log.begin(), log.end(), "end"), 0);
  EXPECT_DOUBLE_EQ(endless->currentTime().seconds(), 100.0);
}

// Playing with no time left is playing to the end, at once; without play nothing ends.
TEST_F(PlayerTest, EdgesOfLengthPositionAndRate) {
  // One row is a movie length, an action on the ready player and the expected end. Both quiet and
  // ends are clock times counted from just before the action, while endTime is a position in the
  // movie; the two differ after a seek, as with an end at clock time 0 and position 30.
  struct Row {
    const char* name;
    double length;
    bool playBeforeReady;
    std::function<void(Player&)> act;  // on the ready player, at time 0
    double quiet;                      // clock time with no end yet
    double ends;                       // clock time of the end; < 0: never
    double endTime;                    // the player's time then
  };
  const Row rows[] = {
      {"no length", 0, false, [](Player& p) { p.play(); }, 0, 0, 0},
      {"no length, play before ready", 0, true, [](Player&) {}, 0, 0, 0},
      {"no length, never played", 0, false, [](Player&) {}, 5, -1, 0},
      {"no length, rate 0", 0, false, [](Player& p) { p.setRate(0.0f); }, 5, -1, 0},
      {"shorter than a tick", 0.1, false, [](Player& p) { p.play(); }, 0.099, 0.1, 0.1},
      {"seek past the end while playing", 30, false,
       [](Player& p) {
         p.play();
         p.seek(seconds(99));
       },
       0, 0, 30},
      {"seek past the end while paused", 30, false, [](Player& p) { p.seek(seconds(99)); }, 5, -1, 30},
      {"seek to the end, then play", 30, false,
       [](Player& p) {
         p.seek(seconds(30));
         p.play();
       },
       0, 0, 30},
      {"rate 0 while playing", 2, false,
       [](Player& p) {
         p.play();
         p.setRate(0.0f);
       },
       10, -1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log.clear();
    auto player = Player::make(item(MP4Shape{.durationSeconds = row.length}));
    // For this row the end comes while the item loads, before the action runs, so the log must be
    // cleared before this point and not after it.
    if (row.playBeforeReady) player->play();
    MainLoop::runUntilIdle();
    ASSERT_EQ(player->currentItem()->status(), PlayerStatus::ReadyToPlay);
    // Earlier rows have already moved the clock, so the row's times are measured from here.
    const double start = Clock::now();
    row.act(*player);
    if (row.quiet > 0) Clock::advance(row.quiet);
    MainLoop::runUntilIdle();
    if (row.ends < 0) {
      EXPECT_EQ(std::count(log.begin(), log.end(), "end"), 0);
      // Rows that never end have nothing to replay, so the checks after the end are skipped.
      continue;
    }
    if (row.quiet < row.ends) {
      EXPECT_EQ(std::count(log.begin(), log.end(), "end"), 0) << "nothing before " << row.ends;
      // Advances only by what is left: for the movie of 0.1 s, 0.099 s have passed and about 0.001
      // s remain.
      Clock::advance(row.ends - (Clock::now() - start));
      MainLoop::runUntilIdle();
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), "end"), 1);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_DOUBLE_EQ(player->currentTime().seconds(), row.endTime);
    // Play at the end it reached does not end it again; a seek back to the start does.
    player->play();
    Clock::advance(1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "end"), 1);
    player->seek(MediaTime::zero());
    player->play();
    // The extra 0.2 s leaves room past the end and still moves the clock for a movie of length 0.
    Clock::advance(row.length + 0.2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "end"), 2);
  }
}

TEST_F(PlayerTest, FailuresStopPlayback) {
  auto player = readyPlayer(30.0);
  player->play();
  Clock::advance(2);
  // A failure to reach the end stops playback but leaves the item ReadyToPlay; failForTesting
  // further down makes the item itself Failed and reports a status change.
  player->currentItem()->failToPlayToEndForTesting(makeError("Test", 1, "stalled"));
  MainLoop::runUntilIdle();
  EXPECT_EQ(log.back(), "failedToEnd:stalled");
  EXPECT_EQ(player->rate(), 0.0f);
  EXPECT_EQ(player->currentItem()->status(), PlayerStatus::ReadyToPlay);

  std::vector<std::string> events;
  auto status = player->currentItem()->addObserver(PlayerItem::Property::Status, [&] { events.push_back("status"); });
  player->play();
  player->currentItem()->failForTesting(makeError("Test", 2, "broken"));
  MainLoop::runUntilIdle();
  EXPECT_EQ(events, std::vector<std::string>{"status"});
  EXPECT_EQ(player->currentItem()->status(), PlayerStatus::Failed);
  EXPECT_EQ(player->currentItem()->error()->message(), "broken");
  EXPECT_EQ(player->rate(), 0.0f);
  // The position has to stay where the failure left it while the clock runs on.
  double at = player->currentTime().seconds();
  Clock::advance(5);
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), at);
}

TEST_F(PlayerTest, RemovedObserversAndFreedPlayersAreSilent) {
  // Compared as a difference, so players alive before this test do not matter.
  std::size_t before = Player::liveCount();
  auto player = readyPlayer(2.0);
  EXPECT_EQ(Player::liveCount(), before + 1);
  player->play();
  Clock::advance(0.2);
  ticks.reset();  // a tick already queued for it does not run either
  log.clear();
  Clock::advance(0.5);
  EXPECT_TRUE(log.empty());

  // A weak reference, so the test itself does not keep the item alive. That it has expired at the
  // end shows that nothing else held on to it after the player was freed.
  std::weak_ptr<PlayerItem> item = player->currentItem();
  player.reset();
  EXPECT_EQ(Player::liveCount(), before);
  Clock::advance(5);  // its timer went with it: no tick, no end
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(item.expired());
}

TEST_F(PlayerTest, ReplacingTheItemStartsItFromZeroAndAnItemHasOnePlayer) {
  auto player = readyPlayer(30.0);
  player->play();
  Clock::advance(3);
  auto next = item(MP4Shape{.durationSeconds = 1});
  // The position returns to 0 but the player keeps playing: no further play() is called, and the
  // new item of 1 s still ends within the 2 s below.
  player->replaceCurrentItem(next);
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.0);
  MainLoop::runUntilIdle();
  Clock::advance(2);
  EXPECT_EQ(log.back(), "end");

  // Giving the item to a second player takes it away from the first, which is left with no item
  // and a position of 0.
  auto other = Player::make(next);
  EXPECT_EQ(player->currentItem(), nullptr);
  EXPECT_EQ(other->currentItem(), next);
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.0);

  // Starts as true so that the check passes only if the callback really ran and reported false.
  bool finished = true;
  player->seek(seconds(1), [&](bool f) { finished = f; });  // no item: not finished
  MainLoop::runUntilIdle();
  EXPECT_FALSE(finished);
}

TEST_F(PlayerTest, PeriodicObserversRunOnTheirOwnQueue) {
  auto player = readyPlayer(1.0);
  auto queue = DispatchQueue::makeSerial("observer");
  // Atomic because the observer's queue may count on another thread while the test reads the
  // totals.
  std::atomic<int> onQueue{0}, elsewhere{0};
  auto token = player->addPeriodicTimeObserver(kTick, queue, [&](MediaTime) {
    (queue->isCurrent() ? onQueue : elsewhere)++;
  });
  player->play();
  Clock::advance(1);
  // Start, 0.2 to 0.8, the end: six ticks, all on the queue.
  EXPECT_TRUE(MainLoop::runUntil([&] { return onQueue.load() == 6; }, std::chrono::seconds(5)));
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST_F(PlayerTest, MuteIsAFlag) {
  auto player = Player::make();
  EXPECT_FALSE(player->isMuted());
  player->setMuted(true);
  EXPECT_TRUE(player->isMuted());
  // An interval of zero is refused with an empty token.
  EXPECT_FALSE(player->addPeriodicTimeObserver(MediaTime::zero(), nullptr, [](MediaTime) {}));
}

}  // namespace
}  // namespace platform
