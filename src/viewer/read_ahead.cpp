#include "viewer/read_ahead.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "imagefile/geometry.h"
#include "imagefile/iff.h"
#include "imagefile/reader.h"
#include "platform/output_program.h"

FileStamp StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileStamp{};
  return FileStamp{static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<uint64_t>(st.st_ino)};
}

ReadAhead::~ReadAhead() { stop(); }

namespace {

// A converter that could not be started, and one killed because playback passed its frame
// by (no IffError is positive).
constexpr int kNotStarted = 1;
constexpr int kDropped = 2;

// The cores this process may run on (a CPU set or a container may allow fewer than exist).
unsigned UsableCores() {
  unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = unsigned(CPU_COUNT(&set));
#endif
  return std::max(cores, 1u);
}

// The time this thread has run, in milliseconds (0 when it cannot be told): what taking
// memory cost it, the host's part of a page fault included, not what else ran on its core
// meanwhile.
double ThreadMs() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

bool Reading(const std::vector<int32_t>& reading, int32_t frame) {
  return std::find(reading.begin(), reading.end(), frame) != reading.end();
}

}  // namespace

bool PageChoice::large() {
  if (cost_[0] < 0) return false;
  const bool cheaper = largeCheaper();
  if (++sinceTry_ < every_) return cheaper;
  sinceTry_ = 0;
  return !cheaper;
}

void PageChoice::note(bool large, double msPerMiB) {
  const bool before = largeCheaper();
  double& c = cost_[large ? 1 : 0];
  const bool tried = cost_[0] >= 0 && large != before;
  c = c < 0 || tried ? msPerMiB : (c + msPerMiB) / 2;
  if (tried) every_ = largeCheaper() == before ? std::min(every_ * 2, kRetryMost) : kRetryEvery;
}

size_t ReadAheadWorkers() { return UsableCores() >= 4 ? 2 : 1; }

size_t ConverterWorkers() { return std::clamp<size_t>(UsableCores() - 1, 2, 8); }

size_t ConverterThreads() {
  const size_t spare = std::max<size_t>(UsableCores() - 1, 1), converters = ConverterWorkers();
  return (spare + converters - 1) / converters;
}

void ReadAhead::aim(std::vector<AheadJob> jobs, uint64_t roomBytes, bool loadDepth) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!jobs.empty()) killConverters(&jobs);
  jobs_.clear();
  bool convert = false;
  for (AheadJob& j : jobs) {
    // A frame whose converter failed waits for the main thread to take the failure.
    const bool failed = std::any_of(failures_.begin(), failures_.end(),
                                    [&](const Failure& f) { return f.frame == j.frame; });
    if (Reading(reading_, j.frame) || failed) continue;
    convert = convert || j.convert;
    jobs_.push_back(std::move(j));
  }
  // Planes taken ahead beyond a smaller room go back.
  while (!taken_.empty() && finishedBytes_ + heldBytes_ + takenBytes_ > roomBytes) {
    takenBytes_ -= taken_.back().capacity();
    taken_.pop_back();
  }
  const uint64_t taken = finishedBytes_ + heldBytes_ + takenBytes_;
  room_ = roomBytes > taken ? roomBytes - taken : 0;
  loadDepth_ = loadDepth;
  const size_t wanted = convert && command_ ? ConverterWorkers() : ReadAheadWorkers();
  if (workers_.size() < wanted && !jobs_.empty()) {
    quit_ = false;
    for (size_t n = wanted; workers_.size() < n;) {
      try {
        workers_.emplace_back(&ReadAhead::run, this);
      } catch (const std::system_error&) {
        // No thread to be had (no memory for its stack): fewer workers, or the main thread reads.
        if (workers_.empty()) jobs_.clear();
        break;
      }
    }
  }
  // A frame's plane is taken here, whether the frame is decoded from its file or from the
  // stream of its converter.
  if (!filler_.joinable() && !workers_.empty() && !jobs_.empty()) {
    quit_ = false;
    try {
      filler_ = std::thread(&ReadAhead::fill, this);
    } catch (const std::system_error&) {
      // The workers take their memory themselves.
    }
  }
  wake_.notify_all();
}

void ReadAhead::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Converters in flight are killed: their streams end and their workers reap them.
  killConverters(nullptr);
  failures_.clear();
  jobs_.clear();
  finished_.clear();
  finishedBytes_ = 0;
  buffers_.clear();
  bufferBytes_ = 0;
  taken_.clear();
  takenBytes_ = 0;
  room_ = 0;
  ++generation_;
  done_.notify_all();
}

void ReadAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    killConverters(nullptr);
    failures_.clear();
    jobs_.clear();
    finished_.clear();
    finishedBytes_ = 0;
    buffers_.clear();
    bufferBytes_ = 0;
    taken_.clear();
    takenBytes_ = 0;
    ++generation_;
    quit_ = true;
  }
  wake_.notify_all();
  done_.notify_all();
  for (std::thread& w : workers_) w.join();
  workers_.clear();
  if (filler_.joinable()) filler_.join();
  // A plane the filler finished while stopping.
  std::lock_guard<std::mutex> lock(mutex_);
  taken_.clear();
  takenBytes_ = 0;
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

std::vector<int32_t> ReadAhead::queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int32_t> frames(reading_.begin(), reading_.end());
  for (const AheadJob& j : jobs_) frames.push_back(j.frame);
  for (const AheadFrame& f : finished_) frames.push_back(f.frame);
  return frames;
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

void ReadAhead::killConverters(const std::vector<AheadJob>* keep) {
  for (Converting& c : converting_) {
    if (c.dropped) continue;
    if (keep && std::any_of(keep->begin(), keep->end(),
                            [&](const AheadJob& j) { return j.frame == c.frame; }))
      continue;
    kill(c.pid, SIGKILL);
    c.dropped = true;
  }
}

void ReadAhead::convertWith(FrameCommand command, int idleMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  command_ = command;
  idleMs_ = std::max(idleMs, 1);
}

bool ReadAhead::takeFailure(int32_t frame, int* error, FileStamp* stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = failures_.begin(); it != failures_.end(); ++it)
    if (it->frame == frame) {
      *error = it->error;
      *stamp = it->stamp;
      failures_.erase(it);
      return true;
    }
  return false;
}

size_t ReadAhead::converting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return converting_.size();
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

uint64_t ReadAhead::takenAheadBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return takenBytes_;
}

PixelPlane ReadAhead::takePlane(uint64_t bytes) {
  bool large = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    large = pages_.large();
  }
  PixelPlane plane;
  try {
    const double t0 = ThreadMs();
    plane.reserve(size_t(bytes));
    imgTakePages(plane.data(), plane.capacity(), large);
    const double ms = ThreadMs() - t0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (ms > 0) pages_.note(large, ms * 1048576.0 / double(std::max<uint64_t>(bytes, 1)));
  } catch (const std::bad_alloc&) {
    return {};
  }
  return plane;
}

// Planes for as many of the next jobs as buffers do not cover yet, a few at most.
bool ReadAhead::wantsPlane() const {
  constexpr size_t kPlanesAhead = 3;
  const size_t have = buffers_.size() + taken_.size() + size_t(taking_);
  // A frame with a Z plane needs more than its pixels' plane: it takes its own memory.
  return !loadDepth_ && lastPixelBytes_ > 0 && lastPixelBytes_ <= room_ && have < kPlanesAhead &&
         have < jobs_.size();
}

void ReadAhead::fill() {
#if defined(__linux__)
  // Only time no other thread wants: the workers and the drawing come first.
  sched_param idle{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
#endif
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || wantsPlane(); });
    if (quit_) return;
    const uint64_t bytes = lastPixelBytes_;
    const uint64_t generation = generation_;
    room_ -= bytes;
    heldBytes_ += bytes;
    ++taking_;
    lock.unlock();
    PixelPlane plane = takePlane(bytes);
    lock.lock();
    --taking_;
    heldBytes_ -= bytes;
    const bool kept = plane.capacity() > 0;
    if (generation == generation_ && !quit_ && kept) {
      try {
        taken_.push_back(std::move(plane));
        takenBytes_ += taken_.back().capacity();
        room_ += bytes - std::min<uint64_t>(bytes, taken_.back().capacity());
      } catch (const std::bad_alloc&) {
        room_ += bytes;
      }
    } else if (generation == generation_) {
      room_ += bytes;
      // No memory for it: the workers find none either.
      if (!kept) {
        outOfMemory_ = true;
        room_ = 0;
        jobs_.clear();
      }
    }
    wake_.notify_all();
  }
}

int ReadAhead::convert(const std::vector<std::string>& argv, const AheadJob& job,
                       uint64_t generation, int idleMs, ImageReader* reader) {
  std::vector<std::string> environment = job.look.environment();
  environment.push_back("PIXMO_CONVERTER_THREADS=" + std::to_string(ConverterThreads()));
  OutputProgram program = SpawnOutputProgram(argv, environment);
  if (program.output < 0) return kNotStarted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      converting_.push_back(Converting{job.frame, program.pid, false});
    } catch (const std::bad_alloc&) {
      kill(program.pid, SIGKILL);
    }
    // Cancelled while it started: it ends at once.
    if (generation != generation_) killConverters(nullptr);
  }
  bool timedOut = false;
  int r = IFF_NO_MEMORY;
  if (FILE* stream = OpenIdleLimitedOutput(program, idleMs, &timedOut)) {
    try {
      r = imgReadImage(reader, stream, job.path.c_str(), job.form);
    } catch (const std::bad_alloc&) {
      r = IFF_NO_MEMORY;
    }
    std::fclose(stream);
  }
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(converting_.begin(), converting_.end(),
                                 [&](const Converting& c) { return c.pid == program.pid; });
    if (it != converting_.end()) {
      dropped = it->dropped;
      converting_.erase(it);
    }
  }
  // Only now, its pid out of the list, may it be reaped (a kill never meets another process).
  EndOutputProgram(program, idleMs);
  return dropped ? kDropped : r;
}

void ReadAhead::run() {
  // A reader of its own for each worker. Frames are placed as the loader places them, at the
  // shrink each job names.
  ImageReader reader;
  reader.settle = settleAtShrink;
  reader.image.limitPlaced = true;  // as the loader's: frames are kept only as placed
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Until one frame has shown what a frame takes, one worker reads alone: the room is held
    // frame by frame, in the jobs' order.
    // Without room, a worker reading into a handed-back buffer may hand it on yet (its frame
    // missing): waited for.
    // A plane being taken ahead holds room that is the next frame's: waited for too.
    wake_.wait(lock, [&] {
      return quit_ || (!jobs_.empty() && (lastBytes_ > 0 || reading_.empty()) &&
                       (lastBytes_ <= room_ || !buffers_.empty() || !taken_.empty() ||
                        (pooledReading_ == 0 && taking_ == 0)));
    });
    if (quit_) return;
    // The likely size of the next frame must fit into what this aim may still use, unless a
    // buffer handed back or a plane taken ahead takes it: that memory is had already.
    if (lastBytes_ > room_ && buffers_.empty() && taken_.empty()) {
      jobs_.clear();
      continue;
    }
    AheadJob job = std::move(jobs_.front());
    jobs_.pop_front();
    const uint64_t generation = generation_;
    const bool loadDepth = loadDepth_;
    const FrameCommand command = job.convert ? command_ : nullptr;
    const int idleMs = idleMs_;
    PixelPlane buffer;
    bool takenAhead = false;  // its room was held when it was taken
    if (!buffers_.empty()) {
      buffer = std::move(buffers_.back());
      buffers_.pop_back();
      bufferBytes_ -= buffer.capacity();
    } else if (!taken_.empty()) {
      buffer = std::move(taken_.back());
      taken_.pop_back();
      takenBytes_ -= buffer.capacity();
      takenAhead = true;
    }
    const bool pooled = buffer.capacity() > 0;
    const size_t pooledCapacity = buffer.capacity();
    if (pooled && !takenAhead) ++pooledReading_;
    // Room for a frame in new memory is held while it is read, so that workers side by side
    // stay within the aim together; a plane taken ahead holds its room already.
    const uint64_t held = pooled ? (takenAhead ? pooledCapacity : 0) : lastBytes_;
    const uint64_t ownPlane = pooled ? 0 : lastPixelBytes_;
    if (!takenAhead) room_ -= held;
    heldBytes_ += held;
    reading_.push_back(job.frame);
    const uint64_t started = started_++;
    lock.unlock();

    AheadFrame frame;
    frame.frame = job.frame;
    frame.started = started;
    frame.stamp = StampOf(job.path);
    frame.look = job.look;
    frame.path = job.path;
    bool ok = false;
    bool noMemory = false;
    int failure = 0;  // a converter's stream gave no picture: the frame's error
    if (frame.stamp.size >= 0) {
      imgResetReader(&reader);
      // New memory for a frame is taken whole before decoding, on the cheaper pages.
      if (ownPlane > 0) buffer = takePlane(ownPlane);
      reader.picture.pixels = std::move(buffer);
      reader.geometryInputs.shrink = int32_t(std::min<uint32_t>(job.shrink, INT32_MAX));
      // Either way the main thread reads the frame itself and says what it can.
      try {
        const std::vector<std::string> argv =
            command ? command(job.path) : std::vector<std::string>{};
        int r = kNotStarted;
        if (argv.empty())
          r = imgReadImageFile(&reader, job.path.c_str(), job.form);
        else if (!argv[0].empty())
          r = convert(argv, job, generation, idleMs, &reader);
        ok = r == 0 && !reader.picture.pixels.empty();
        // A converter that cannot be found or started is the loader's to report.
        if (!argv.empty() && !ok && r != kNotStarted && r != kDropped && r != IFF_NO_MEMORY)
          failure = r != 0 ? r : IMG_NO_HEADER;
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
    if (pooled && !takenAhead) --pooledReading_;
    reading_.erase(std::find(reading_.begin(), reading_.end(), job.frame));
    heldBytes_ -= held;
    if (generation == generation_) room_ += held;
    // A plane a frame that could not be read leaves goes to the next one.
    if (buffer.capacity() > 0 && generation == generation_) {
      try {
        if (takenAhead && pooled) {
          // Back among the planes taken ahead, with the room it holds.
          taken_.push_back(std::move(buffer));
          takenBytes_ += taken_.back().capacity();
          room_ -= std::min<uint64_t>(room_, pooledCapacity);
        } else if (pooled) {
          bufferBytes_ += buffer.capacity();
          buffers_.push_back(std::move(buffer));
        }
      } catch (const std::bad_alloc&) {
        noMemory = true;
      }
    }
    if (ok && generation == generation_) {
      const uint64_t bytes = frame.bytes();
      lastBytes_ = bytes;
      lastPixelBytes_ = frame.pixels.capacity();
      // A frame decoded into a handed-back buffer (no larger than it) takes no new room; one
      // in a plane taken ahead, the room its plane held.
      const bool inBuffer = pooled && !takenAhead && frame.pixels.capacity() <= pooledCapacity;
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
    if (failure != 0 && generation == generation_) {
      try {
        failures_.push_back(Failure{job.frame, failure, frame.stamp});
      } catch (const std::bad_alloc&) {
        noMemory = true;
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
