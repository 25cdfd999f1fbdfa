#include <cstdio>
#include <string>

#include "display/device.h"
#include "display/draw.h"
#include "display/events.h"
#include "display/window.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"
#include "viewer/image_output.h"
#include "viewer/paint.h"
#include "viewer/window/viewer_host.h"
#include "viewer/window/viewer_loop.h"

PointerView CurrentPointerView() {
  const ViewState& vs = viewState;
  PointerView v;
  v.pointerX = QueryDevice(EV_POINTER_X);
  v.pointerY = QueryDevice(EV_POINTER_Y);
  GetClientOrigin(&v.clientX, &v.clientY);
  // The pointer's y counts the client's bottom row as 1: that row is the picture's row 0.
  v.clientY += 1;
  v.marginX = vs.marginX;
  v.marginY = vs.marginY;
  v.zoom = vs.zoom < 1 ? 1 : vs.zoom;
  v.firstColumn = static_cast<int>(vs.scrollX);
  v.firstRow = static_cast<int>(vs.scrollY);
  v.width = static_cast<int>(ShownReader().picture.displayWidth);
  v.height = static_cast<int>(ShownReader().picture.displayHeight);
  return v;
}

void WriteDrawnFrame() {
  const FrameSequence& fs = gFrameSequence;
  const ViewerSettings s = HostSettings();
  OutputNameInputs in;
  in.overwriteMode = gSession.overwriteMode != 0;
  in.isAnimation = s.isAnimation;
  in.currentImageName = s.imageName;
  in.animationName = s.imageName;
  in.searchPrefix = s.outputFolder;
  in.frame = fs.current;
  in.padFrameNumbers = s.padFrameNumbers;
  const SaveChoice& choice = CurrentSaveChoice();
  in.saveNameSet = choice.set;
  in.saveName = choice.name;
  in.saveAnimation = choice.animation;

  ShownPicture picture;
  picture.shown = viewPictures.shown;
  picture.frame = gShown.frame.pixels;
  picture.width = gShown.frame.width;
  picture.height = gShown.frame.height;
  picture.hasMatte = (ShownReader().image.info.flags & IMG_MATTE) != 0;
  picture.matteReverse = viewState.matteReverse != 0;
  // A whole animation says how far it got, in the bar and on the terminal (a line per frame,
  // like the writer's own lines, so a log keeps it too).
  std::string progress;
  if (gShown.write.writeAnimation) {
    progress = WriteProgressText(fs.inPoint, fs.outPoint, fs.step, fs.current);
    std::fprintf(stderr, "%s\n", progress.c_str());
  }
  const std::string name = ImageOutputName(in);
  std::string type = choice.set ? choice.type : std::string();
  std::string refusal = TypeRefusal(type);
  if (in.overwriteMode && !in.saveNameSet) {
    const OverwritePlan plan = PlanOverwrite(name, s.foreignFile, s.storedBits);
    type = plan.type;
    refusal = plan.refusal;
  }
  if (!refusal.empty()) {
    // Nothing is written: the file stays as it was, and the user is told where he looks.
    std::fprintf(stderr, "%s: %s (File > Save writes another file)\n", name.c_str(),
                 refusal.c_str());
    if (gShown.write.writeAnimation) playState.direction = 0;
    gShown.write = WriteState{};
    ShowNotice(refusal);
    return;
  }
  std::string failure;
  if (picture.shown) {
    WriteCurrentImage(
        name, type.empty() ? nullptr : type.c_str(), picture,
        [&progress] {
          int cw = 0, ch = 0;
          GetClientSize(&cw, &ch);
          SelectDrawBuffer(1);
          SetOverlayColor(2);
          // The far edge is exclusive: the bar covers the last column too.
          FillRect(0, 0, cw, 20);
          SetOverlayColor(3);
          SetRasterPos(6, 6);
          DrawText(progress.empty() ? "Writing image..." : progress.c_str());
          FlushDrawing();
          SelectDrawBuffer(0);
        },
        stderr, &failure);
  }
  if (!failure.empty()) {
    // A failed write of an animation stops there: the next frames would fail alike.
    if (gShown.write.writeAnimation) playState.direction = 0;
    gShown.write = WriteState{};
    ShowNotice(failure);
    return;
  }
  // A whole animation goes on until the out point, where playback stops too.
  if (gShown.write.writeAnimation && fs.current + fs.step <= fs.outPoint) return;
  if (gShown.write.writeAnimation) playState.direction = 0;
  gShown.write = WriteState{};
  // Once more without the bar, and with the play state as it now is.
  gShown.redraw = 1;
}
