/*
 * Gives each reading thread its own locked ring of input events and turns a pending quit message
 * into EV_QUIT. PostEvent logs an event and adds it to the calling thread's queue; EventQueueRead
 * and EventQueuePeek call PumpMessages first, which on the main thread lets the window layer
 * handle its events before the ring is looked at. A quit travels in two steps: PostQuitMessage
 * leaves a mark, and the owner's pump takes it, posts EV_QUIT and sets a flag that stays set.
 */
#include "display/event_queue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "display/internal.h"

namespace {

// Static initialisation runs on the main thread.
const std::thread::id g_mainThread = std::this_thread::get_id();

std::shared_ptr<EventQueue>& MainQueuePtr() {
  static std::shared_ptr<EventQueue> q = std::make_shared<EventQueue>();
  return q;
}

class EventLog {
 public:
  EventLog() {
    // An empty path counts as unset, and a failed open leaves file_ null, which makes Write do
    // nothing.
    if (const char* path = std::getenv("PIXMO_EVENT_LOG"); path && *path)
      file_ = std::fopen(path, "a");
  }
  ~EventLog() {
    if (file_) std::fclose(file_);
  }
  void Write(int code, int value) {
    if (!file_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Narrowed to 16 bits like the ring's entries, so 70000 is logged as 4464.
    std::fprintf(file_, "0x%03x %d\n", code, static_cast<int16_t>(value));
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
  std::mutex mutex_;
};

}  // namespace

void EventQueue::Post(int code, int value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ring_.Post(code, value);
  }
  ready_.notify_all();
}

int EventQueue::Take(int16_t* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ring_.Take(value);
}

int EventQueue::Peek() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ring_.PeekCode();
}

int EventQueue::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ring_.Count();
}

void EventQueue::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  ring_.Clear();
}

void EventQueue::WaitForEvent(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The test runs under the lock, before sleeping and after each wake, so an earlier post is not
  // missed and a spurious wake does not end the wait.
  ready_.wait_for(lock, std::chrono::milliseconds(ms),
                  [this] { return !ring_.Empty() || quitMessage_; });
}

void EventQueue::PostQuitMessage() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quitMessage_ = true;
  }
  ready_.notify_all();
}

bool EventQueue::TakeQuitMessage() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read and cleared under one lock, so two messages posted before a take count as one.
  const bool was = quitMessage_;
  quitMessage_ = false;
  return was;
}

bool EventQueue::quitRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quitRequested_;
}

void EventQueue::SetQuitRequested() {
  std::lock_guard<std::mutex> lock(mutex_);
  quitRequested_ = true;
}

bool IsMainThread() { return std::this_thread::get_id() == g_mainThread; }

EventQueue& MainQueue() { return *MainQueuePtr(); }

std::shared_ptr<EventQueue> ThisThreadQueue() {
  if (IsMainThread()) return MainQueuePtr();
  // Shared ownership lets another holder keep the queue after this thread and its thread_local
  // pointer are gone.
  thread_local std::shared_ptr<EventQueue> q = std::make_shared<EventQueue>();
  return q;
}

void LogPostedEvent(int code, int value) {
  static EventLog log;
  log.Write(code, value);
}

void PostEvent(int code, int value) {
  LogPostedEvent(code, value);
  ThisThreadQueue()->Post(code, value);
}

void PumpMessages() {
  EventQueue& q = *ThisThreadQueue();
  if (IsMainThread() && display_internal::DisplayOpen()) {
    // Timers and exposes handled by one check queue their events for the next.
    display_internal::CheckEvents();
    display_internal::CheckEvents();
  }
  if (q.TakeQuitMessage()) {
    LogPostedEvent(EV_QUIT, 1);
    q.Post(EV_QUIT, 1);
    q.SetQuitRequested();
  }
  // After a quit, an empty queue is refilled, so later reads get EV_QUIT again instead of
  // blocking; these repeats are not logged.
  if (q.Count() == 0 && q.quitRequested()) q.Post(EV_QUIT, 1);
}

int EventQueueRead(int16_t* value) {
  EventQueue& q = *ThisThreadQueue();
  PumpMessages();
  while (q.Count() == 0) {
    // With a display open the main thread has to wait on the window system, not on the condition
    // variable, or its input would go unhandled meanwhile.
    if (IsMainThread() && display_internal::DisplayOpen())
      display_internal::WaitEvents(1.0);
    else
      q.WaitForEvent(1000);
    PumpMessages();
  }
  return q.Take(value);
}

int EventQueuePeek() {
  PumpMessages();
  return ThisThreadQueue()->Peek();
}

int EventQueueTakePeeked(int16_t* value) { return ThisThreadQueue()->Take(value); }

void EventClear() { ThisThreadQueue()->Clear(); }

int MessageLoop() {
  EventQueue& q = *ThisThreadQueue();
  while (!q.quitRequested()) {
    if (q.TakeQuitMessage()) break;
    if (IsMainThread()) {
      // Without a window nothing can ever end the loop.
      if (!display_internal::DisplayOpen() || !display_internal::AnyWindowShown()) break;
      display_internal::WaitEvents(1e20);
    } else {
      q.WaitForEvent(1000);
    }
  }
  return 0;
}

bool WindowQuitRequested() { return MainQueue().quitRequested(); }

void ServeWindows(double seconds) {
  if (IsMainThread() && display_internal::DisplayOpen())
    display_internal::WaitEvents(seconds);
  else
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void WakeMainThread() { display_internal::WakeMainThread(); }
