#include "viewer/read_ahead.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "imagefile/geometry.h"
#include "imagefile/iff.h"
#include "imagefile/reader.h"

FileStamp StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileStamp{};
  return FileStamp{static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<uint64_t>(st.st_ino)};
}

ReadAhead::~ReadAhead() { stop(); }

size_t ReadAheadWorkers() {
  // The cores this process may run on (a CPU set or a container may allow fewer than exist).
  unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = unsigned(CPU_COUNT(&set));
#endif
  return cores >= 4 ? 2 : 1;
}

namespace {
bool Reading(const std::vector<int32_t>& reading, int32_t frame) {
  return std::find(reading.begin(), reading.end(), frame) != reading.end();
}
}  // namespace

void ReadAhead::aim(std::vector<AheadJob> jobs, uint64_t roomBytes, bool loadDepth) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.clear();
  for (AheadJob& j : jobs)
    if (!Reading(reading_, j.frame)) jobs_.push_back(std::move(j));
  const uint64_t taken = finishedBytes_ + heldBytes_;
  room_ = roomBytes > taken ? roomBytes - taken : 0;
  loadDepth_ = loadDepth;
  if (workers_.empty() && !jobs_.empty()) {
    quit_ = false;
    for (size_t n = ReadAheadWorkers(); workers_.size() < n;) {
      try {
        workers_.emplace_back(&ReadAhead::run, this);
      } catch (const std::system_error&) {
        // No thread to be had (no memory for its stack): fewer workers, or the main thread reads.
        if (workers_.empty()) jobs_.clear();
        break;
      }
    }
  }
  wake_.notify_all();
}

void ReadAhead::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.clear();
  finished_.clear();
  finishedBytes_ = 0;
  buffers_.clear();
  bufferBytes_ = 0;
  room_ = 0;
  ++generation_;
  done_.notify_all();
}

void ReadAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
    finished_.clear();
    finishedBytes_ = 0;
    buffers_.clear();
    bufferBytes_ = 0;
    ++generation_;
    quit_ = true;
  }
  wake_.notify_all();
  done_.notify_all();
  for (std::thread& w : workers_) w.join();
  workers_.clear();
}

std::vector<AheadFrame> ReadAhead::collect() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<AheadFrame> out = std::move(finished_);
  finished_.clear();
  std::sort(out.begin(), out.end(),
            [](const AheadFrame& a, const AheadFrame& b) { return a.started < b.started; });
  finishedBytes_ = 0;
  return out;
}

bool ReadAhead::claim(int32_t frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (const AheadFrame& f : finished_)
    if (f.frame == frame) return true;
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
    if (it->frame == frame) {
      jobs_.erase(it);
      break;
    }
  if (!Reading(reading_, frame)) return false;
  const uint64_t generation = generation_;
  done_.wait(lock, [&] { return !Reading(reading_, frame) || generation_ != generation; });
  if (generation_ != generation) return false;
  for (const AheadFrame& f : finished_)
    if (f.frame == frame) return true;
  return false;
}

size_t ReadAhead::pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size();
}

bool ReadAhead::working() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !reading_.empty() || !jobs_.empty();
}

uint64_t ReadAhead::waitingBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return finishedBytes_;
}

bool ReadAhead::ranOutOfMemory() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool was = outOfMemory_;
  outOfMemory_ = false;
  return was;
}

void ReadAhead::giveBuffers(std::vector<PixelPlane>& buffers) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (PixelPlane& b : buffers) {
    if (b.capacity() == 0) continue;
    bufferBytes_ += b.capacity();
    buffers_.push_back(std::move(b));
  }
  buffers.clear();
}

uint64_t ReadAhead::bufferBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bufferBytes_;
}

void ReadAhead::run() {
  // A reader of its own for each worker. Frames are placed as the loader places them, at the
  // shrink each job names.
  ImageReader reader;
  reader.settle = settleAtShrink;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Until one frame has shown what a frame takes, one worker reads alone: the room is held
    // frame by frame, in the jobs' order.
    // Without room, a worker reading into a handed-back buffer may hand it on yet (its frame
    // missing): waited for.
    wake_.wait(lock, [&] {
      return quit_ || (!jobs_.empty() && (lastBytes_ > 0 || reading_.empty()) &&
                       (lastBytes_ <= room_ || !buffers_.empty() || pooledReading_ == 0));
    });
    if (quit_) return;
    // The likely size of the next frame must fit into what this aim may still use, unless a
    // buffer handed back takes it: that memory is had already.
    if (lastBytes_ > room_ && buffers_.empty()) {
      jobs_.clear();
      continue;
    }
    AheadJob job = std::move(jobs_.front());
    jobs_.pop_front();
    const uint64_t generation = generation_;
    const bool loadDepth = loadDepth_;
    PixelPlane buffer;
    if (!buffers_.empty()) {
      buffer = std::move(buffers_.back());
      buffers_.pop_back();
      bufferBytes_ -= buffer.capacity();
    }
    const bool pooled = buffer.capacity() > 0;
    const size_t pooledCapacity = buffer.capacity();
    if (pooled) ++pooledReading_;
    // Room for a frame in new memory is held while it is read, so that workers side by side
    // stay within the aim together.
    const uint64_t held = pooled ? 0 : lastBytes_;
    room_ -= held;
    heldBytes_ += held;
    reading_.push_back(job.frame);
    const uint64_t started = started_++;
    lock.unlock();

    AheadFrame frame;
    frame.frame = job.frame;
    frame.started = started;
    frame.stamp = StampOf(job.path);
    bool ok = false;
    bool noMemory = false;
    if (frame.stamp.size >= 0) {
      imgResetReader(&reader);
      reader.picture.pixels = std::move(buffer);
      reader.geometryInputs.shrink = int32_t(std::min<uint32_t>(job.shrink, INT32_MAX));
      // Either way the main thread reads the frame itself and says what it can.
      try {
        const int r = imgReadImageFile(&reader, job.path.c_str(), job.form);
        ok = r == 0 && !reader.picture.pixels.empty();
        noMemory = r == IFF_NO_MEMORY;
      } catch (const std::bad_alloc&) {
        noMemory = true;
      }
    }
    if (ok) {
      frame.pixels = std::move(reader.picture.pixels);
      if (loadDepth) frame.depth = std::move(reader.picture.depthPlane);
      frame.width = static_cast<int32_t>(reader.picture.displayWidth);
      frame.height = static_cast<int32_t>(reader.picture.displayHeight);
      frame.shrink = reader.picture.effectiveShrink;
      frame.imageWidth = reader.image.info.width;
      frame.imageHeight = reader.image.info.height;
    } else if (pooled && buffer.capacity() == 0) {
      buffer =
          std::move(reader.picture.pixels);  // a frame that could not be read leaves it to the next
    }
    imgResetReader(&reader);

    lock.lock();
    if (pooled) --pooledReading_;
    if (buffer.capacity() > 0 && generation == generation_) {
      bufferBytes_ += buffer.capacity();
      buffers_.push_back(std::move(buffer));
    }
    reading_.erase(std::find(reading_.begin(), reading_.end(), job.frame));
    heldBytes_ -= held;
    if (generation == generation_) room_ += held;
    if (ok && generation == generation_) {
      const uint64_t bytes = frame.bytes();
      lastBytes_ = bytes;
      // A frame decoded into a handed-back buffer (no larger than it) takes no new room.
      const bool inBuffer = pooled && frame.pixels.capacity() <= pooledCapacity;
      if (inBuffer || bytes <= room_) {
        try {
          finished_.push_back(std::move(frame));
          if (!inBuffer) room_ -= bytes;
          finishedBytes_ += bytes;
        } catch (const std::bad_alloc&) {
          noMemory = true;
        }
      } else {
        room_ = 0;
        jobs_.clear();
      }
    }
    // Reading on would take what the rest of the program needs next.
    if (noMemory && generation == generation_) {
      outOfMemory_ = true;
      room_ = 0;
      jobs_.clear();
    }
    done_.notify_all();
    wake_.notify_all();  // the size of a frame is known now: a waiting worker may start
  }
}
