// Every buffer a sequence's frames live in, and what they cost: the frames kept within a memory
// budget (admitted once, never evicted, so a looping range keeps a fixed set), the spare
// buffers a frame read from disk decodes into, the frames read ahead beyond the budget
// ("staged": in room kept back for them, shown once, then their buffers decode the next ones)
// and the read-ahead itself. The window loop asks for a frame and gives the shown one back;
// nothing else moves a frame's buffers or touches the accounting.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imagefile/image.h"
#include "viewer/frame_look.h"
#include "viewer/read_ahead.h"

// What a frame was read as besides its number (its layer, display transform and exposure): a
// frame held for one variant is never shown for another.
using FrameVariant = FrameLook;

class FrameStore {
 public:
  // Where a wanted frame was: in the picture already, in the cache, read ahead (shown for the
  // first time, or beyond the budget: shown once), or nowhere (it is read from disk).
  enum class Found { InPicture, Cached, ReadAhead, No };
  // How the loader places frames now; a frame read ahead otherwise is not taken.
  struct Placement {
    uint32_t shrink = 1, largestWidth = 0, largestHeight = 0;
  };
  // What the store holds and may hold, in bytes.
  struct Usage {
    uint64_t budget = 0, cachedBytes = 0, stageRoom = 0, stageUse = 0, spareBytes = 0;
    int32_t heldFrames = 0, handedBack = 0;
  };

  FrameStore() = default;
  FrameStore(const FrameStore&) = delete;
  FrameStore& operator=(const FrameStore&) = delete;

  // Frames first..last of a sequence, kept within `budgetBytes`.
  void open(int32_t first, int32_t last, uint64_t budgetBytes = UINT64_MAX);
  // Stops the read-ahead and lets every frame and buffer go.
  void close();
  bool isOpen() const { return !entries_.empty(); }
  int32_t frameCount() const { return static_cast<int32_t>(entries_.size()); }
  // Entries up to frame `last` (a sequence that grew); the held ones stay.
  void extend(int32_t last);
  // Entries from frame `first` on, before the start (frames written before it); the held ones
  // stay.
  void extendFront(int32_t first);
  // The frame the picture (the loader's image buffer) holds now, read as the current variant,
  // and what its file looked like when it was read.
  void setShown(int32_t frame);
  int32_t shown() const { return shown_; }
  const FileStamp& shownStamp() const { return shownStamp_; }
  // Frames are read as `variant` from now on: those held of another are let go.
  void setVariant(const FrameVariant& variant);

  // Takes in what the read-ahead finished (`wanted` is waited for while it is being read; one
  // whose file changed since is let go); then, unless the picture holds `wanted` already, the
  // picture's frame goes back and the wanted one's buffers come into the picture.
  // *zConverted: of the picture's frame on the way in, of the wanted one on the way out.
  Found fetch(int32_t wanted, const Placement& placement, ImageBuffer& picture, bool* zConverted);
  // The picture is to be read into from disk: its frame goes back (zConverted: of that frame)
  // and it gets the spare buffers, to start cleared (clearForRead: the read clears only what
  // its tiles leave, imgSettleHeldPlanes after it); `stamp` is of the file before it is read. A
  // reload wants the file as it is now: what the read-ahead has and what is held of `wanted` go
  // first.
  void prepareRead(int32_t wanted, ImageBuffer& picture, bool zConverted, bool reload,
                   const FileStamp& stamp = {});
  // A read into the picture found no memory: the store stops growing, the held frame of
  // `upcoming` needed last (or one not asked for again) and the read-ahead's give up their
  // buffers, and the picture is to start cleared for another try. False when the store is
  // closed.
  bool makeRoom(int32_t frame, const std::vector<int32_t>& upcoming, ImageBuffer& picture);
  // The frames held but the shown one, with what their files looked like when read (a stamp
  // of size -1 when not known); letGo() drops one whose file changed, read again when shown.
  std::vector<std::pair<int32_t, FileStamp>> heldStamps() const;
  void letGo(int32_t frame) { forget(frame); }
  // The pixels held of `frame` (the picture's when it holds it); null when there are none.
  const PixelPlane* pixelsOf(int32_t frame, const ImageBuffer& picture, int32_t* width,
                             int32_t* height) const;

  // Once the first frame is read (`frameBytes`): room for `frames` staged frames is kept back
  // from the budget, at most a quarter of it, when the sequence does not fit into it.
  void keepRoomForReadAhead(uint64_t frameBytes, uint32_t frames);
  // True when frame n is neither held nor in the picture: worth reading ahead.
  bool wants(int32_t frame) const;
  // Staged frames not in `upcoming` give their room to those that are.
  void keepStagedOnly(const std::vector<int32_t>& upcoming);
  // The read-ahead reads `jobs`, within what the budget and the staged room have left.
  void aim(std::vector<AheadJob> jobs, bool loadDepth, const ImageBuffer& picture);
  void aimAtNothing() { ahead_.aim({}, 0, false); }
  // Ends the workers, frames being read and all; the next aim starts them again.
  void stopReadAhead() { ahead_.stop(); }
  // Converter frames: how the workers find the command, and how long a converter may be silent.
  void convertWith(FrameCommand command, int idleMs) { ahead_.convertWith(command, idleMs); }
  // A frame whose converter failed on a worker: true once, with its error and its file's stamp.
  bool takeFailure(int32_t frame, int* error, FileStamp* stamp) {
    return ahead_.takeFailure(frame, error, stamp);
  }
  // A frame read ahead (by the read-ahead or any other reader): into the budget while it has
  // room, else among the staged frames; its buffers are reused when it is of another variant,
  // or neither has room.
  bool takeIn(AheadFrame&& frame);

  Usage usage() const;

  // What the timeline shows of frames first, first + step, ... (count of them): held in the
  // cache (the shown one too, while the budget keeps its room), read ahead (being read,
  // waiting to be taken in, or staged beyond the budget), or neither.
  enum class Holding : uint8_t { None, Cached, Ahead };
  std::vector<Holding> holdings(int32_t first, int32_t step, int32_t count);

 private:
  struct Entry {
    PixelPlane pixels;  // as decoded, before lookups
    DepthPlane depth;
    int32_t width = 0, height = 0;
    bool zConverted = false;
    bool admitted = false;   // one the budget keeps; stays so while it is shown
    bool staged = false;     // read ahead beyond the budget: shown once, then let go
    uint64_t reserved = 0;   // bytes the budget (or the staged room) holds for it
    bool fromAhead = false;  // read ahead and not shown yet: its file is checked when taken
    std::string path;        // that file, and what it looked like then
    FileStamp stamp;
    FrameVariant variant;
    bool held() const { return !pixels.empty() || !depth.empty(); }
  };
  Entry* entry(int32_t frame);
  const Entry* entry(int32_t frame) const;
  void collect(const Placement& placement);
  void giveBack(ImageBuffer& picture, bool zConverted);
  bool keep(int32_t frame, PixelPlane&& pixels, DepthPlane&& depth, int32_t width, int32_t height,
            bool zConverted);
  void forget(int32_t frame);
  bool admits(int32_t frame, uint64_t bytes) const;
  bool stage(Entry& e, AheadFrame& a);
  void unstage(Entry& e);
  void recycle(PixelPlane&& pixels, DepthPlane&& depth);
  uint64_t stageUse() const;
  void dropStaged();
  void reuseSpare(ImageBuffer& picture);

  int32_t start_ = 1;
  std::vector<Entry> entries_;
  uint64_t budget_ = UINT64_MAX, admittedBytes_ = 0;
  PixelPlane sparePixels_;  // of the last frame the budget had no room for
  DepthPlane spareDepth_;
  uint64_t stageRoom_ = 0, stagedBytes_ = 0;
  std::vector<PixelPlane> handedBack_;  // buffers of staged frames shown, for the read-ahead
  uint64_t lentBytes_ = 0;              // of such buffers the read-ahead holds now
  int32_t shown_ = 0;
  FileStamp shownStamp_;
  FrameVariant variant_, shownVariant_;
  ReadAhead ahead_;
};

// cacheFactor x available; without a known amount the cache is not limited.
uint64_t CacheBudget(float factor, uint64_t available);
