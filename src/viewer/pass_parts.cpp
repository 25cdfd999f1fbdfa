#include "viewer/pass_parts.h"

#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kMostParts = 4;

// Helpers wait for a new round; each part is claimed by whoever gets to it first.
class Helpers {
 public:
  ~Helpers() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void run(int parts, const std::function<void(int)>& part) {
    std::unique_lock<std::mutex> lock(m_);
    const int helpers = (parts < kMostParts ? parts : kMostParts) - 1;
    // A new helper is told the round before this one, so it joins this one.
    while (static_cast<int>(threads_.size()) < helpers)
      threads_.emplace_back([this, seen = round_] { serve(seen); });
    job_ = &part;
    parts_ = parts;
    next_ = 0;
    left_ = parts;
    ++round_;
    wake_.notify_all();
    work(lock);
    done_.wait(lock, [this] { return left_ == 0; });
    job_ = nullptr;
  }

 private:
  // Takes parts until none is left; the lock is held only between them.
  void work(std::unique_lock<std::mutex>& lock) {
    while (job_ && next_ < parts_) {
      const int k = next_++;
      const std::function<void(int)>& part = *job_;
      lock.unlock();
      part(k);
      lock.lock();
      if (--left_ == 0) done_.notify_all();
    }
  }

  void serve(unsigned long seen) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
      work(lock);
    }
  }

  std::mutex m_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(int)>* job_ = nullptr;
  int parts_ = 0, next_ = 0, left_ = 0;
  unsigned long round_ = 0;
  bool stop_ = false;
};

}  // namespace

int PassParts() {
  static const int parts = [] {
    cpu_set_t set;
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return cores < 1 ? 1 : cores > kMostParts ? kMostParts : cores;
  }();
  return parts;
}

void RunParts(int parts, const std::function<void(int)>& part) {
  if (parts <= 1) {
    if (parts == 1) part(0);
    return;
  }
  static Helpers helpers;
  helpers.run(parts, part);
}

void RunRanges(size_t count, size_t grain, size_t least,
               const std::function<void(size_t, size_t)>& range) {
  // Four ranges a thread, taken in turn: a thread the system holds back leaves its share to
  // the others instead of keeping the whole pass waiting.
  const int parts = count >= least && PassParts() > 1 ? 4 * PassParts() : 1;
  if (parts <= 1 || grain == 0) {
    if (count > 0) range(0, count);
    return;
  }
  const size_t share = (count + static_cast<size_t>(parts) - 1) / static_cast<size_t>(parts);
  const size_t step = (share + grain - 1) / grain * grain;
  RunParts(parts, [&](int k) {
    const size_t begin = step * static_cast<size_t>(k);
    if (begin >= count) return;
    range(begin, begin + step < count ? begin + step : count);
  });
}
