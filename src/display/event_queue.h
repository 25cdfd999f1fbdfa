#pragma once
// The event queue through which the viewer receives all input: a ring of 50
// entries (49 usable), redraws coalesced, a quit empties it and then sticks.
// Each thread that reads events has its own queue; a window posts into the
// queue of the thread that opened it, so a second window on a worker thread
// never takes the viewer's events.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "display/events.h"

// The bare ring, not thread-safe.
class EventRing {
 public:
  static constexpr int kSize = 50;
  void Post(int code, int value);
  bool Empty() const { return read_ == write_; }
  int Count() const { return (write_ - read_ + kSize) % kSize; }
  int PeekCode() const { return Empty() ? 0 : entries_[read_].code; }
  // Removes the next entry; returns its code, 0 when empty.
  int Take(int16_t* value);
  void Clear() { read_ = write_ = 0; }

 private:
  struct Entry {
    int32_t code;
    int16_t value;
  };
  std::array<Entry, kSize> entries_{};
  int read_ = 0;
  int write_ = 0;
};

// One thread's queue: the ring under a lock, the thread's pending quit message
// and its quit flag.
class EventQueue {
 public:
  void Post(int code, int value);
  int Take(int16_t* value);
  int Peek();
  int Count();
  void Clear();
  // Waits until the ring holds an event or a quit message is pending, at most ms.
  void WaitForEvent(int ms);
  // The platform's "quit message": left for the owner's pump to find.
  void PostQuitMessage();
  bool TakeQuitMessage();
  bool quitRequested() const;
  void SetQuitRequested();

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  EventRing ring_;
  bool quitMessage_ = false;
  bool quitRequested_ = false;
};

// The calling thread's queue (made on first use).
std::shared_ptr<EventQueue> ThisThreadQueue();
// The main thread's queue: the one the viewer reads.
EventQueue& MainQueue();
bool IsMainThread();

// Public operations; they act on the calling thread's queue.
void PostEvent(int code, int value);
int EventQueueRead(int16_t* value);
int EventQueuePeek();
// Takes the event the last peek saw, serving no window first: a read would let a close
// request run in between, and the event taken would be its quit, not the one peeked at.
int EventQueueTakePeeked(int16_t* value);
void PumpMessages();
void EventClear();
int MessageLoop();
// True once the main thread has seen its quit message; never cleared.
bool WindowQuitRequested();
// Main thread: serves the windows (its own and those it shows for workers) for at
// most `seconds`, or until woken.
void ServeWindows(double seconds);
// Any thread: ends a ServeWindows wait of the main thread early.
void WakeMainThread();

// Test-only log: when PIXMO_EVENT_LOG names a file, every posted event is
// appended to it as "code value" (code in hex). Behaviour is unchanged.
void LogPostedEvent(int code, int value);
