// The notification center: name and sender filters, RAII removal, delivery on the posting
// thread or on a given queue, and handlers that change the observers while being called.
#include <any>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(NotificationCenterTest, FiltersByNameAndSender) {
  NotificationCenter center;
  // Only the addresses matter: they serve as sender identities, and the values are never read.
  int senderA = 0, senderB = 0;
  std::vector<std::string> log;
  auto anyFromA = center.addObserver("Ping", &senderA, [&](const Notification& n) {
    log.push_back("fromA:" + n.name);
  });
  auto anySender = center.addObserver("Ping", nullptr, [&](const Notification& n) {
    log.push_back(std::string("any:") + (n.sender == &senderA ? "A" : n.sender == &senderB ? "B" : "none"));
  });
  auto everything = center.addObserver("", nullptr, [&](const Notification& n) {
    log.push_back("all:" + n.name);
  });
  center.post("Ping", &senderA);
  center.post("Ping", &senderB);
  center.post("Pong");
  // Observers are called in the order they were added. The first post reaches all three, the
  // second skips anyFromA because the sender differs, and Pong reaches only everything, which
  // gives 3 + 2 + 1 = 6 entries.
  EXPECT_EQ(log, (std::vector<std::string>{"fromA:Ping", "any:A", "all:Ping", "any:B", "all:Ping",
                                           "all:Pong"}));
}

TEST(NotificationCenterTest, UserInfoArrivesAndDeliveryIsOnThePostingThread) {
  NotificationCenter center;
  std::thread::id seenOn;
  int value = 0;
  auto token = center.addObserver("Info", nullptr, [&](const Notification& n) {
    seenOn = std::this_thread::get_id();
    // at() throws if the key is absent and any_cast throws if the stored type is not exactly int,
    // so the poster has to put in an int under this key.
    value = std::any_cast<int>(n.userInfo.at("count"));
  });
  std::thread::id poster;
  std::thread t([&] {
    poster = std::this_thread::get_id();
    center.post("Info", nullptr, {{"count", 7}});
  });
  // The join makes the plain variables written on the other thread readable here.
  t.join();
  EXPECT_EQ(seenOn, poster);
  EXPECT_EQ(value, 7);
}

TEST(NotificationCenterTest, DestroyingTheTokenRemovesTheObserver) {
  NotificationCenter center;
  int calls = 0;
  {
    // The token lives only to the end of this block, so the first post is counted and the one
    // after the block is not.
    auto token = center.addObserver("N", nullptr, [&](const Notification&) { ++calls; });
    center.post("N");
  }
  center.post("N");
  EXPECT_EQ(calls, 1);
  // A token may outlive its center.
  ObserverToken orphan;
  {
    NotificationCenter shortLived;
    orphan = shortLived.addObserver("N", nullptr, [](const Notification&) {});
  }
  // The center is already destroyed here, so releasing the token must not reach into it.
  orphan.reset();
}

TEST(NotificationCenterTest, HandlersMayRemoveAddAndPostDuringDelivery) {
  NotificationCenter center;
  std::vector<std::string> log;
  // Declared ahead of the handlers, which capture them by reference and reset or assign them
  // during delivery.
  ObserverToken first, second, added;
  first = center.addObserver("N", nullptr, [&](const Notification& n) {
    log.push_back("first:" + n.name);
    second.reset();  // not called after this returns, even later in this delivery
    // The handler removes itself while it is running and then goes on using its captures, so the
    // center must keep the callable alive until it returns.
    first.reset();
    if (!added) {
      added = center.addObserver("N", nullptr, [&](const Notification& m) { log.push_back("added:" + m.name); });
    }
    // Delivered synchronously inside the outer post, so "nested" is logged before post("N")
    // returns.
    center.post("Nested");
  });
  second = center.addObserver("N", nullptr, [&](const Notification&) { log.push_back("second"); });
  auto nested = center.addObserver("Nested", nullptr, [&](const Notification&) { log.push_back("nested"); });
  center.post("N");
  center.post("N");
  // The first post gives "first:N" and "nested"; second is removed before its turn, and added does
  // not see the post it was added in. The second post finds only added.
  EXPECT_EQ(log, (std::vector<std::string>{"first:N", "nested", "added:N"}));
}

TEST(NotificationCenterTest, QueuedObserverRunsOnItsQueueUnlessRemovedFirst) {
  NotificationCenter center;
  bool onMain = false;
  int calls = 0;
  auto token = center.addObserver(
      "Q", nullptr,
      [&](const Notification&) {
        ++calls;
        onMain = DispatchQueue::main()->isCurrent();
      },
      DispatchQueue::main());
  std::thread([&] { center.post("Q"); }).join();
  EXPECT_EQ(calls, 0) << "delivered as posted work";
  MainLoop::runUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  // The delivery is queued but the token is reset before the loop runs, so removal has to be
  // checked again when the posted work runs, not just at post time.
  center.post("Q");
  token.reset();
  MainLoop::runUntilIdle();
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, ConcurrentPostsAndRemovalsAreSafe) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  EXPECT_EQ(&center, &NotificationCenter::defaultCenter());
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int i = 0; i < 3; ++i) {
    posters.emplace_back([&] {
      while (!stop) center.post("Busy");
    });
  }
  for (int i = 0; i < 200; ++i) {
    // The token dies at the end of each pass, so 200 additions and removals race with the three
    // posting threads.
    auto token = center.addObserver("Busy", nullptr, [&](const Notification&) { ++calls; });
    std::this_thread::yield();
  }
  stop = true;
  for (auto& p : posters) p.join();
  // With the posters joined and every token gone the count can no longer move, so one more post
  // must leave it unchanged. The number itself depends on timing and is not checked.
  int after = calls.load();
  center.post("Busy");
  EXPECT_EQ(calls.load(), after);
}

}  // namespace
}  // namespace platform
