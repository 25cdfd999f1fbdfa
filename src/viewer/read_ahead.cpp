#include "viewer/read_ahead.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>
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

void ReadAhead::aim(std::vector<AheadJob> jobs, uint64_t roomBytes, bool loadDepth) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.clear();
  for (AheadJob& j : jobs)
    if (!(busy_ && j.frame == reading_)) jobs_.push_back(std::move(j));
  room_ = roomBytes > finishedBytes_ ? roomBytes - finishedBytes_ : 0;
  loadDepth_ = loadDepth;
  if (!worker_.joinable() && !jobs_.empty()) {
    quit_ = false;
    try {
      worker_ = std::thread(&ReadAhead::run, this);
    } catch (const std::system_error&) {
      jobs_.clear();  // no thread to be had (no memory for its stack): the main thread reads
    }
  }
  wake_.notify_one();
}

void ReadAhead::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.clear();
  finished_.clear();
  finishedBytes_ = 0;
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
    ++generation_;
    quit_ = true;
  }
  wake_.notify_one();
  done_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::vector<AheadFrame> ReadAhead::collect() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<AheadFrame> out = std::move(finished_);
  finished_.clear();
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
  if (!(busy_ && reading_ == frame)) return false;
  const uint64_t generation = generation_;
  done_.wait(lock, [&] { return !(busy_ && reading_ == frame) || generation_ != generation; });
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
  return busy_ || !jobs_.empty();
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

void ReadAhead::run() {
  // One reader for the life of the worker: its tile buffers are reused from frame to frame.
  // Frames are placed as the loader places them, at the shrink each job names.
  ImageReader reader;
  reader.settle = settleAtShrink;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
    if (quit_) return;
    // The likely size of the next frame must fit into what this aim may still use.
    if (lastBytes_ > room_) {
      jobs_.clear();
      continue;
    }
    AheadJob job = std::move(jobs_.front());
    jobs_.pop_front();
    const uint64_t generation = generation_;
    const bool loadDepth = loadDepth_;
    reading_ = job.frame;
    busy_ = true;
    lock.unlock();

    AheadFrame frame;
    frame.frame = job.frame;
    frame.stamp = StampOf(job.path);
    bool ok = false;
    bool noMemory = false;
    if (frame.stamp.size >= 0) {
      imgResetReader(&reader);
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
    }
    imgResetReader(&reader);

    lock.lock();
    busy_ = false;
    reading_ = 0;
    if (ok && generation == generation_) {
      const uint64_t bytes = frame.bytes();
      lastBytes_ = bytes;
      if (bytes <= room_) {
        try {
          finished_.push_back(std::move(frame));
          room_ -= bytes;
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
  }
}
