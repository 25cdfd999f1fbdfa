// Tells the window loop when files of a folder were written, moved in or removed: an EV_FILES
// event on the main thread's queue, at most one waiting at a time. inotify where the system
// gives it (a file counts once it is closed after writing, or moved in), else a look every
// half second (PIXMO_WATCH_POLL=1 asks for that everywhere). The loop does the looking at
// files itself; this thread only wakes it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches `folder` ("" for the current one), after stopping any earlier watch. False when
  // neither inotify nor the thread could be had.
  bool start(const std::string& folder);
  void stop();
  bool active() const { return thread_.joinable(); }
  // True while the folder is looked at every half second rather than told of by inotify.
  bool polling() const { return polling_; }
  // The loop took the event: the next change posts again.
  void handled() { posted_ = false; }

 private:
  void run();
  void post();
  std::thread thread_;
  int inotify_ = -1;
  int wake_[2] = {-1, -1};  // stop() writes here to end the thread's wait
  bool polling_ = false;
  std::atomic<bool> posted_{false};
};
