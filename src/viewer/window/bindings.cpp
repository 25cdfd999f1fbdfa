
#include <cstdio>
#include <vector>

#include "display/device.h"
#include "display/draw.h"
#include "display/event_queue.h"
#include "display/events.h"
#include "display/window.h"
#include "imagefile/geometry.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"
#include "viewer/lookups.h"
#include "viewer/paint.h"
#include "viewer/tracking.h"
#include "viewer/view_layout.h"
#include "viewer/image_output.h"
#include "viewer/window/viewer_host.h"
#include "viewer/window/viewer_loop.h"

namespace {

// Punctuation keys arrive as the character the key produced on its first press; a key
// first pressed with Shift gives the shifted character.
int PlainCharacter(int code) {
  if (code <= EV_CHAR_BASE || code > EV_CHAR_BASE + 0xFF) return code;
  static const char kShifted[] = "+={[}]:;\"'?/|\\<,>._-";
  const char ch = static_cast<char>(code - EV_CHAR_BASE);
  for (const char* p = kShifted; *p; p += 2)
    if (*p == ch) return EV_CHAR_BASE + p[1];
  return code;
}

bool IsAnimation() { return HostSettings().isAnimation; }

void Redraw(bool clear = false) {
  loop.redraw = 1;
  if (clear) loop.clearFirst = 1;
}

// After a lookup change: tables rebuilt and the frame shown again through them.
void LookupsChanged(int code, bool dropRepeats) {
  if (dropRepeats) DropRepeats(code);
  ClampLookupValues();
  BuildLookupTables();
  ShowFrame(code, loop.userEvent != 0, false, false);
  Redraw();
}

// One paint step: the pixels change in the frame and its views and are drawn at once.
void PaintStep() {
  const PointerView view = CurrentPointerView();
  PaintTarget target;
  target.lookupFrame = loop.frame.pixels;
  target.planeView = viewPictures.planeViewPresent && !viewPictures.planeView.empty() ? viewPictures.planeView.data() : nullptr;
  target.ownFrame = ShownReader().picture.pixels.empty() ? nullptr : ShownReader().picture.pixels.data();
  target.lookupActive = viewState.lookupActive != 0;
  target.width = loop.frame.width;
  target.height = loop.frame.height;
  if (!target.lookupFrame) return;
  const std::vector<PaintedPixel> painted = PaintTo(view, target, viewer.mods().ctrl);
  if (viewState.doubleBuffer) SelectDrawBuffer(1);
  for (const PaintedPixel& p : painted) {
    int x = 0, y = 0;
    PaintedPixelCorner(p, view, &x, &y);
    SetColor(0xFF000000u | static_cast<uint32_t>(p.blue) << 16 | static_cast<uint32_t>(p.green) << 8 | p.red);
    FillRect(x, y, x + view.zoom, y + view.zoom);
  }
  FlushDrawing();
  SelectDrawBuffer(0);
  Redraw();
}

void PointerMoved(int code, int16_t value) {
  ViewState& vs = viewState;
  if (code == EV_POINTER_X) {
    viewer.lastPointerX = value;
    if (playState.scrubbing) {
      FramePoints f = CurrentPoints();
      if (ScrubTo(f, value, static_cast<int>(ShownReader().geometry.viewWidth), vs.marginX)) {
        StorePoints(f);
        ShowFrame('U', loop.userEvent != 0, true, true);
        Redraw();
      }
    }
    return;
  }
  if (paintState.painting) PaintStep();
  if (!viewer.panning) return;
  const int x = QueryDevice(EV_POINTER_X), y = QueryDevice(EV_POINTER_Y);
  float dx = static_cast<float>(viewer.panLastX - x), dy = static_cast<float>(viewer.panLastY - y);
  if (!viewer.mods().alt) {
    const float zoom = static_cast<float>(vs.zoom < 1 ? 1 : vs.zoom);
    dx /= zoom;
    dy /= zoom;
  }
  vs.scrollX += dx;
  vs.scrollY += dy;
  viewer.panLastX = x;
  viewer.panLastY = y;
  Redraw();
}

void Release(int code) {
  if (code == EV_LEFT_BUTTON) {
    viewer.panning = 0;
    if (playState.scrubbing) EndScrub(viewer.lastPointerX);
    return;
  }
  if (code == EV_RIGHT_BUTTON) return EndPaint();
  if (code != vk::F1 + 11) loop.clearFirst = 0;
  RestorePicture();
}

// F12: the rectangles of the tiles the image was placed from, in white over the picture.
void ShowTiles() {
  const ViewState& vs = viewState;
  if (!ShownReader().picture.keepTileList || ShownReader().picture.tileList.empty()) return;
  int cw = 0, ch = 0;
  GetClientSize(&cw, &ch);
  const int zoom = vs.zoom < 1 ? 1 : vs.zoom;
  const int shrink = static_cast<int>(ShownReader().picture.effectiveShrink < 1 ? 1 : ShownReader().picture.effectiveShrink);
  const int col = static_cast<int>(vs.scrollX), row = static_cast<int>(vs.scrollY);
  SetFrontBufferMode(1);
  ClipTo(vs.marginX, vs.marginY, cw - 2 * vs.marginX, ch - 2 * vs.marginY);
  SetOverlayColor(3);
  for (const TileRect& t : ShownReader().picture.tileList) {
    const int x1 = (t.x1 / shrink - col) * zoom + vs.marginX, y1 = (t.y1 / shrink - row) * zoom + vs.marginY;
    const int x2 = ((t.x2 + 1) / shrink - col) * zoom + vs.marginX - 1;
    const int y2 = ((t.y2 + 1) / shrink - row) * zoom + vs.marginY - 1;
    FillRect(x1, y1, x2, y2);
  }
  ClipTo(0, 0, cw, ch);
  SetFrontBufferMode(0);
}

// The middle button: the image position under the pointer, printed, recorded or probed.
void PickPixel() {
  const ViewState& vs = viewState;
  int originX = 0, originY = 0;
  GetClientOrigin(&originX, &originY);
  const float zoom = static_cast<float>(vs.zoom < 1 ? 1 : vs.zoom);
  // The pointer's y counts the client's bottom row as 1.
  const int px = QueryDevice(EV_POINTER_X) - originX - vs.marginX;
  const int py = QueryDevice(EV_POINTER_Y) - originY - 1 - vs.marginY;
  const float x = static_cast<float>(static_cast<int>(vs.scrollX)) + static_cast<float>(px) / zoom;
  const float y = static_cast<float>(static_cast<int>(vs.scrollY)) + static_cast<float>(py) / zoom;
  const FrameSequence& fs = gFrameSequence;
  if (!luminanceCurveMode) {
    RecordPixel(fs.current, x, y, static_cast<int32_t>(ShownReader().picture.displayHeight));
    Redraw();
    return;
  }
  PrintLuminanceCurve(static_cast<int32_t>(x), static_cast<int32_t>(y), fs.start, fs.end, [](int32_t frame) {
    StoredFrame s;
    if (!loop.cache.exists()) return s;  // the shown frame has the lookups applied
    if (frame == loop.shownFrame && !ShownReader().picture.pixels.empty()) {
      s.pixels = ShownReader().picture.pixels.data();
      s.width = static_cast<int32_t>(ShownReader().picture.displayWidth);
      s.height = static_cast<int32_t>(ShownReader().picture.displayHeight);
    } else if (const CachedFrame* e = loop.cache.entry(frame); e && !e->pixels.empty()) {
      s.pixels = e->pixels.data();
      s.width = e->width;
      s.height = e->height;
    }
    return s;
  });
}

void Zoom(bool in) {
  ViewState& vs = viewState;
  const int old = vs.zoom;
  const int now = in ? ZoomIn(old) : ZoomOut(old, vs.initialZoom);
  if (now == old) return;
  int cw = 0, ch = 0;
  GetClientSize(&cw, &ch);
  KeepCentre(vs.scrollX, vs.scrollY, cw - 2 * vs.marginX, ch - 2 * vs.marginY, old, now);
  vs.zoom = now;
  Redraw(true);
}

void Keypad(int code, Modifiers mods) {
  ViewState& vs = viewState;
  const int digit = code - vk::Numpad0;
  if (digit == 0) return Zoom(false);
  if (digit == 5) {
    if (!mods.ctrl) return;
    vs.scrollX = vs.scrollY = 0.0f;
    vs.zoom = vs.initialZoom;
    return Redraw(true);
  }
  if (KeypadScroll(digit, ScrollStep(mods), vs.scrollX, vs.scrollY)) Redraw(true);
}

void Press(int code, Modifiers mods) {
  ViewState& vs = viewState;
  const bool userEvent = loop.userEvent != 0;
  if (code >= vk::Numpad0 && code <= vk::Numpad0 + 9) return Keypad(code, mods);
  if (code >= vk::Key0 && code <= vk::Key0 + 9) {
    gFrameSequence.step = StepFromDigit(code - vk::Key0);
    return;
  }
  switch (code) {
    case EV_LEFT_BUTTON:
      if (loop.writeRequested) return;
      if (!mods.shift && !mods.ctrl && !mods.alt && IsAnimation()) {
        if (playState.scrubbing || playState.soundOn) return;
        playState.scrubOriginX = static_cast<int16_t>(viewer.lastPointerX);
        StartScrub(CurrentPoints());
      } else {
        viewer.panning = 1;
        viewer.panLastX = QueryDevice(EV_POINTER_X);
        viewer.panLastY = QueryDevice(EV_POINTER_Y);
      }
      return;
    case EV_MIDDLE_BUTTON:
      return PickPixel();
    case EV_RIGHT_BUTTON:
      if (!loop.writeRequested) StartPaint(CurrentPointerView());
      return;
    case 'W': {
      WriteState state{loop.writeRequested, loop.writeAnimation};
      playState.realTime = 0;
      const bool whole = RequestWrite(mods.shift, IsAnimation(), CurrentSaveChoice().animation, state);
      loop.writeRequested = state.writeRequested;
      loop.writeAnimation = state.writeAnimation;
      if (whole) {
        playState.direction = 1;
        playState.paused = 0;
        gFrameSequence.current = gFrameSequence.inPoint;
        ShowFrame('U', userEvent, false, false);
      }
      return Redraw();
    }
    case vk::F1 + 10:
      viewer.overwriteMode = !viewer.overwriteMode;
      std::fprintf(stderr, "overwrite mode: %s\n", viewer.overwriteMode ? "on" : "off");
      return;
    case vk::F1 + 4:
      if (ToggleTracking(mods.shift, gFrameSequence.start, gFrameSequence.end)) SetCrossCursor(trackingMode);
      return Redraw();
    case vk::F1 + 5:
      return WriteTrackingData(mods.shift, gFrameSequence.start, gFrameSequence.end);
    case vk::F1 + 7:
      return ToggleLuminanceCurve();
    case vk::Space:
      if (playState.soundOn) return;
      playState.paused = !playState.paused;
      RestartSchedule();
      loop.writeRequested = loop.writeAnimation = 0;
      if (playHooks.refreshButtons) playHooks.refreshButtons();
      return Redraw();
    case vk::Right:
    case vk::Left:
      ShowFrame(code, userEvent, false, false);
      return Redraw();
    case vk::Up:
    case vk::Down:
      AdjustBumpGain(code == vk::Up, mods);
      DropRepeats(code);
      ShowFrame('U', userEvent, true, false);
      return Redraw();
    case 'A': case 'M': case 'B': case 'G': case 'R': case 'C': case 'L': case 'Z': case 'N': case 'I': {
      ViewKeyResult r = SelectView(code, mods, loop.frame);
      if (r.message) ShowMessage(r.message);
      if (r.redraw) Redraw();
      return;
    }
    case 'D':
      ResetLookups();
      viewer.reloadCount = -1;
      return LookupsChanged(code, true);
    case 'E':
      SetDithering(true);
      return Redraw();
    case 'Q':
      SetDithering(false);
      return Redraw();
    case 'F':
      vs.doubleBuffer = !vs.doubleBuffer;
      if (vs.doubleBuffer)
        SetDoubleBuffer();
      else
        SetSingleBuffer();
      MakeGLContext();
      DropRepeats(code);
      return Redraw(true);
    case 'K':
      ToggleCineon(mods.shift);
      return LookupsChanged(code, false);
    case 'X':
      ToggleNegative(mods);
      return LookupsChanged(code, false);
    case 'P':
      if (mods.shift)
        PrintChannelRange(viewPictures.shown, loop.frame.pixelCount());
      else
        PrintControlValues(IsAnimation() ? playState.rate : -1);
      return;
    case 'S':
      if (IsAnimation() && !playState.soundOn) playState.swing = !playState.swing;
      return Redraw();
    case 'T':
      if (!IsAnimation()) return;
      playState.realTime = !playState.realTime;
      RestartSchedule();
      return Redraw();
    case 'U':
      ShowFrame('U', userEvent, false, false);
      return Redraw();
    case vk::F1:
    case vk::F1 + 1:
    case vk::F1 + 2:
      vs.controlPlane = 3 - (code - vk::F1);
      vs.controlComplement = mods.shift ? 1 : 0;
      return Redraw();
    case vk::F1 + 3:
      vs.controlPlane = 0;
      vs.controlComplement = 0;
      return Redraw();
    case vk::F1 + 11:
      return ShowTiles();
    case vk::Add:
    case vk::Subtract: {
      FramePoints f = CurrentPoints();
      AdjustRate(f, code == vk::Add, mods);
      StorePoints(f);
      return Redraw();
    }
    case vk::Multiply:
    case vk::Divide:
      if (AdjustBumpColor(code == vk::Multiply, mods, loop.frame)) Redraw();
      DropRepeats(code);
      return;
    case vk::Decimal:
      return Zoom(true);
    default:
      break;
  }
  switch (PlainCharacter(code)) {
    case EV_CHAR_BASE + '-': AdjustLuminance(false, mods); return LookupsChanged(code, true);
    case EV_CHAR_BASE + '=': AdjustLuminance(true, mods); return LookupsChanged(code, true);
    case EV_CHAR_BASE + '[': AdjustGamma(false, mods); return LookupsChanged(code, true);
    case EV_CHAR_BASE + ']': AdjustGamma(true, mods); return LookupsChanged(code, true);
    case EV_CHAR_BASE + ';': AdjustSaturation(false, mods); return LookupsChanged(code, true);
    case EV_CHAR_BASE + '\'': AdjustSaturation(true, mods); return LookupsChanged(code, true);
    case EV_CHAR_BASE + '/': AdjustOffset(false, mods); return LookupsChanged(code, true);
    case EV_CHAR_BASE + '\\': AdjustOffset(true, mods); return LookupsChanged(code, true);
    case EV_CHAR_BASE + ',':
    case EV_CHAR_BASE + '.': {
      if (!IsAnimation()) return;
      FramePoints f = CurrentPoints();
      PlayCommand(f, PlainCharacter(code) == EV_CHAR_BASE + '.', mods.shift, mods.alt);
      StorePoints(f);
      return Redraw();
    }
    default:
      return;
  }
}

}  // namespace

void Dispatch(int code, int16_t value) {
  if (code == EV_POINTER_X || code == EV_POINTER_Y) return PointerMoved(code, value);
  if (code == EV_TIMER) return DropRepeats(EV_TIMER);
  if (code == EV_REDRAW) return;
  if (value == 0) return Release(code);
  Press(code, viewer.mods());
}
