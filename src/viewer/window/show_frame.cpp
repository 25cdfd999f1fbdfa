#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "display/draw.h"
#include "display/event_queue.h"
#include "display/events.h"
#include "imagefile/geometry.h"
#include "imagefile/iff.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"
#include "viewer/frame_look.h"
#include "viewer/lookups.h"
#include "viewer/window/viewer_host.h"
#include "viewer/window/viewer_loop.h"

namespace {

bool FramePresent() {
  return !ShownReader().picture.pixels.empty() || !ShownReader().picture.depthPlane.empty();
}

int ReadFrameFrom(int32_t frame) {
  // A still image is read again from its own form of the file.
  if (!HostSettings().isAnimation) return HostReloadImage();
  // A converter that failed on a worker is not started again for the same file.
  int error = 0;
  if (TakeAheadFailure(frame, &error)) return error;
  return HostReloadFrame(frame);
}

// 0, or the loader's error. Planes handed to the read to start cleared are settled even when
// it never reached the picture.
int ReadFrameResult(int32_t frame) {
  const int r = ReadFrameFrom(frame);
  imgSettleHeldPlanes(&ShownReader().picture);
  return r;
}

// The frames playback asks for from `wanted` on, two passes of the sequence: a swing comes
// back over the frames it leaves behind.
std::vector<int32_t> FramesFrom(int32_t wanted) {
  const PlayState& ps = playState;
  FrameSequence f = gFrameSequence;
  f.current = wanted;
  const size_t count = 2 * static_cast<size_t>(gShown.frames.frameCount()) + 2;
  return FramesAhead(f, ps.direction == 2 ? 2 : 1, ps.swing != 0, ps.once != 0, count);
}

// How many frames the store gives up, one at a time, for a frame that ran out of memory.
constexpr int kRoomTries = 4;

// When the memory runs out while frames are stored, the store has outgrown what the system
// lets the process have: it stops growing and gives up a frame, and the frame is read again.
bool ReadFrameMakingRoom(int32_t frame) {
  int r = ReadFrameResult(frame);
  for (int tries = 0; r == IFF_NO_MEMORY && tries < kRoomTries; ++tries) {
    if (!gShown.frames.makeRoom(frame, FramesFrom(frame), ShownReader().picture)) break;
    r = ReadFrameResult(frame);
  }
  return r == 0 && FramePresent();
}

// A still image's picture, set aside while it is read again: a failed read (the file gone)
// leaves it on the screen.
struct KeptPicture {
  PixelPlane pixels;
  DepthPlane depth;
  uint32_t width = 0, height = 0;
  bool held = false;
  void take() {
    held = !HostSettings().isAnimation && FramePresent();
    if (!held) return;
    pixels = std::move(ShownReader().picture.pixels);
    depth = std::move(ShownReader().picture.depthPlane);
    width = ShownReader().picture.displayWidth;
    height = ShownReader().picture.displayHeight;
    ShownReader().picture.pixels.clear();
    ShownReader().picture.depthPlane.clear();
  }
  bool putBack() {
    if (!held) return false;
    ShownReader().picture.pixels = std::move(pixels);
    ShownReader().picture.depthPlane = std::move(depth);
    ShownReader().picture.displayWidth = width;
    ShownReader().picture.displayHeight = height;
    held = false;
    return true;
  }
};

// Drops the queued events that would step on from a frame the user stopped at.
void DropStaleSteps() {
  int16_t value;
  for (int code = EventQueuePeek();
       code == 'U' || code == EV_TIMER || code == vk::Left || code == vk::Right;
       code = EventQueuePeek())
    EventQueueTakePeeked(&value);
}

// A frame from its file; a reload (or a read without a store) takes the file as it is now.
bool ReadFromDisk(int32_t wanted, bool fresh, bool userEvent, KeptPicture& kept) {
  if (fresh) kept.take();
  ViewFrame& fr = gShown.frame;
  const bool zWas = fr.zConverted;
  // The file's stamp is taken first: a change made while it is read shows as one.
  gShown.frames.prepareRead(wanted, ShownReader().picture, fr.zConverted, fresh,
                            StampOf(HostFramePath(wanted)));
  fr.zConverted = false;
  const bool shown = ReadFrameMakingRoom(wanted);
  if (!shown && kept.held) fr.zConverted = zWas;
  if (fresh && userEvent) DropRepeats(-1);
  ClearMessage();
  return shown;
}

// The frame could not be shown: a still image stays as it was, views and all.
void ShowNothing(int reason, KeptPicture& kept) {
  if (!kept.putBack()) {
    ShownReader().picture.pixels.clear();
    ShownReader().picture.depthPlane.clear();
    gShown.frame = ViewFrame{};
    viewPictures.shown = nullptr;
  }
  if (reason == 'U') {
    char text[600];
    std::snprintf(text, sizeof text, "%s removed", HostSettings().imageName.c_str());
    ShowMessage(text);
  }
}

// The views the user had over the last frame, over this one.
void KeepViews(int savedView, int savedBump) {
  ViewState& vs = viewState;
  ViewFrame& fr = gShown.frame;
  if (savedView == VIEW_INV_BUMP || savedView == VIEW_BUMP) {
    if (savedBump >= VIEW_MATTE && savedBump <= VIEW_RED)
      ShowPlane(fr, savedBump);
    else if (savedBump == VIEW_Z && fr.depthPlane) {
      ShowZ(fr);
      viewPictures.shown = ZPicture(fr);
      vs.viewMode = VIEW_Z;
    } else
      ShowLuminance(fr);
  }
  if (playState.direction == 0 || playState.paused) DropStaleSteps();
  if (savedView != VIEW_COLOR && vs.lastViewKey) {
    vs.bumpSource = -1;
    SelectView(vs.lastViewKey, Modifiers{false, false, vs.zLog != 0}, fr);
  }
}

FrameStore::Placement LoaderPlacement() {
  const ImageReader& r = ShownReader();
  return {std::max<uint32_t>(r.picture.effectiveShrink, 1), r.geometry.largestImageSize.width,
          r.geometry.largestImageSize.height};
}

}  // namespace

void ShowFrame(int reason, bool userEvent, bool noReload, bool scrub) {
  const int savedView = viewState.viewMode, savedBump = viewState.bumpSource;
  if (HostSettings().imageName.empty()) return ShowMessage("Not on stdin...");
  const Modifiers mods = gSession.mods();
  bool moved = true;
  if (reason == vk::Right) moved = StepRight(gFrameSequence, mods.ctrl, userEvent);
  if (reason == vk::Left) moved = StepLeft(gFrameSequence, mods.ctrl, userEvent);
  // An ignored step leaves the frame as it was. Playback's own steps are not made up again
  // until something changes; a press the sound locks says so.
  if (!moved) {
    if (!userEvent) gShown.stepRefused = true;
    if (userEvent && playState.soundOn && (reason == vk::Left || mods.ctrl)) SayLockedBySound();
    return;
  }
  ShownReader().geometry.newImageMark = true;
  const int32_t wanted = gFrameSequence.current;
  FrameStore& store = gShown.frames;
  store.setVariant(CurrentFrameLook());
  const bool fresh = (reason == 'U' && !noReload) || !store.isOpen();
  KeptPicture kept;
  bool zConverted = gShown.frame.zConverted;
  const FrameStore::Found found =
      fresh ? FrameStore::Found::No
            : store.fetch(wanted, LoaderPlacement(), ShownReader().picture, &zConverted);
  gShown.frame.zConverted = zConverted;
  gShown.readFromDisk = found == FrameStore::Found::No;
  bool shown = true;
  switch (found) {
    case FrameStore::Found::InPicture:
    case FrameStore::Found::Cached:
      gShown.frameSource = FrameSource::Memory;
      break;
    case FrameStore::Found::ReadAhead:  // decoded this pass, not brought back from the cache
      gShown.frameSource = FrameSource::Disk;
      break;
    case FrameStore::Found::No:  // from disk, or missing
      if (reason == 'U' && !scrub) ShowMessage("Reloading image...");
      shown = ReadFromDisk(wanted, fresh, userEvent, kept);
      gShown.frameSource = shown ? FrameSource::Disk : FrameSource::None;
      break;
  }
  store.setShown(wanted);
  gShown.redraw = 1;
  if (shown)
    gShown.missingFrames.erase(wanted);
  else if (HostSettings().isAnimation)
    gShown.missingFrames.insert(wanted);
  AimAhead();
  if (!shown) return ShowNothing(reason, kept);
  RefreshFrameView();
  PrepareImageView(true);
  KeepViews(savedView, savedBump);
}
