#include "viewer/window/viewer_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "display/draw.h"
#include "display/event_queue.h"
#include "display/events.h"
#include "display/window.h"
#include "imagefile/geometry.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"
#include "platform/memory.h"
#include "viewer/frame_look.h"
#include "viewer/lookups.h"
#include "viewer/tracking.h"
#include "viewer/view_layout.h"
#include "viewer/window/viewer_host.h"

ViewerSession gSession;
ShownImage gShown;

namespace {

constexpr uint32_t kHeldMessageMs = 3000;

constexpr uint32_t kBackground =
    0xFF000000u | kBackgroundLevel << 16 | kBackgroundLevel << 8 | kBackgroundLevel;

void FillBackground(int x1, int y1, int x2, int y2) {
  SetColor(kBackground);
  FillRect(x1, y1, x2, y2);
}

void DrawMessageBar(const char* text) {
  SelectDrawBuffer(1);
  SetOverlayColor(2);
  // Across the whole window, whatever the picture's width.
  int cw = 0, ch = 0;
  GetClientSize(&cw, &ch);
  FillRect(0, 0, cw, 20);
  SetOverlayColor(3);
  SetRasterPos(6, 6);
  DrawText(text);
  FlushDrawing();
  SelectDrawBuffer(0);
}

bool CrossHairShown() { return trackingMode && trackingData.has(gFrameSequence.current); }

// Red lines through the position recorded for the shown frame.
void DrawCrossHair(int cw, int ch, int col, int row, int zoom) {
  const int32_t frame = gFrameSequence.current;
  if (!CrossHairShown()) return;
  const size_t i = static_cast<size_t>(frame - trackingData.start);
  const int y =
      static_cast<int>((trackingData.y[i] - static_cast<float>(row)) * static_cast<float>(zoom)) +
      viewState.marginY;
  const int x =
      static_cast<int>((trackingData.x[i] - static_cast<float>(col)) * static_cast<float>(zoom)) +
      viewState.marginX;
  SetOverlayColor(1);
  MoveTo(0, y);
  LineTo(cw, y);
  MoveTo(x, 0);
  LineTo(x, ch);
}

void DrawCentred(const std::string& text, int clientWidth, int y) {
  SetOverlayColor(1);
  SetRasterPos((clientWidth - TextWidth(text.c_str())) / 2, y);
  DrawText(text.c_str());
}

// One drawing turn; false when an event arrived while waiting for the frame to be due.
bool DrawTurn() {
  ViewState& vs = viewState;
  const ViewerSettings settings = HostSettings();
  const bool animation = settings.isAnimation;
  if (animation) {
    while (ScheduleAhead() > 1.0f) {
      if (EventQueuePeek() != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int cw = 0, ch = 0;
  GetClientSize(&cw, &ch);
  // The control bar sits above the picture's window: the client size leaves it out.
  if (cw <= 0 || ch <= 0) return true;
  DisplayGeometry& g = ShownReader().geometry;
  const int zoom = vs.zoom < 1 ? 1 : vs.zoom;
  // Every frame is drawn at its own size: a frame taken from memory may differ from the last
  // one decoded. Its margins are its laid-out ones, widened to centre it in a larger window.
  const ImageBuffer& decoded = ShownReader().picture;
  const int dw = static_cast<int>(decoded.displayWidth),
            dh = static_cast<int>(decoded.displayHeight);
  const Margins laid = ComputeMargins(zoom, dw, dh, animation, settings.borderOff, settings.demo,
                                      GetScreenInfo(1), GetScreenInfo(2));
  vs.marginX = CentredMargin(cw, zoom * dw, laid.x);
  vs.marginY = CentredMargin(ch, zoom * dh, laid.y);
  g.pictureWidth = cw - 2 * vs.marginX;
  g.pictureHeight = ch - 2 * vs.marginY;

  // The window may be larger than asked (a window manager minimum): one unit per pixel.
  SetPixelProjection(cw, ch);
  SelectDrawBuffer(0);
  const bool clearAsked = gShown.clearFirst || g.clearRequest;
  if (vs.doubleBuffer) gShown.clearFirst = 1;
  if (g.clearRequest) {
    gShown.clearFirst = 1;
    g.clearRequest = false;
  }

  SetPixelZoom(static_cast<float>(zoom), static_cast<float>(zoom));
  vs.scrollX = ClampScroll(vs.scrollX, dw, cw, vs.marginX, zoom);
  vs.scrollY = ClampScroll(vs.scrollY, dh, ch, vs.marginY, zoom);
  const int col = static_cast<int>(vs.scrollX), row = static_cast<int>(vs.scrollY);
  const int areaW = cw - 2 * vs.marginX, areaH = ch - 2 * vs.marginY;
  const uint8_t* shown = viewPictures.shown;
  const int cols = std::min(dw - col, (areaW + zoom - 1) / zoom);
  const int rows = std::min(dh - row, (areaH + zoom - 1) / zoom);
  const bool picture = areaW > 0 && areaH > 0 && shown && cols > 0 && rows > 0;
  const std::string label = ViewLabel();

  // Margins and the label bar drawn last turn are still in a kept back buffer: drawn again
  // only when they change, or when a cross-hair may have crossed what the picture leaves bare.
  DrawnAround around;
  if (vs.doubleBuffer && picture)
    around = DrawnAround{true,
                         cw,
                         ch,
                         vs.marginX,
                         vs.marginY,
                         std::min(cols * zoom, areaW),
                         std::min(rows * zoom, areaH),
                         animation,
                         CrossHairShown(),
                         label};
  const bool aroundKept = around.valid && !clearAsked && !around.crossHair &&
                          around == gShown.around && BackBufferKept();
  gShown.around = around;

  // Whatever the picture does not cover is cleared: margins, and the rest of a window that
  // grew or is wider than the picture.
  const bool covered =
      shown && vs.marginX == 0 && vs.marginY == 0 && cols * zoom >= cw && rows * zoom >= ch;
  SetColor(kBackground);
  if (gShown.clearFirst && !covered) {
    // Every turn of double buffering: only what the picture leaves uncovered, if it changed.
    if (!around.valid)
      ClearWindow();
    else if (!aroundKept)
      ClearOutside(vs.marginX, vs.marginY, vs.marginX + around.coverWidth - 1,
                   vs.marginY + around.coverHeight - 1);
    gShown.clearFirst = 0;
  }

  if (areaW > 0 && areaH > 0) {
    ClipTo(vs.marginX, vs.marginY, areaW, areaH);
    if (picture) {
      SetPixelStore(1, dw);
      const uint8_t* first = shown + (static_cast<size_t>(row) * dw + col) * 4;
      DrawImageRect(vs.marginX, vs.marginY, vs.marginX + cols - 1, vs.marginY + rows - 1, first);
      SetPixelStore(1, 0);
    } else if (!shown) {
      // No frame could be read: an empty picture area.
      FillBackground(vs.marginX, vs.marginY, vs.marginX + areaW, vs.marginY + areaH);
    }
    DrawCrossHair(cw, ch, col, row, zoom);
    ClipTo(0, 0, cw, ch);
  }

  // Label bar; without a margin its text lies on the picture, drawn anew.
  if (!aroundKept || !vs.marginY) {
    if (vs.marginY) {
      if (animation)
        FillBackground(0, 0, cw, 15);
      else
        FillBackground(0, ch - 17, cw, ch - 1);
    }
    if (!label.empty()) DrawCentred(label, cw, animation ? 6 : ch - 15);
  }

  if (animation) {
    rateMeter.count(TickCount());
    const std::string status =
        StatusLine(gFrameSequence, playState, gShown.frameSource, rateMeter.measured) +
        WatchStatus();
    if (vs.marginY) FillBackground(0, ch - 17, cw, ch - 1);
    DrawCentred(status, cw, ch - 15);
  }

  if (vs.doubleBuffer) {
    SwapAndFlush();
  } else {
    FlushDrawing();
    // A picture saved before this drawing would put the old picture back over it.
    ForgetSavedPicture();
  }
  // A message of this turn stays on the new picture once; a notice until the next press.
  if (!gShown.message.empty()) {
    DrawMessageBar(gShown.message.c_str());
    gShown.message.clear();
  } else if (!gShown.notice.empty()) {
    DrawMessageBar(gShown.notice.c_str());
  }
  // Long enough to be read while the frames go by.
  if (!gShown.heldMessage.empty()) {
    if (TickCount() - gShown.heldSince < kHeldMessageMs) {
      DrawMessageBar(gShown.heldMessage.c_str());
    } else {
      // The bar lies over the margin, which a kept back buffer would not draw again.
      gShown.heldMessage.clear();
      gShown.around = DrawnAround{};
      gShown.clearFirst = 1;
      gShown.redraw = 1;
    }
  }
  if (gShown.write.writeRequested) WriteDrawnFrame();
  return true;
}

// The play state a refused step was refused in.
struct Refusal {
  int32_t direction, paused, soundOn;
  bool operator==(const Refusal&) const = default;
};
Refusal RefusalNow() { return {playState.direction, playState.paused, playState.soundOn}; }

// The next event: made up to advance playback, or from the queue.
int FetchEvent(int16_t* value) {
  const PlayState& ps = playState;
  if (gShown.stepRefused) {
    // The same step would be refused again: wait, as an idle turn does, until an event comes
    // or a menu command changed the play state.
    const Refusal was = RefusalNow();
    while (EventQueuePeek() == 0 && RefusalNow() == was) ServeWindows(0.25);
    gShown.stepRefused = false;
  }
  if (ps.direction != 0 && !ps.paused && EventQueuePeek() == 0) {
    gShown.userEvent = 0;
    *value = 1;
    gSession.stepping = 1;
    return ps.direction == 1 ? vk::Right : vk::Left;
  }
  gShown.userEvent = 1;
  int code = EventQueueRead(value);
  gSession.stepping =
      (ps.direction != 0 && !ps.paused) || ((code == vk::Left || code == vk::Right) && *value == 1);
  return code;
}

void Leave() {
  gSession.viewerRunning = 0;
  StopWatch();
  gShown.frames.close();
  ReleaseLookupWorkBuffer();
  ResetLookupsForNextImage(HostSettings().gamma);
  FillIdentityTable();
  if (cacheFactor <= 0.0f) HostDecodeWithLookups(true);
}

}  // namespace

bool AnimationShown() { return gSession.viewerRunning && HostSettings().isAnimation; }

bool ApplyModifier(int code, int16_t value) {
  const bool down = value != 0;
  switch (code) {
    case vk::LShift:
      gSession.leftShift = down;
      return true;
    case vk::RShift:
      gSession.rightShift = down;
      return true;
    case vk::LControl:
      gSession.leftCtrl = down;
      return true;
    case vk::RControl:
      gSession.rightCtrl = down;
      return true;
    case vk::LMenu:
      gSession.leftAlt = down;
      return true;
    case vk::RMenu:
      gSession.rightAlt = down;
      return true;
    default:
      return false;
  }
}

void DropRepeats(int code) {
  int16_t value = 0;
  for (int next = EventQueuePeek(); next != 0; next = EventQueuePeek()) {
    if (code == -1) {
      int taken = EventQueueRead(&value);
      ApplyModifier(taken, value);
      if (taken == EV_QUIT) {
        // The quit must still end the loop.
        PostEvent(EV_QUIT, 1);
        return;
      }
      continue;
    }
    if (next != code) return;
    EventQueueTakePeeked(&value);
  }
}

void ShowMessage(const char* text) {
  DrawMessageBar(text);
  gShown.message = text;
}

void SayLockedBySound() {
  ShowMessage(kLockedBySound);
  gShown.heldMessage = kLockedBySound;
  gShown.heldSince = TickCount();
}

void ShowNotice(const std::string& text) {
  gShown.notice = text;
  DrawMessageBar(text.c_str());
}

void ClearMessage() {
  gShown.message.clear();
  RestorePicture();
}

void RefreshFrameView() {
  ViewFrame& fr = gShown.frame;
  const bool keepZ = fr.zConverted;
  fr = ViewFrame{};
  fr.width = static_cast<int>(ShownReader().picture.displayWidth);
  fr.height = static_cast<int>(ShownReader().picture.displayHeight);
  uint8_t* pixels =
      ShownReader().picture.pixels.empty() ? nullptr : ShownReader().picture.pixels.data();
  // Without a cache the decoder has applied the lookups already.
  fr.pixels = cacheFactor > 0.0f ? ApplyLookups(pixels, fr.width, fr.height) : pixels;
  fr.depthPlane =
      ShownReader().picture.depthPlane.empty() ? nullptr : ShownReader().picture.depthPlane.data();
  fr.headerFlags = ShownReader().image.info.flags;
  fr.zConverted = keepZ && fr.depthPlane;
  fr.isAnimation = HostSettings().isAnimation;
  fr.stepping = gSession.stepping != 0;
}

void RunViewer() {
  if (WindowQuitRequested()) return;
  gSession.viewerRunning = 1;
  SetViewerActive(1);
  gShown.redraw = 1;
  gShown.clearFirst = 1;
  gShown.write = WriteState{};
  gShown.leave = false;
  gShown.titleSet = false;
  gShown.frameSource = FrameSource::Disk;
  gShown.frame = ViewFrame{};
  gShown.message.clear();
  gShown.missingFrames.clear();
  gShown.heldMessage.clear();
  gShown.stepRefused = false;
  gShown.notice.clear();
  playState.paused = 0;
  playState.swing = 0;
  const ViewerSettings settings = HostSettings();
  // Where the user looks: the load errors of this picture and of files that showed none.
  if (!settings.loadError.empty()) gShown.notice = settings.loadError;
  playState.direction = settings.isAnimation ? 1 : 0;
  playState.scrubbing = 0;
  gSession.panning = 0;
  gSession.reloadCount = 0;
  gSession.titleCount = 0;

  const FrameSequence& fs = gFrameSequence;
  gShown.frames.setVariant(CurrentFrameLook());
  gShown.frames.setShown(fs.current);
  RefreshFrameView();
  PrepareImageView(false);
  // After the window: its GL driver takes its share of the process's address space first.
  if (cacheFactor > 0.0f) {
    gShown.frames.open(fs.start, fs.end, CacheBudget(cacheFactor, MemoryAvailable()));
    PlanAheadRoom();
  }
  RestartSchedule();
  // The first picture, and what the GL driver takes for it, come before the read-ahead's frames.
  bool aimed = false;
  if (settings.sequenceMode) {
    gShown.sequenceStart = TickCount();
    gShown.sequenceDelayMs = static_cast<uint32_t>(settings.sequenceDelay) * 1000u;
  }
  EnableClipping();
  StartWatch();

  for (;;) {
    if (gShown.redraw) {
      gShown.redraw = 0;
      if (!DrawTurn()) gShown.redraw = 1;
    }
    if (!aimed) {
      aimed = true;
      AimAhead();
    }
    int16_t value = 0;
    int code = FetchEvent(&value);
    if (code == EV_QUIT) break;
    Dispatch(code, value);
    if (gShown.leave) break;
    // A message outlives only the drawing its own binding asked for; one shown without a
    // redraw (a refused view key) stays on the screen until the next drawing covers it.
    if (!gShown.redraw) gShown.message.clear();
    // A frame the control bar placed while paused has been shown: paused again.
    if (!gShown.userEvent && playState.controlBarFrame) {
      playState.controlBarFrame = 0;
      playState.paused = 1;
    }
    AimAheadWhenPlayChanged();
    if (playHooks.refreshTimeline) playHooks.refreshTimeline();
    ApplyModifier(code, value);
    if (code == EV_REDRAW) {
      gShown.redraw = 1;
      gShown.clearFirst = 1;
    }
    if (HostSettings().sequenceMode &&
        TickCount() - gShown.sequenceStart > gShown.sequenceDelayMs) {
      // The loader keeps the frames in sequence mode; the lookups carry over.
      gSession.viewerRunning = 0;
      StopWatch();
      gShown.frames.close();
      return;
    }
  }
  Leave();
}
