/*
 * Places and titles the image window for the picture about to be drawn. PrepareImageView() chooses
 * the initial view, has LayOut() size the window when needed, then sets the title; RefreshTitle()
 * rebuilds the title alone. Both work from the shown reader's geometry and the host's settings,
 * and share the window handle and counters in gSession.
 */
#include <cstdio>
#include <cstdlib>

#include "display/draw.h"
#include "display/events.h"
#include "display/window.h"
#include "imagefile/geometry.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"
#include "viewer/frame_look.h"
#include "viewer/view_layout.h"
#include "viewer/window/viewer_host.h"
#include "viewer/window/viewer_loop.h"

namespace {

std::string CurrentSuffix(const DisplayGeometry& g, const ViewerSettings& s) {
  std::string suffix = TitleSuffixNow(g.titleSuffix, viewState.zoom < 1 ? 1 : viewState.zoom,
                                      gSession.overwriteMode != 0, s.incomplete);
  // A look other than the default is named while it is in force.
  const std::string look = CurrentFrameLook().label();
  if (!look.empty()) suffix += " [" + look + "]";
  return suffix;
}

void LayOut(const ViewerSettings& s) {
  ViewState& vs = viewState;
  const DisplayGeometry& g = ShownReader().geometry;
  const int zoom = vs.zoom < 1 ? 1 : vs.zoom;
  Margins m = ComputeMargins(zoom, static_cast<int>(ShownReader().picture.displayWidth),
                             static_cast<int>(ShownReader().picture.displayHeight), s.isAnimation,
                             s.borderOff, s.demo, GetScreenInfo(1), GetScreenInfo(2));
  vs.marginX = m.x;
  vs.marginY = m.y;
  // With zoom 2, a view 300 wide and a side margin of 10, the bounds run from windowX - 10 to
  // windowX + 610: 620 pixels, the same width SetPixelProjection gets below.
  const int pw = zoom * static_cast<int>(g.viewWidth), ph = zoom * static_cast<int>(g.viewHeight);
  // The window layer takes the far edges as exclusive: the client is picture plus margins.
  SetWindowBounds(g.windowX - m.x, g.windowX + pw + m.x, g.windowY - m.y, g.windowY + ph + m.y);
  // Below 1 means there is no window yet. The GL context, font and timer are set up once per
  // window; a later layout only applies new bounds to the open one.
  if (gSession.imageWindow < 1) {
    std::string title = TitleText(g.titleName, CurrentSuffix(g, s), 0, 0);
    gSession.imageWindow = OpenWindow(title.c_str());
    if (gSession.imageWindow < 0) std::exit(1);
    vs.doubleBuffer = 1;
    SetDoubleBuffer();
    MakeGLContext();
    MakeFont();
    if (s.sequenceMode) SetTimerRate(EV_TIMER, 10);
  } else {
    ApplyWindowBounds();
  }
  vs.bumpSource = -1;
  SetPixelProjection(pw + 2 * m.x, ph + 2 * m.y);
}

// The image's number within its file, 0 when it is the only one.
int FormNumber(const ViewerSettings& s) {
  const FrameSequence& fs = gFrameSequence;
  if (s.isAnimation) return 0;
  return fs.formCounter > 1 ? fs.formCounter : 0;
}

}  // namespace

void RefreshTitle() {
  const DisplayGeometry& g = ShownReader().geometry;
  const ViewerSettings s = HostSettings();
  // The counts are passed on as they stand, so refreshing the title never counts as a reload.
  const int form = s.isAnimation ? 0 : FormNumber(s);
  const int count = s.isAnimation ? 0 : gSession.titleCount;
  SetTitle(TitleText(g.titleName, CurrentSuffix(g, s), form, count).c_str());
}

void PrepareImageView(bool frameChange) {
  ChooseInitialView(gShown.frame);
  DisplayGeometry& g = ShownReader().geometry;
  const ViewerSettings s = HostSettings();
  const bool later = frameChange || s.sequenceAdvance;
  // A frame change or a sequence advance keeps the window as it was laid out, unless the geometry
  // asks for a new layout; the mark is cleared once served.
  if (!later || g.relayoutMark) {
    LayOut(s);
    g.relayoutMark = false;
  }
  if (s.isAnimation) {
    // Frames of an animation share one title, set again only when the geometry marks it as
    // changed.
    if (gShown.titleSet && !g.titleChanged) return;
    gShown.titleSet = true;
    SetTitle(TitleText(g.titleName, CurrentSuffix(g, s), 0, 0).c_str());
    g.titleChanged = false;
    return;
  }
  // A still image shown again after a reload counts its reloads from 2.
  if (frameChange && gShown.readFromDisk) gSession.titleCount = ++gSession.reloadCount + 1;
  SetTitle(TitleText(g.titleName, CurrentSuffix(g, s), FormNumber(s), gSession.titleCount).c_str());
  g.titleChanged = false;
}
