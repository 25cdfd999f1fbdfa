
/*
 * Carries out what the user does in the window. Dispatch sends each event to its handler; key and
 * button codes go to Press or Release, which look up the code's action in the key table and change
 * the view state, the session, the play state or the frame sequence. Most handlers only mark the
 * window for redrawing, while changes that need other pixels call ShowFrame first. Paint strokes
 * and tile rectangles are drawn at once. A new frame look arrives as a posted event and passes
 * through ChangeFrameLook, as the exposure and layer keys do.
 */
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
#include "viewer/frame_look.h"
#include "viewer/image_output.h"
#include "viewer/key_table.h"
#include "viewer/lookups.h"
#include "viewer/paint.h"
#include "viewer/tracking.h"
#include "viewer/view_layout.h"
#include "viewer/window/viewer_host.h"
#include "viewer/window/viewer_loop.h"

namespace {

bool IsAnimation() { return HostSettings().isAnimation; }

bool IsModifierKey(int code) {
  return code == vk::LShift || code == vk::RShift || code == vk::LControl || code == vk::RControl ||
         code == vk::LMenu || code == vk::RMenu || code == vk::Shift || code == vk::Control ||
         code == vk::Menu;
}

// Nothing is drawn here; the flags wait for the drawing turn. A call without clear leaves
// clearFirst as it is, so a clear asked for just before is not lost.
void Redraw(bool clear = false) {
  gShown.redraw = 1;
  if (clear) gShown.clearFirst = 1;
}

// After a lookup change: tables rebuilt and the frame shown again through them.
void LookupsChanged(int code, bool dropRepeats) {
  if (dropRepeats) DropRepeats(code);
  // The order matters: the values are brought into range before the tables are built from them,
  // and the frame is shown only once the new tables stand.
  ClampLookupValues();
  BuildLookupTables();
  ShowFrame(code, gShown.userEvent != 0, false, false);
  Redraw();
}

}  // namespace

void ChangeFrameLook(const FrameLook& look) {
  // An equal look leaves the held frames and the read-ahead alone, so asking twice for the same
  // look costs nothing.
  if (look == CurrentFrameLook()) return;
  // Frames held or read ahead under the old look are other pictures now. The workers are
  // ended first: they start converters from the process's environment, which the look changes.
  gShown.frames.stopReadAhead();
  SetFrameLook(look);
  // The frame store must know the new look before ShowFrame asks for the frame, or a picture made
  // under the old look could be taken for the current one.
  gShown.frames.setVariant(look);
  ShowFrame('U', true, false, false);
  RefreshTitle();
  gShown.redraw = 1;
}

namespace {

// The next (or previous) layer of the shown file; the file's own choice counts as its first.
void StepLayer(bool back) {
  const std::vector<std::string> layers = HostLayersOfShownFile();
  // With fewer than two layers there is nothing to step to, and the modulo below never sees a size
  // of zero.
  if (layers.size() < 2) {
    ShowMessage("No other layers...");
    return;
  }
  FrameLook look = CurrentFrameLook();
  // A look whose layer is not in the list, such as the file's own choice, stays at index 0, so a
  // step forward from it goes to the second layer.
  size_t at = 0;
  for (size_t i = 0; i < layers.size(); ++i)
    if (layers[i] == look.layer) at = i;
  // The size is added before 1 is taken off because the index is unsigned and would wrap below
  // zero. With 3 layers, back from 0 gives (0 + 3 - 1) % 3 = 2, and forward from 2 gives 3 % 3 =
  // 0.
  at = back ? (at + layers.size() - 1) % layers.size() : (at + 1) % layers.size();
  look.layer = layers[at];
  ChangeFrameLook(look);
}

// One paint step: the pixels change in the frame and its views and are drawn at once.
void PaintStep() {
  const PointerView view = CurrentPointerView();
  PaintTarget target;
  target.lookupFrame = gShown.frame.pixels;
  // The gray picture is painted along with the frame only while it is marked present and holds
  // data; otherwise null tells PaintTo there is none.
  target.planeView = viewPictures.planeViewPresent && !viewPictures.planeView.empty()
                         ? viewPictures.planeView.data()
                         : nullptr;
  target.ownFrame =
      ShownReader().picture.pixels.empty() ? nullptr : ShownReader().picture.pixels.data();
  target.lookupActive = viewState.lookupActive != 0;
  target.width = gShown.frame.width;
  target.height = gShown.frame.height;
  // A frame without colour has no pixels to paint, so the step ends before PaintTo is called.
  if (!target.lookupFrame) return;
  const std::vector<PaintedPixel> painted = PaintTo(view, target, gSession.mods().ctrl);
  if (viewState.doubleBuffer) SelectDrawBuffer(1);
  for (const PaintedPixel& p : painted) {
    int x = 0, y = 0;
    PaintedPixelCorner(p, view, &x, &y);
    // The colour is packed with red in the lowest byte, then green, then blue, under a full top
    // byte: red 255, green 128, blue 0 gives 0xFF0080FF.
    SetColor(0xFF000000u | static_cast<uint32_t>(p.blue) << 16 |
             static_cast<uint32_t>(p.green) << 8 | p.red);
    FillRect(x, y, x + view.zoom, y + view.zoom);
  }
  FlushDrawing();
  // Buffer 0 is selected again whether or not the strokes went to buffer 1, so later drawing does
  // not land in the strokes' buffer.
  SelectDrawBuffer(0);
  Redraw();
}

void ShowReadout(bool print);

// The two coordinates arrive as separate events. The x event records the position and moves a
// scrub; painting, the readout and panning wait for the y event, and panning then reads both
// coordinates from the device.
void PointerMoved(int code, int16_t value) {
  ViewState& vs = viewState;
  if (code == EV_POINTER_X) {
    gSession.lastPointerX = value;
    if (playState.scrubbing) {
      if (ScrubTo(gFrameSequence, value, static_cast<int>(ShownReader().geometry.viewWidth),
                  vs.marginX)) {
        ShowFrame('U', gShown.userEvent != 0, true, true);
        Redraw();
      }
    }
    return;
  }
  // Painting comes before the readout, so with both held the message shows the values after the
  // stroke.
  if (paintState.painting) PaintStep();
  if (gSession.readoutHeld) ShowReadout(false);
  if (!gSession.panning) return;
  const int x = QueryDevice(EV_POINTER_X), y = QueryDevice(EV_POINTER_Y);
  // The difference is the last position minus the present one, so the picture follows the pointer:
  // 10 pixels to the right at zoom 2 lower scrollX by 5, which moves the picture 10 screen pixels
  // to the right.
  float dx = static_cast<float>(gSession.panLastX - x),
        dy = static_cast<float>(gSession.panLastY - y);
  // Scroll is counted in image pixels, so the screen distance is divided by the zoom. With Alt it
  // is taken undivided, which moves the picture zoom times as far.
  if (!gSession.mods().alt) {
    const float zoom = static_cast<float>(vs.zoom < 1 ? 1 : vs.zoom);
    dx /= zoom;
    dy /= zoom;
  }
  vs.scrollX += dx;
  vs.scrollY += dy;
  // The present position becomes the next starting point; without this each event would add the
  // whole distance from the press again.
  gSession.panLastX = x;
  gSession.panLastY = y;
  Redraw();
}

void Release(int code) {
  // The release takes down what the press drew over the picture: a notice comes back.
  if (!gShown.notice.empty()) Redraw();
  const KeyCode* key = FindKey(code);
  // The same button pans or scrubs, so its release ends whichever is running. A press that was
  // refused started neither, and then nothing further happens.
  if (key && key->action == KeyAction::ScrubOrPan) {
    gSession.panning = 0;
    if (playState.scrubbing) EndScrub(gSession.lastPointerX);
    return;
  }
  if (key && key->action == KeyAction::Paint) return EndPaint();
  if (key && key->action == KeyAction::PixelReadout) {
    // The flag is cleared first, so later pointer movements no longer bring the message back.
    gSession.readoutHeld = false;
    gShown.message.clear();
    return Redraw(true);
  }
  // The release of the tile key leaves a pending clear as it is; other codes that get this far
  // cancel it. RestorePicture runs for both, and for codes without a table row.
  if (!key || key->action != KeyAction::ShowTiles) gShown.clearFirst = 0;
  RestorePicture();
}

// F12: the rectangles of the tiles the image was placed from, in white over the picture.
void ShowTiles() {
  const ViewState& vs = viewState;
  if (!ShownReader().picture.keepTileList || ShownReader().picture.tileList.empty()) return;
  int cw = 0, ch = 0;
  GetClientSize(&cw, &ch);
  const int zoom = vs.zoom < 1 ? 1 : vs.zoom;
  const int shrink = static_cast<int>(
      ShownReader().picture.effectiveShrink < 1 ? 1 : ShownReader().picture.effectiveShrink);
  // The scroll position is cut to whole image pixels, as the readout and the pixel pick do, so all
  // three agree on which column and row come first.
  const int col = static_cast<int>(vs.scrollX), row = static_cast<int>(vs.scrollY);
  SetFrontBufferMode(1);
  ClipTo(vs.marginX, vs.marginY, cw - 2 * vs.marginX, ch - 2 * vs.marginY);
  SetOverlayColor(3);
  for (const TileRect& t : ShownReader().picture.tileList) {
    // Tile corners are in full-size image pixels: shrink first, then scroll, zoom and margin. With
    // shrink 2, zoom 3, scroll 10 and margin 5, x1 = 64 becomes (32 - 10) * 3 + 5 = 71.
    const int x1 = (t.x1 / shrink - col) * zoom + vs.marginX,
              y1 = (t.y1 / shrink - row) * zoom + vs.marginY;
    // x2 is the tile's last column, so the edge is found from the column after it, less one screen
    // pixel. With the numbers above, x2 = 127 gives (64 - 10) * 3 + 5 - 1 = 166, and a neighbour
    // starting at 128 begins at 167.
    const int x2 = ((t.x2 + 1) / shrink - col) * zoom + vs.marginX - 1;
    const int y2 = ((t.y2 + 1) / shrink - row) * zoom + vs.marginY - 1;
    FillRect(x1, y1, x2, y2);
  }
  // The clip is opened to the whole client area again, or later drawing would stay confined to the
  // picture area.
  ClipTo(0, 0, cw, ch);
  SetFrontBufferMode(0);
}

// The picture area's pixel under the pointer, from its lower-left corner.
void PointerInArea(int* px, int* py) {
  const ViewState& vs = viewState;
  int originX = 0, originY = 0;
  // The client origin and the margin are both taken off, so the results are negative when the
  // pointer is left of or below the picture area; the caller has to test for that.
  GetClientOrigin(&originX, &originY);
  // The pointer's y counts the client's bottom row as 1.
  *px = QueryDevice(EV_POINTER_X) - originX - vs.marginX;
  *py = QueryDevice(EV_POINTER_Y) - originY - 1 - vs.marginY;
}

// H held: the shown picture's values under the pointer in the message bar; the press prints
// them on standard output too.
void ShowReadout(bool print) {
  const ViewState& vs = viewState;
  int px = 0, py = 0;
  PointerInArea(&px, &py);
  const int zoom = vs.zoom < 1 ? 1 : vs.zoom;
  // This test has to come before the division, which rounds toward zero: at zoom 4, -1 / 4 is 0
  // and a pointer in the margin would read the first column.
  if (px < 0 || py < 0) return;
  // Both parts are whole numbers: scrollX 12.7, px 9 and zoom 4 give 12 + 2 = column 14.
  const int x = static_cast<int>(vs.scrollX) + px / zoom;
  const int y = static_cast<int>(vs.scrollY) + py / zoom;
  // A Z plane turned into gray pixels for the Z view holds no Z values any more.
  const float* depth = gShown.frame.zConverted ? nullptr : gShown.frame.depthPlane;
  const std::string text =
      PixelReadoutText(viewPictures.shown, depth, gShown.frame.width, gShown.frame.height, x, y);
  // Empty text prints nothing and leaves the message bar as it was.
  if (text.empty()) return;
  if (print) {
    std::printf("%s\n", text.c_str());
    // The flush makes the line appear at once even when standard output goes to a file or pipe.
    std::fflush(stdout);
  }
  ShowMessage(text.c_str());
}

// The mouse wheel: one zoom step about the image point under the pointer. The margins the
// drawing turn will give the picture at the new zoom decide where that point lands.
void WheelZoom(int16_t value) {
  ViewState& vs = viewState;
  const int old = vs.zoom < 1 ? 1 : vs.zoom;
  const int now = value > 0 ? ZoomIn(old) : ZoomOut(old, vs.initialZoom);
  // At either end of the zoom range the step changes nothing, so scroll, title and window are left
  // alone.
  if (now == old) return;
  int originX = 0, originY = 0, cw = 0, ch = 0;
  GetClientOrigin(&originX, &originY);
  GetClientSize(&cw, &ch);
  const int px = QueryDevice(EV_POINTER_X) - originX;
  const int py = QueryDevice(EV_POINTER_Y) - originY - 1;
  const ViewerSettings s = HostSettings();
  const int dw = gShown.frame.width, dh = gShown.frame.height;
  const Margins laid = ComputeMargins(now, dw, dh, s.isAnimation, s.borderOff, s.demo,
                                      GetScreenInfo(1), GetScreenInfo(2));
  const int mx = CentredMargin(cw, now * dw, laid.x), my = CentredMargin(ch, now * dh, laid.y);
  // The point under the pointer is scroll + (px - margin) / zoom, so the old and new values of
  // both margin and zoom are needed: scroll 0, px 100, margin 20 and zoom 2 mean column 40. The
  // new margins are used only for this sum and are not stored in the view state here.
  vs.scrollX = ScrollKeepingPoint(vs.scrollX, px, vs.marginX, mx, old, now);
  vs.scrollY = ScrollKeepingPoint(vs.scrollY, py, vs.marginY, my, old, now);
  vs.zoom = now;
  RefreshTitle();
  Redraw(true);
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
  // Unlike the readout, the division keeps its fraction, so the position within an enlarged pixel
  // is recorded: scrollX 12.7, px 9 and zoom 4 give 14.25.
  const float x = static_cast<float>(static_cast<int>(vs.scrollX)) + static_cast<float>(px) / zoom;
  const float y = static_cast<float>(static_cast<int>(vs.scrollY)) + static_cast<float>(py) / zoom;
  const FrameSequence& fs = gFrameSequence;
  // Outside luminance curve mode a click only records the position for the current frame. In that
  // mode the same click prints the curve over the sequence from start to end instead.
  if (!luminanceCurveMode) {
    RecordPixel(fs.current, x, y, static_cast<int32_t>(ShownReader().picture.displayHeight));
    Redraw();
    return;
  }
  PrintLuminanceCurve(
      static_cast<int32_t>(x), static_cast<int32_t>(y), fs.start, fs.end, [](int32_t frame) {
        // Without a store the shown frame has the lookups applied: none is given.
        StoredFrame s;
        // Only the address of the store's pixels is handed on, so the store must keep that frame
        // for as long as the curve reads it.
        if (const PixelPlane* p =
                gShown.frames.pixelsOf(frame, ShownReader().picture, &s.width, &s.height))
          s.pixels = p->data();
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
  // The margins are taken off both sides, so the centre that is kept is that of the picture area.
  KeepCentre(vs.scrollX, vs.scrollY, cw - 2 * vs.marginX, ch - 2 * vs.marginY, old, now);
  vs.zoom = now;
  RefreshTitle();
  Redraw(true);
}

void FitToWindow() {
  ViewState& vs = viewState;
  int cw = 0, ch = 0;
  GetClientSize(&cw, &ch);
  vs.zoom = FitZoom(gShown.frame.width, gShown.frame.height, cw, ch, vs.initialZoom);
  // The old scroll position belongs to another zoom, so the fitted picture starts again from its
  // corner.
  vs.scrollX = vs.scrollY = 0.0f;
  RefreshTitle();
  Redraw(true);
}

// Which code does what is the key table's; this carries out the action of the code's row.
void Press(int code, Modifiers mods) {
  // A notice has been seen once the user acts again (a modifier alone does not count).
  if (!gShown.notice.empty() && !IsModifierKey(code)) {
    gShown.notice.clear();
    Redraw();
  }
  // The lookup comes after the notice is cleared, so a key without a table row takes the notice
  // down too.
  const KeyCode* key = FindKey(code);
  if (!key) return;
  ViewState& vs = viewState;
  const bool userEvent = gShown.userEvent != 0;
  switch (key->action) {
    case KeyAction::ScrubOrPan:
      // While a write is requested, neither a scrub nor a pan may start.
      if (gShown.write.writeRequested) return;
      // A plain press on an animation scrubs; with any modifier, or on a still image, it pans.
      // Sound playback locks the frame position, so the press is then refused with a message
      // rather than turned into a pan.
      if (!mods.shift && !mods.ctrl && !mods.alt && IsAnimation()) {
        if (playState.soundOn) SayLockedBySound();
        if (playState.scrubbing || playState.soundOn) return;
        playState.scrubOriginX = static_cast<int16_t>(gSession.lastPointerX);
        StartScrub(gFrameSequence);
      } else {
        gSession.panning = 1;
        gSession.panLastX = QueryDevice(EV_POINTER_X);
        gSession.panLastY = QueryDevice(EV_POINTER_Y);
      }
      return;
    case KeyAction::PickPixel:
      return PickPixel();
    case KeyAction::Paint:
      if (!gShown.write.writeRequested) StartPaint(CurrentPointerView());
      return;
    case KeyAction::Write: {
      // Ctrl is never a write: Ctrl-W closes, as it does elsewhere.
      if (mods.ctrl) return RequestWindowClose();
      playState.realTime = 0;
      const bool whole =
          RequestWrite(mods.shift, IsAnimation(), CurrentSaveChoice().animation, gShown.write);
      // A request for the whole sequence has to meet its frames in order, so playback is set
      // forward and unpaused and starts from the in point.
      if (whole) {
        playState.direction = 1;
        playState.paused = 0;
        gFrameSequence.current = gFrameSequence.inPoint;
        ShowFrame('U', userEvent, false, false);
      }
      return Redraw();
    }
    case KeyAction::Overwrite:
      gSession.overwriteMode = !gSession.overwriteMode;
      std::fprintf(stderr, "overwrite mode: %s\n", gSession.overwriteMode ? "on" : "off");
      ShowMessage(gSession.overwriteMode ? "overwrite mode: on (W writes over the file)"
                                         : "overwrite mode: off");
      return RefreshTitle();
    case KeyAction::Tracking:
      if (ToggleTracking(mods.shift, gFrameSequence.start, gFrameSequence.end))
        SetCrossCursor(trackingMode);
      return Redraw();
    case KeyAction::TrackingData:
      return WriteTrackingData(mods.shift, gFrameSequence.start, gFrameSequence.end);
    case KeyAction::LuminanceCurve:
      return ToggleLuminanceCurve();
    case KeyAction::Pause:
      if (playState.soundOn) return SayLockedBySound();
      playState.paused = !playState.paused;
      RestartSchedule();
      // Pausing or resuming also drops a requested write, by putting the write state back to its
      // defaults.
      gShown.write = WriteState{};
      if (playHooks.refreshButtons) playHooks.refreshButtons();
      return Redraw();
    case KeyAction::Step:
      gFrameSequence.step = StepFromDigit(code - vk::Key0);
      return;
    case KeyAction::NextFrame:
    case KeyAction::PreviousFrame:
      // ShowFrame is given the arrow code that matches the action, not the code pressed, so any
      // key bound to the action steps alike.
      ShowFrame(key->action == KeyAction::NextFrame ? vk::Right : vk::Left, userEvent, false,
                false);
      if (gShown.stepRefused) return;  // nothing changed: nothing to draw
      return Redraw();
    case KeyAction::BumpGainUp:
    case KeyAction::BumpGainDown:
      AdjustBumpGain(key->action == KeyAction::BumpGainUp, mods);
      DropRepeats(code);
      // The frame is shown again without being read, which replays lastViewKey; that is how a bump
      // view gets shaded with the new gain.
      ShowFrame('U', userEvent, true, false);
      return Redraw();
    case KeyAction::SelectView: {
      // The selection is noted before SelectView because that call changes the view mode, and the
      // comparison below needs the old value.
      const unsigned tables = LookupTableSelection();
      ViewKeyResult r = SelectView(code, mods, gShown.frame);
      if (r.message) ShowMessage(r.message);
      // A single-plane view had only its own channel through the lookups: a view that shows
      // the others needs the frame looked up again, or it shows them as they were.
      if (viewState.lookupActive && LookupTableSelection() != tables &&
          !HostSettings().imageName.empty())
        ShowFrame(code, userEvent, true, false);
      if (r.redraw) Redraw();
      return;
    }
    case KeyAction::ResetLookups:
      ResetLookups();
      gSession.reloadCount = -1;
      return LookupsChanged(code, true);
    case KeyAction::DitherOff:
      // Ctrl-Q ends the run, as File > Exit does.
      if (mods.ctrl) return DestroyWindow();
      // Without Ctrl this shares the code below, where the action itself decides between on and
      // off.
      [[fallthrough]];
    case KeyAction::DitherOn:
      SetDithering(key->action == KeyAction::DitherOn);
      return Redraw();
    case KeyAction::ToggleDoubleBuffer:
      vs.doubleBuffer = !vs.doubleBuffer;
      if (vs.doubleBuffer)
        SetDoubleBuffer();
      else
        SetSingleBuffer();
      // The GL context is made again after the buffer mode has changed, and before anything is
      // drawn in that mode.
      MakeGLContext();
      DropRepeats(code);
      return Redraw(true);
    case KeyAction::Cineon:
      ToggleCineon(mods.shift);
      return LookupsChanged(code, false);
    case KeyAction::Negative:
      ToggleNegative(mods);
      return LookupsChanged(code, false);
    // With Shift the channel range of the shown picture is printed, otherwise the control values;
    // a still image passes -1 in place of a play rate.
    case KeyAction::Print:
      if (mods.shift)
        PrintChannelRange(viewPictures.shown, gShown.frame.pixelCount());
      else
        PrintControlValues(IsAnimation() ? playState.rate : -1);
      return;
    case KeyAction::Swing:
      if (IsAnimation() && playState.soundOn) return SayLockedBySound();
      if (IsAnimation()) playState.swing = !playState.swing;
      return Redraw();
    case KeyAction::RealTime:
      if (!IsAnimation()) return;
      playState.realTime = !playState.realTime;
      RestartSchedule();
      return Redraw();
    case KeyAction::Reload:
      ShowFrame('U', userEvent, false, false);
      return Redraw();
    case KeyAction::ExposureStep:
    case KeyAction::ExposureReset: {
      FrameLook look = CurrentFrameLook();
      look.exposure = key->action == KeyAction::ExposureReset ? 0.0
                      : mods.shift                            ? look.exposure - 0.5
                                                              : look.exposure + 0.5;
      // Steps are half a unit and stop at 64 either way. At 64 a further step gives 64.5, is cut
      // back to 64, and ChangeFrameLook then finds an equal look and does nothing.
      if (look.exposure > 64) look.exposure = 64;
      if (look.exposure < -64) look.exposure = -64;
      DropRepeats(code);
      return ChangeFrameLook(look);
    }
    case KeyAction::LayerStep:
      DropRepeats(code);
      return StepLayer(mods.shift);
    case KeyAction::PlaneRed:
    case KeyAction::PlaneGreen:
    case KeyAction::PlaneBlue:
      vs.controlPlane = key->action == KeyAction::PlaneRed     ? 3
                        : key->action == KeyAction::PlaneGreen ? 2
                                                               : 1;
      // The complement is set anew with each plane key, so the same key without Shift turns it
      // off.
      vs.controlComplement = mods.shift ? 1 : 0;
      return Redraw();
    case KeyAction::PlaneAll:
      vs.controlPlane = 0;
      vs.controlComplement = 0;
      return Redraw();
    case KeyAction::ShowTiles:
      return ShowTiles();
    case KeyAction::RateUp:
    case KeyAction::RateDown: {
      AdjustRate(gFrameSequence, key->action == KeyAction::RateUp, mods);
      return Redraw();
    }
    case KeyAction::BumpColorUp:
    case KeyAction::BumpColorDown:
      // The picture is changed within this call, so unlike a gain change it needs no ShowFrame,
      // and a redraw only when something changed.
      if (AdjustBumpColor(key->action == KeyAction::BumpColorUp, mods, gShown.frame)) Redraw();
      DropRepeats(code);
      return;
    case KeyAction::CloseWindow:
      return RequestWindowClose();
    case KeyAction::FitToWindow:
      return FitToWindow();
    case KeyAction::FullScreen:
      ToggleFullScreen();
      return Redraw(true);
    case KeyAction::PixelReadout:
      gSession.readoutHeld = true;
      return ShowReadout(true);
    case KeyAction::WheelZoom:
      return;  // the wheel's steps come with their direction (Dispatch)
    case KeyAction::ZoomIn:
      return Zoom(true);
    case KeyAction::ZoomOut:
      return Zoom(false);
    case KeyAction::ResetView:
      // Without Ctrl the key does nothing, so a bare press cannot lose the zoom and scroll
      // position.
      if (!mods.ctrl) return;
      vs.scrollX = vs.scrollY = 0.0f;
      vs.zoom = vs.initialZoom;
      return Redraw(true);
    case KeyAction::Scroll:
      if (KeypadScroll(code - vk::Numpad0, ScrollStep(mods), vs.scrollX, vs.scrollY)) Redraw(true);
      return;
    // The lookup adjusters drop the repeats of the code as it came, shifted or not.
    case KeyAction::LuminanceDown:
      AdjustLuminance(false, mods);
      return LookupsChanged(code, true);
    case KeyAction::LuminanceUp:
      AdjustLuminance(true, mods);
      return LookupsChanged(code, true);
    case KeyAction::GammaDown:
      AdjustGamma(false, mods);
      return LookupsChanged(code, true);
    case KeyAction::GammaUp:
      AdjustGamma(true, mods);
      return LookupsChanged(code, true);
    case KeyAction::SaturationDown:
      AdjustSaturation(false, mods);
      return LookupsChanged(code, true);
    case KeyAction::SaturationUp:
      AdjustSaturation(true, mods);
      return LookupsChanged(code, true);
    case KeyAction::OffsetDown:
      AdjustOffset(false, mods);
      return LookupsChanged(code, true);
    case KeyAction::OffsetUp:
      AdjustOffset(true, mods);
      return LookupsChanged(code, true);
    case KeyAction::PlayBackward:
    case KeyAction::PlayForward: {
      if (!IsAnimation()) return;
      PlayCommand(gFrameSequence, key->action == KeyAction::PlayForward, mods.shift, mods.alt);
      return Redraw();
    }
  }
}
// Holds one look, the latest asked for. If two requests come before the first event is handled,
// that event already applies the second look, and the second event finds nothing to change.
FrameLook gRequestedLook;
}  // namespace

void RequestFrameLook(const FrameLook& look) {
  // The look is stored before the event is posted, since the event carries only its code and
  // Dispatch reads the look from here.
  gRequestedLook = look;
  PostEvent(EV_LOOK, 1);
}

// The events with codes of their own must be sorted out before the test for zero: a pointer
// coordinate of 0 is a position and would otherwise be taken for a key release. For the codes left
// over, 0 means released and any other value pressed.
void Dispatch(int code, int16_t value) {
  if (code == EV_LOOK) return ChangeFrameLook(gRequestedLook);
  if (code == EV_POINTER_X || code == EV_POINTER_Y) return PointerMoved(code, value);
  if (code == EV_TIMER) return DropRepeats(EV_TIMER);
  if (code == EV_FILES) return FilesChanged();
  if (code == EV_REDRAW) return;
  if (code == EV_WHEEL) return WheelZoom(value);
  if (value == 0) return Release(code);
  Press(code, gSession.mods());
}
