// Frames decoded ahead of playback on threads of their own, so that the first pass through a
// sequence does not wait for the disk. Each worker has its own image reader and is told what
// to read as values (file names, forms, the loader's shrink, a byte allowance); it never
// touches the loader's reader or any viewer state. A frame in a foreign format is converted
// by the worker itself: it starts the converter the loader would start and reads its stream.
// Frames it finishes wait until the main thread collects them into the frame store.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imagefile/limits.h"
#include "viewer/frame_look.h"

struct ImageReader;

// One frame to read: its number in the sequence, its file, the form within the file and the
// shrink the loader places the sequence's frames at.
struct AheadJob {
  int32_t frame = 0;
  std::string path;
  int32_t form = 1;
  uint32_t shrink = 1;
  bool convert = false;  // the file may need a converter: the frame command is asked
  FrameLook look;        // the layer and look a converter is started with (its environment)
};

// The converter command line the loader starts for a file (its program found, no shell), or
// empty when the file is native; a command whose program is missing has an empty first word.
// Called on the workers: it may look at the file and the program folders, nothing shared.
using FrameCommand = std::vector<std::string> (*)(const std::string& path);

// What a file looked like when it was read; a frame whose file changed since is read again.
struct FileStamp {
  int64_t size = -1;  // -1: the file could not be looked at
  int64_t modifiedNs = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

struct AheadFrame {
  int32_t frame = 0;
  PixelPlane pixels;  // red, green, blue, alpha, as the loader leaves a frame
  DepthPlane depth;
  int32_t width = 0, height = 0;             // displayed size
  uint32_t shrink = 1;                       // it was placed at
  uint32_t imageWidth = 0, imageHeight = 0;  // of the image in the file
  std::string path;                          // its file,
  FileStamp stamp;                           // and what it looked like before it was read
  FrameLook look;                            // the job's
  uint64_t started = 0;  // when its reading began, counted: collect() keeps the jobs' order
  uint64_t bytes() const {
    return uint64_t(pixels.capacity()) + uint64_t(depth.capacity()) * sizeof(float);
  }
};

// Which kind of page new frame planes are taken on: the one whose planes cost less time a
// byte lately, the other tried again now and then, since what the system has free changes.
// On a virtual machine, small pages come from memory free in pieces, which the host backs
// already, large ones mostly from memory it does not (several times dearer to touch first),
// unless a process just let go of some. A try that finds the other kind dearer still waits
// twice as long for the next one (up to kRetryMost planes): a try can cost a frame's time.
class PageChoice {
 public:
  static constexpr uint32_t kRetryEvery = 32, kRetryMost = 512;
  // The next plane's kind: small pages until large ones were found cheaper.
  bool large();
  // What a plane of that kind cost: the kind in use is smoothed over its planes, a try
  // stands for its kind as it is now.
  void note(bool large, double msPerMiB);
  // The cost known of a kind; negative when not known.
  double cost(bool large) const { return cost_[large ? 1 : 0]; }
  uint32_t retryEvery() const { return every_; }

 private:
  bool largeCheaper() const { return cost_[1] >= 0 && cost_[0] >= 0 && cost_[1] < cost_[0]; }
  double cost_[2] = {-1.0, -1.0};
  uint32_t sinceTry_ = 0, every_ = kRetryEvery;
};

class ReadAhead {
 public:
  ReadAhead() = default;
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Replaces the frames still to be read with `jobs`, read in this order. The frames decoded
  // under this aim, with those already waiting to be collected, stay within `roomBytes`; the
  // workers stop before a frame that would not fit. A frame being read now is not read again;
  // when `jobs` is not empty, a converter running for a frame it no longer lists (playback
  // turned) is killed and its frame dropped.
  // `loadDepth`: the Z plane is read too, as the loader does.
  void aim(std::vector<AheadJob> jobs, uint64_t roomBytes, bool loadDepth);
  // Drops the frames still to be read and those not collected; a frame being read now is
  // thrown away when it is done. Nothing read before this call is collected after it.
  void cancel();
  // Ends the workers (cancel, then wait for them).
  void stop();
  // Frames finished since the last call, in the order their reading began (the jobs' order).
  std::vector<AheadFrame> collect();
  // The main thread reads `frame` itself unless the worker has it: a frame waiting in the
  // jobs is taken out; one being read now is waited for. True when the frame is among the
  // next collect().
  bool claim(int32_t frame);
  // Jobs not yet started.
  size_t pending();
  // Frames waiting to be read, being read, or read and not collected yet.
  std::vector<int32_t> queued();
  // Jobs waiting or a frame being read.
  bool working();
  // Bytes of frames finished and not yet collected.
  uint64_t waitingBytes();
  // True once after the worker found no memory for a frame; it reads nothing more of that aim.
  bool ranOutOfMemory();
  // Converter frames: how a worker finds the command, and how long a converter may write
  // nothing before it counts as hung and is killed. Set before the first aim.
  void convertWith(FrameCommand command, int idleMs);
  // A frame whose converter failed, hung or was killed: true once, with the reader's error
  // for the stream it gave and the stamp of its file then. Aims leave such frames out, so
  // the main thread takes the failure rather than start that converter again.
  bool takeFailure(int32_t frame, int* error, FileStamp* stamp);
  // Converters running now (tests count them).
  size_t converting();
  // Buffers of frames that were shown and let go, for the workers to decode into instead of
  // taking new memory; cancel() and stop() free them.
  void giveBuffers(std::vector<PixelPlane>& buffers);
  uint64_t bufferBytes();
  // Bytes of planes taken ahead of need and not decoded into yet (held within the aim's room).
  uint64_t takenAheadBytes();

 private:
  void run();
  // Takes planes for the next frames ahead of need, at a low priority, while room and jobs are
  // left: the page faults of new memory are paid off the workers' way, in time the cores have
  // spare.
  void fill();
  bool wantsPlane() const;
  // A plane of `bytes` with every page taken, on the kind of page that costs less now;
  // empty when the memory cannot be had. Called without the lock.
  PixelPlane takePlane(uint64_t bytes);
  // Reads a frame through its converter: the reader's result for the stream it gave.
  int convert(const std::vector<std::string>& argv, const AheadJob& job, uint64_t generation,
              int idleMs, ImageReader* reader);

  std::mutex mutex_;
  std::condition_variable wake_;  // to the worker: jobs, or the end
  std::condition_variable done_;  // to the main thread: a frame finished
  std::deque<AheadJob> jobs_;
  std::vector<AheadFrame> finished_;
  std::vector<PixelPlane> buffers_;
  uint64_t bufferBytes_ = 0;
  std::vector<PixelPlane> taken_;  // planes taken ahead by fill()
  uint64_t takenBytes_ = 0;
  int taking_ = 0;               // planes fill() is taking now (their room held)
  uint64_t lastPixelBytes_ = 0;  // of the last frame read: the size of a plane taken ahead
  std::thread filler_;
  PageChoice pages_;
  int pooledReading_ = 0;  // workers reading into a handed-back buffer
  uint64_t finishedBytes_ = 0;
  uint64_t room_ = 0;       // bytes the current aim may still use
  uint64_t lastBytes_ = 0;  // size of the last frame read: what the next one will likely need
  bool loadDepth_ = false;
  std::vector<int32_t> reading_;  // frames being read now, one per busy worker
  uint64_t heldBytes_ = 0;        // room held by the frames being read
  uint64_t started_ = 0;          // frames whose reading began
  uint64_t generation_ = 0;       // raised by cancel: a frame read under an older one is dropped
  bool quit_ = false;
  bool outOfMemory_ = false;
  std::vector<std::thread> workers_;
  FrameCommand command_ = nullptr;
  int idleMs_ = 30000;
  struct Failure {
    int32_t frame;
    int error;
    FileStamp stamp;
  };
  std::vector<Failure> failures_;
  struct Converting {
    int32_t frame;
    pid_t pid;
    bool dropped;  // killed by an aim or a cancel: nothing of it is kept
  };
  // Killed by aims that pass them by, by cancel and stop; reaped by their worker.
  std::vector<Converting> converting_;
  void killConverters(const std::vector<AheadJob>* keep);
};

// Workers a read-ahead runs: one beside the main thread, a second where the machine has cores
// to spare for it (the main thread's drawing takes the others).
size_t ReadAheadWorkers();
// Workers for converter frames: a converter is a process of its own and the worker mostly
// waits on its pipe, so one per core beside the main thread, at least two, at most eight.
size_t ConverterWorkers();
// Threads each of those converters may decode with: the cores beside the main thread shared
// among them, rounded up, at least one (more only contend where several run at once).
size_t ConverterThreads();
