/*
 * Turns changes in a folder into EV_FILES events from a background thread. start() sets up the
 * wake pipe and inotify, falling back to a timed wait, then launches run(), which sleeps in poll()
 * and calls post(). stop() wakes that thread through the pipe and joins it before closing the
 * descriptors it waits on.
 */
#include "viewer/window/folder_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "display/event_queue.h"
#include "display/events.h"

namespace {

constexpr int kPollMs = 500;

bool PollingAsked() {
  const char* v = std::getenv("PIXMO_WATCH_POLL");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

FolderWatch::~FolderWatch() { stop(); }

bool FolderWatch::start(const std::string& folder) {
  stop();
  if (pipe(wake_) != 0) {
    wake_[0] = wake_[1] = -1;
    return false;
  }
  // Timed polling is assumed until the inotify watch is in place; the choice is settled before the
  // thread starts, since run() reads it without a lock.
  polling_ = true;
  if (!PollingAsked()) {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Written and closed, moved in or out, removed: what a renderer or a copy does to a frame.
    if (inotify_ >= 0 &&
        inotify_add_watch(inotify_, folder.empty() ? "." : folder.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) >= 0) {
      polling_ = false;
    } else if (inotify_ >= 0) {
      close(inotify_);
      inotify_ = -1;
    }
  }
  posted_ = false;
  try {
    thread_ = std::thread(&FolderWatch::run, this);
  } catch (const std::system_error&) {
    stop();
    return false;
  }
  return true;
}

void FolderWatch::stop() {
  if (thread_.joinable()) {
    const char end = 1;
    while (write(wake_[1], &end, 1) < 0 && errno == EINTR) {}
    thread_.join();
  }
  for (int* fd : {&inotify_, &wake_[0], &wake_[1]})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

void FolderWatch::post() {
  // exchange() lets one call through until handled() clears the flag, so a burst of changes queues
  // a single event.
  if (!posted_.exchange(true)) MainQueue().Post(EV_FILES, 1);
}

void FolderWatch::run() {
  for (;;) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {inotify_, POLLIN, 0}};
    const int n = poll(fds, polling_ ? 1 : 2, polling_ ? kPollMs : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return;
    if (polling_) {
      post();
      continue;
    }
    if (fds[1].revents & POLLIN) {
      // The events themselves say no more than "look again".
      alignas(inotify_event) char buffer[4096];
      // The descriptor is non-blocking, so the read loop ends once the queued events are drained.
      bool any = false;
      while (read(inotify_, buffer, sizeof buffer) > 0) any = true;
      if (any) post();
    }
  }
}
