#include "display/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::vector<std::pair<int, int>> Drain(EventRing& r) {
  std::vector<std::pair<int, int>> out;
  int16_t v;
  while (int c = r.Take(&v)) out.emplace_back(c, v);
  return out;
}

TEST(EventRing, SixtyPostsKeepTheFirstFortyNine) {
  EventRing r;
  for (int i = 0; i < 60; ++i) r.Post(0x41, i);
  const auto got = Drain(r);
  ASSERT_EQ(got.size(), 49u);
  for (int i = 0; i < 49; ++i) EXPECT_EQ(got[i].second, i);
  // Still usable after wrapping.
  r.Post(0x42, 7);
  EXPECT_EQ(Drain(r), (std::vector<std::pair<int, int>>{{0x42, 7}}));
}

TEST(EventRing, RedrawsCoalesceOnlyWhileOneIsWaiting) {
  EventRing r;
  r.Post(EV_REDRAW, 1);
  r.Post(0x41, 1);
  r.Post(EV_REDRAW, 1);
  EXPECT_EQ(Drain(r), (std::vector<std::pair<int, int>>{{EV_REDRAW, 1}, {0x41, 1}}));
  r.Post(EV_REDRAW, 1);  // the earlier one was read: a new one is queued
  EXPECT_EQ(Drain(r), (std::vector<std::pair<int, int>>{{EV_REDRAW, 1}}));
}

TEST(EventRing, QuitEmptiesTheQueueFirst) {
  EventRing r;
  for (int i = 0; i < 10; ++i) r.Post(0x41, i);
  r.Post(EV_QUIT, 1);
  r.Post(0x42, 1);
  EXPECT_EQ(Drain(r), (std::vector<std::pair<int, int>>{{EV_QUIT, 1}, {0x42, 1}}));
}

TEST(EventRing, ValuesAreSixteenBitSigned) {
  EventRing r;
  r.Post(EV_POINTER_X, 70000);
  r.Post(EV_POINTER_Y, -3);
  EXPECT_EQ(Drain(r),
            (std::vector<std::pair<int, int>>{{EV_POINTER_X, 70000 - 65536}, {EV_POINTER_Y, -3}}));
}

// Without a window the main thread's pump only handles the quit message.
TEST(EventQueueApi, QuitMessageSticksForEveryLaterRead) {
  EventClear();
  PostEvent(0x41, 1);
  PostEvent(0x42, 1);
  ThisThreadQueue()->PostQuitMessage();
  int16_t v = 0;
  EXPECT_EQ(EventQueueRead(&v), EV_QUIT);
  EXPECT_TRUE(WindowQuitRequested());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(EventQueuePeek(), EV_QUIT);
    EXPECT_EQ(EventQueueRead(&v), EV_QUIT);
    EXPECT_EQ(v, 1);
  }
  // Posts after a quit are still read, then the quit comes back.
  PostEvent(0x43, 1);
  EXPECT_EQ(EventQueueRead(&v), 0x43);
  EXPECT_EQ(EventQueueRead(&v), EV_QUIT);
}

TEST(EventQueueApi, MessageLoopEndsOnTheQuitMessageWithoutSettingQuit) {
  std::thread worker([] {
    ThisThreadQueue()->PostQuitMessage();
    EXPECT_EQ(MessageLoop(), 0);
    EXPECT_FALSE(ThisThreadQueue()->quitRequested());
  });
  worker.join();
}

// Two threads, each reading its own queue and posting into the other's, as
// the viewer and the histogram window do: nothing lost, duplicated or crossed.
TEST(EventQueueApi, TwoThreadsPostAndReadWithoutLossOrCrossing) {
  constexpr int kEvents = 20000;
  std::shared_ptr<EventQueue> queues[2];
  std::atomic<int> ready{0};
  std::atomic<int> received[2] = {0, 0};
  bool ok[2] = {true, true};
  auto body = [&](int self) {
    queues[self] = ThisThreadQueue();
    ++ready;
    while (ready < 2) std::this_thread::yield();
    EventQueue& other = *queues[1 - self];
    const int myCode = 0x30 + self, theirCode = 0x30 + (1 - self);
    int sent = 0, expect = 0;
    while (sent < kEvents || expect < kEvents) {
      // Keep fewer than 49 in flight so the ring never has to drop.
      if (sent < kEvents && sent - received[1 - self] < 40) {
        other.Post(theirCode, sent & 0x7FFF);
        ++sent;
      }
      if (EventQueuePeek() != 0) {
        int16_t v;
        const int code = EventQueueRead(&v);
        if (code != myCode || v != (expect & 0x7FFF)) ok[self] = false;
        ++expect;
        ++received[self];
      }
    }
  };
  std::thread a(body, 0), b(body, 1);
  a.join();
  b.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
  EXPECT_EQ(received[0], kEvents);
  EXPECT_EQ(received[1], kEvents);
}

}  // namespace
