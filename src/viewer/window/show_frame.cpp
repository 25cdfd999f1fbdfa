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
#include "viewer/lookups.h"
#include "viewer/window/viewer_host.h"
#include "viewer/window/viewer_loop.h"

namespace {

bool FramePresent() {
  return !ShownReader().picture.pixels.empty() || !ShownReader().picture.depthPlane.empty();
}

// The loader's buffer goes back to the cache entry of the frame it holds, when the budget
// keeps that frame; otherwise it is kept for the next frame read from disk.
void StashShownFrame() {
  if (!FramePresent()) return;
  ImageBuffer& b = ShownReader().picture;
  const bool kept =
      gShown.cache.keep(gShown.shownFrame, std::move(b.pixels), std::move(b.depthPlane),
                        static_cast<int32_t>(b.displayWidth), static_cast<int32_t>(b.displayHeight),
                        gShown.frame.zConverted ? 1 : 0);
  // What its file was when it was read: a watch tells a rewritten frame by it.
  if (CachedFrame* e = kept ? gShown.cache.entry(gShown.shownFrame) : nullptr)
    e->stamp = gShown.shownStamp;
  b.pixels.clear();
  b.depthPlane.clear();
}

// The entry stays admitted while its frame is shown, so its room is not given away.
void TakeFromCache(CachedFrame& e) {
  ImageBuffer& b = ShownReader().picture;
  b.pixels = std::move(e.pixels);
  b.depthPlane = std::move(e.depth);
  b.displayWidth = static_cast<uint32_t>(e.width);
  b.displayHeight = static_cast<uint32_t>(e.height);
  e.pixels = {};
  e.depth = {};
}

// A frame about to be read from disk decodes into the spare buffers rather than fresh ones.
// Its file's stamp is taken first: a change made while it is read shows as one.
void PrepareDiskRead() {
  gShown.shownStamp = StampOf(HostFramePath(gFrameSequence.current));
  ImageBuffer& b = ShownReader().picture;
  gShown.cache.reuseSpare(b.pixels, b.depthPlane);
}

// 0, or the loader's error.
int ReadFrameResult(int32_t frame) {
  // A still image is read again from its own form of the file.
  if (!HostSettings().isAnimation) return HostReloadImage();
  // A converter that failed on a worker is not started again for the same file.
  int error = 0;
  if (TakeAheadFailure(frame, &error)) return error;
  return HostReloadFrame(frame);
}

bool ReadFrame(int32_t frame) { return ReadFrameResult(frame) == 0 && FramePresent(); }

// The held frame, other than `wanted` and the one shown, that playback needs last from
// `wanted` on; false when there is none.
bool FrameNeededLast(int32_t wanted, int32_t* frame) {
  FrameCache& c = gShown.cache;
  const PlayState& ps = playState;
  FrameSequence f = gFrameSequence;
  f.current = wanted;
  // Two passes: a swing comes back over the frames it leaves behind.
  const std::vector<int32_t> order = FramesAhead(f, ps.direction == 2 ? 2 : 1, ps.swing != 0,
                                                 ps.once != 0, 2 * c.entries.size() + 2);
  std::unordered_map<int32_t, size_t> when;
  for (size_t i = 0; i < order.size(); ++i) when.emplace(order[i], i);
  bool found = false;
  size_t latest = 0;
  for (size_t k = 0; k < c.entries.size(); ++k) {
    const int32_t n = c.start + static_cast<int32_t>(k);
    if (!c.entries[k].held() || n == wanted || n == gShown.shownFrame) continue;
    const auto it = when.find(n);
    const size_t at = it == when.end() ? SIZE_MAX : it->second;  // never asked for again
    if (!found || at > latest) {
      found = true;
      latest = at;
      *frame = n;
    }
  }
  return found;
}

// How many frames the cache gives up, one at a time, for a frame that ran out of memory.
constexpr int kRoomTries = 4;

// A frame read from disk while frames are cached. When the memory runs out the cache has
// outgrown what the system lets the process have: it stops growing where it stands, one
// frame it holds gives up its buffers for this one, the read-ahead lets go of the frames it
// has read, and the frame is read again.
bool ReadFrameMakingRoom(int32_t frame) {
  int r = ReadFrameResult(frame);
  for (int tries = 0; r == IFF_NO_MEMORY && tries < kRoomTries; ++tries) {
    FrameCache& c = gShown.cache;
    gShown.ahead.cancel();
    c.dropStaged();
    int32_t victim = 0;
    if (FrameNeededLast(frame, &victim)) c.forget(victim);
    c.budget = c.admittedBytes;
    // What the failed read left is part of this frame: cleared, as a fresh buffer would be.
    ImageBuffer& b = ShownReader().picture;
    std::fill(b.pixels.begin(), b.pixels.end(), uint8_t{0});
    std::fill(b.depthPlane.begin(), b.depthPlane.end(), 0.0f);
    PrepareDiskRead();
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

void Reloading(int reason, bool scrub) {
  if (reason == 'U' && !scrub) ShowMessage("Reloading image...");
}

// Drops the queued events that would step on from a frame the user stopped at.
void DropStaleSteps() {
  int16_t value;
  for (int code = EventQueuePeek();
       code == 'U' || code == EV_TIMER || code == vk::Left || code == vk::Right;
       code = EventQueuePeek())
    EventQueueRead(&value);
}

}  // namespace

void ShowFrame(int reason, bool userEvent, bool noReload, bool scrub) {
  ViewState& vs = viewState;
  const int savedView = vs.viewMode;
  const int savedBump = vs.bumpSource;
  if (HostSettings().imageName.empty()) {
    ShowMessage("Not on stdin...");
    return;
  }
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
  gShown.frameSource = FrameSource::None;
  gShown.readFromDisk = false;
  const int32_t wanted = gFrameSequence.current;
  bool shown = false;
  bool staged = false;
  KeptPicture kept;

  if (gShown.cache.exists()) {
    // A reload wants the file as it is now: nothing read ahead before it counts.
    bool readAheadNow = false;  // read ahead and shown for the first time: not from the cache
    if (reason == 'U' && !noReload)
      gShown.ahead.cancel();
    else
      readAheadNow = TakeAheadFrames(wanted);
    CachedFrame* e = gShown.cache.entry(wanted);
    const bool inBuffer = gShown.shownFrame == wanted && FramePresent();
    if (reason == 'U' && !noReload) {
      Reloading(reason, scrub);
      if (inBuffer) {
        kept.take();
        ShownReader().picture.pixels.clear();
        ShownReader().picture.depthPlane.clear();
      } else {
        StashShownFrame();
      }
      if (e && e->staged) {
        gShown.cache.forget(wanted);
      } else if (e) {
        e->pixels = {};
        e->depth = {};
        e->fromAhead = false;
      }
      const bool zWas = gShown.frame.zConverted;
      gShown.frame.zConverted = false;
      PrepareDiskRead();
      shown = ReadFrameMakingRoom(wanted);
      if (!shown && kept.held) gShown.frame.zConverted = zWas;
      gShown.readFromDisk = true;
      if (userEvent) DropRepeats(-1);
    } else if (inBuffer) {
      shown = true;
    } else if (e && e->held()) {
      // A staged frame was read from disk for this showing and is not kept.
      staged = e->staged || readAheadNow;
      gShown.cache.unstage(*e);
      StashShownFrame();
      gShown.frame.zConverted = e->zConverted != 0;
      gShown.shownStamp = e->stamp;
      TakeFromCache(*e);
      shown = true;
    } else {
      Reloading(reason, scrub);
      StashShownFrame();
      gShown.frame.zConverted = false;
      PrepareDiskRead();
      shown = ReadFrameMakingRoom(wanted);
      gShown.readFromDisk = true;
    }
    if (shown && !gShown.readFromDisk)
      gShown.frameSource = staged ? FrameSource::Disk : FrameSource::Memory;
  } else {
    Reloading(reason, scrub);
    kept.take();
    const bool zWas = gShown.frame.zConverted;
    gShown.frame.zConverted = false;
    // Decoded into the last frame's buffers: cleared first, as a fresh buffer would be.
    ImageBuffer& b = ShownReader().picture;
    std::fill(b.pixels.begin(), b.pixels.end(), uint8_t{0});
    std::fill(b.depthPlane.begin(), b.depthPlane.end(), 0.0f);
    gShown.shownStamp = StampOf(HostFramePath(wanted));
    shown = ReadFrame(wanted);
    if (!shown && kept.held) gShown.frame.zConverted = zWas;
    gShown.readFromDisk = true;
    if (userEvent) DropRepeats(-1);
  }
  if (gShown.readFromDisk) {
    ClearMessage();
    if (shown) gShown.frameSource = FrameSource::Disk;
  }
  gShown.shownFrame = wanted;
  gShown.redraw = 1;
  AimAhead();

  if (!shown && kept.putBack()) {
    // Nothing new was read: the still image stays as it was shown, views and all.
    if (reason == 'U') {
      char text[600];
      std::snprintf(text, sizeof text, "%s removed", HostSettings().imageName.c_str());
      ShowMessage(text);
    }
    return;
  }
  if (!shown) {
    ShownReader().picture.pixels.clear();
    ShownReader().picture.depthPlane.clear();
    gShown.frame = ViewFrame{};
    viewPictures.shown = nullptr;
    if (reason == 'U') {
      char text[600];
      std::snprintf(text, sizeof text, "%s removed", HostSettings().imageName.c_str());
      ShowMessage(text);
    }
    return;
  }

  RefreshFrameView();
  PrepareImageView(true);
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
