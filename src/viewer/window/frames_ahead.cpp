// The viewer's side of the read-ahead: which frames to read next, and frames read ahead taken
// into the frame cache. Everything here runs on the main thread; the worker gets values only.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imagefile/geometry.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"
#include "viewer/frame_look.h"
#include "viewer/window/viewer_host.h"
#include "viewer/window/viewer_loop.h"

namespace {

// How far ahead of the playhead frames are read; the budget may stop it earlier.
constexpr size_t kFramesAhead = 16;
// Frames read ahead beyond what the budget keeps wait in room for this many.
constexpr uint32_t kStagedFrames = 8;

// PIXMO_READ_AHEAD=0 turns it off (the benchmark compares both).
bool Wanted() {
  const char* v = std::getenv("PIXMO_READ_AHEAD");
  return !(v && std::strcmp(v, "0") == 0);
}

std::string FramePath(int32_t frame) { return HostFramePath(frame); }

// Frames from a command or from the standard input are not read ahead; frames of files a
// converter reads are, when the loader says how it starts the converter (never one file
// holding every frame: its converter's stream could not be started at a frame).
bool Readable() {
  const ViewerSettings s = HostSettings();
  return s.isAnimation && !s.imageName.empty() && s.imageName.find("pipe:") == std::string::npos &&
         (!s.streamIsPipe || (HostFrameCommand() && !s.singleFileAnimation));
}

// How long a converter may write nothing before it counts as hung: PIXMO_CONVERTER_TIMEOUT
// seconds, 30 when unset.
int ConverterIdleMs() {
  const char* v = std::getenv("PIXMO_CONVERTER_TIMEOUT");
  char* end = nullptr;
  const double seconds = v ? std::strtod(v, &end) : 0.0;
  if (!v || end == v || !(seconds > 0.0)) return 30000;
  return static_cast<int>(std::min(seconds * 1000.0, 86400000.0));
}

// The worker places frames at the loader's shrink. A frame read ahead is the loader's while
// that shrink still holds and it is no larger than the largest frame so far; a larger one makes
// the loader lay the window out again (perhaps at another shrink), so it is left to the loader.
uint32_t LoaderShrink() { return std::max<uint32_t>(ShownReader().picture.effectiveShrink, 1); }
bool LoaderSize(const AheadFrame& a) {
  const ImageSize& largest = ShownReader().geometry.largestImageSize;
  return a.shrink == LoaderShrink() && a.imageWidth <= largest.width &&
         a.imageHeight <= largest.height;
}

// What the last aim was made from: a change of any of it asks for another.
struct AimedAt {
  int32_t direction = 0, paused = 0, swing = 0, once = 0, scrubbing = 0;
  FrameSequence points;
  bool operator==(const AimedAt& o) const {
    const FrameSequence &a = points, &b = o.points;
    return direction == o.direction && paused == o.paused && swing == o.swing && once == o.once &&
           scrubbing == o.scrubbing && a.current == b.current && a.step == b.step &&
           a.inPoint == b.inPoint && a.outPoint == b.outPoint && a.start == b.start &&
           a.end == b.end;
  }
};
AimedAt aimedAt;

AimedAt PlayNow() {
  const PlayState& ps = playState;
  return AimedAt{ps.direction, ps.paused, ps.swing, ps.once, ps.scrubbing, gFrameSequence};
}

void Collect() {
  FrameCache& c = gShown.cache;
  c.lentBytes = gShown.ahead.bufferBytes();
  for (AheadFrame& a : gShown.ahead.collect()) {
    CachedFrame* e = c.entry(a.frame);
    // The shown frame's pixels are the loader's; a frame read meanwhile by the main thread wins.
    bool taken = false;
    // A frame converted under another look than the one shown now is another picture.
    if (e && !e->held() && a.frame != gShown.shownFrame && LoaderSize(a) &&
        a.look == CurrentFrameLook()) {
      // Into the budget while it has room, else among the staged frames beyond it.
      if (c.admits(a.frame, a.bytes()))
        taken = c.keep(a.frame, std::move(a.pixels), std::move(a.depth), a.width, a.height, 0);
      else
        taken = c.stage(a.frame, std::move(a.pixels), std::move(a.depth), a.width, a.height);
    }
    if (taken) {
      e->fromAhead = true;
      e->stamp = a.stamp;
    } else {
      c.recycle(std::move(a.pixels), std::move(a.depth));
    }
  }
}

// Staged frames playback no longer comes to soon (the direction or the points changed) give
// their room to the ones it does.
void LetGoOfStaged(const std::unordered_set<int32_t>& upcoming) {
  FrameCache& c = gShown.cache;
  if (c.stagedBytes == 0) return;
  for (size_t k = 0; k < c.entries.size(); ++k) {
    CachedFrame& e = c.entries[k];
    const int32_t n = c.start + static_cast<int32_t>(k);
    if (!e.staged || n == gShown.shownFrame || upcoming.count(n)) continue;
    c.unstage(e);
    c.recycle(std::move(e.pixels), std::move(e.depth));
    e = CachedFrame{};
  }
}

}  // namespace

bool TakeAheadFrames(int32_t wanted) {
  if (!gShown.cache.exists()) return false;
  if (gShown.ahead.ranOutOfMemory()) {
    // The cache has outgrown what the system lets the process have: it stops where it stands,
    // and the frames read ahead go back, leaving room to the rest of the program.
    gShown.ahead.cancel();
    gShown.cache.budget = std::min(gShown.cache.budget, gShown.cache.admittedBytes);
    gShown.cache.dropStaged();
  }
  Collect();
  CachedFrame* e = gShown.cache.entry(wanted);
  if (!e || wanted == gShown.shownFrame) return false;
  // Rather than read it a second time, wait for the worker when it is reading it now.
  if (!e->held() && gShown.ahead.claim(wanted)) Collect();
  if (!e->held() || !e->fromAhead) return false;
  // Read ahead before its file changed (a frame rewritten on disk): read it again.
  if (StampOf(FramePath(wanted)) != e->stamp) {
    gShown.cache.forget(wanted);
    return false;
  }
  e->fromAhead = false;
  return true;
}

bool TakeAheadFailure(int32_t frame, int* error) {
  FileStamp stamp;
  if (!gShown.ahead.takeFailure(frame, error, &stamp)) return false;
  return StampOf(FramePath(frame)) == stamp;
}

void AimAhead() {
  const PlayState& ps = playState;
  aimedAt = PlayNow();
  if (!gShown.cache.exists() || !Wanted() || !Readable()) {
    gShown.ahead.aim({}, 0, false);
    return;
  }
  const bool convert = HostSettings().streamIsPipe;
  gShown.ahead.convertWith(HostFrameCommand(), ConverterIdleMs());
  std::vector<AheadJob> jobs;
  // Standing, paused or scrubbing, nothing new is read; a frame being read is still kept.
  if (ps.direction != 0 && !ps.paused && !ps.scrubbing) {
    const FrameSequence& f = gFrameSequence;
    std::unordered_set<int32_t> listed;
    const bool single = HostSettings().singleFileAnimation;
    const uint32_t shrink = LoaderShrink();
    for (int32_t n : FramesAhead(f, ps.direction, ps.swing != 0, ps.once != 0, kFramesAhead)) {
      if (!listed.insert(n).second) continue;
      const CachedFrame* e = gShown.cache.entry(n);
      if (!e || e->held() || n == gShown.shownFrame) continue;
      jobs.push_back(
          AheadJob{n, FramePath(n), single ? n : 1, shrink, convert, CurrentFrameLook()});
    }
    LetGoOfStaged(listed);
  }
  FrameCache& c = gShown.cache;
  gShown.ahead.giveBuffers(c.handedBack);
  c.lentBytes = gShown.ahead.bufferBytes();
  uint64_t room = c.budget > c.admittedBytes ? c.budget - c.admittedBytes : 0;
  // The shown frame goes into the cache when playback moves on: its room is not given away.
  const CachedFrame* shown = c.entry(gShown.shownFrame);
  if (shown && !shown->admitted) {
    const ImageBuffer& b = ShownReader().picture;
    const uint64_t bytes =
        uint64_t(b.pixels.capacity()) + uint64_t(b.depthPlane.capacity()) * sizeof(float);
    room = room > bytes ? room - bytes : 0;
  }
  // And what the room kept back for staged frames still has.
  if (c.stageRoom > c.stageUse()) room += c.stageRoom - c.stageUse();
  gShown.ahead.aim(std::move(jobs), room, HostSettings().loadZ);
}

void PlanAheadRoom() {
  if (!gShown.cache.exists() || !Wanted() || !Readable()) return;
  const ImageBuffer& b = ShownReader().picture;
  const uint64_t bytes =
      uint64_t(b.pixels.capacity()) + uint64_t(b.depthPlane.capacity()) * sizeof(float);
  gShown.cache.keepBackStageRoom(bytes, kStagedFrames);
}

void AimAheadWhenPlayChanged() {
  if (!(PlayNow() == aimedAt)) AimAhead();
}
