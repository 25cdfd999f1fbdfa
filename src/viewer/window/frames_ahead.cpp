// The viewer's side of the read-ahead: which frames to read next. Everything here runs on the
// main thread; the workers get values only, and what they read goes into the frame store.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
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

// The worker places frames at the loader's shrink.
uint32_t LoaderShrink() { return std::max<uint32_t>(ShownReader().picture.effectiveShrink, 1); }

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

}  // namespace

bool TakeAheadFailure(int32_t frame, int* error) {
  FileStamp stamp;
  if (!gShown.frames.takeFailure(frame, error, &stamp)) return false;
  return StampOf(FramePath(frame)) == stamp;
}

void AimAhead() {
  const PlayState& ps = playState;
  FrameStore& store = gShown.frames;
  aimedAt = PlayNow();
  if (!store.isOpen() || !Wanted() || !Readable()) return store.aimAtNothing();
  const bool convert = HostSettings().streamIsPipe;
  store.convertWith(HostFrameCommand(), ConverterIdleMs());
  std::vector<AheadJob> jobs;
  // Standing, paused or scrubbing, nothing new is read; a frame being read is still kept.
  if (ps.direction != 0 && !ps.paused && !ps.scrubbing) {
    std::vector<int32_t> upcoming;
    const bool single = HostSettings().singleFileAnimation;
    const uint32_t shrink = LoaderShrink();
    for (int32_t n :
         FramesAhead(gFrameSequence, ps.direction, ps.swing != 0, ps.once != 0, kFramesAhead)) {
      if (std::find(upcoming.begin(), upcoming.end(), n) != upcoming.end()) continue;
      upcoming.push_back(n);
      if (store.wants(n))
        jobs.push_back(
            AheadJob{n, FramePath(n), single ? n : 1, shrink, convert, CurrentFrameLook()});
    }
    store.keepStagedOnly(upcoming);
  }
  store.aim(std::move(jobs), HostSettings().loadZ, ShownReader().picture);
}

void PlanAheadRoom() {
  if (!gShown.frames.isOpen() || !Wanted() || !Readable()) return;
  const ImageBuffer& b = ShownReader().picture;
  const uint64_t bytes =
      uint64_t(b.pixels.capacity()) + uint64_t(b.depthPlane.capacity()) * sizeof(float);
  gShown.frames.keepRoomForReadAhead(bytes, kStagedFrames);
}

void AimAheadWhenPlayChanged() {
  if (!(PlayNow() == aimedAt)) AimAhead();
}
