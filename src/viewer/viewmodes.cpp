/*
 * Switches the window between colour, single planes, luminance, Z and the two bump views. A key
 * handler checks that the frame has the data, and a Show function then makes the picture, points
 * viewPictures.shown at it and sets viewState.viewMode. Planes, luminance and bumps share one
 * buffer, so each overwrites the one before; Z is converted in place over the depths, and colour
 * shows the frame's own pixels. A bump takes two steps, shading from a gray height picture and
 * then colouring, and the second overwrites a height picture held in the shared buffer.
 */
#include "viewer/viewmodes.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "viewer/bump.h"
#include "viewer/key_table.h"
#include "viewer/pass_parts.h"
#include "viewer/view_kernels.h"

static_assert(std::endian::native == std::endian::little,
              "gray pixels are stored as one 32-bit word");

// The shown pointer can lead into planeView, blankFrame, the frame's pixels or its depth plane, so
// it is good only while that storage stays in place.
ViewPictures viewPictures;

namespace {

// Z planes from this many pixels up are converted in parts on several threads.
constexpr size_t kPartedPixels = size_t{1} << 18;

// A gray pixel: red = green = blue = level, matte 0.
inline uint32_t grayPixel(uint32_t level) { return level * 0x00010101u; }

// Copying bytes avoids any demand on alignment or type, which matters where the target is a plane
// of floats.
inline void storePixel(uint8_t* dst, uint32_t px) { std::memcpy(dst, &px, 4); }

// Clamps a computed level; a non-number shows black.
inline uint32_t toLevel(double v, double lo, double hi) {
  if (!(v == v)) return 0;
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return static_cast<uint32_t>(v);
}

// PlaneViewBuffer sized for the frame; its capacity is kept between frames.
uint8_t* planeBuffer(const ViewFrame& frame) {
  size_t bytes = frame.pixelCount() * 4;
  // Resizing may move the buffer, so pointers taken into it earlier, shown among them, must be set
  // again afterwards.
  if (viewPictures.planeView.size() != bytes) viewPictures.planeView.resize(bytes);
  viewPictures.planeViewPresent = true;
  return viewPictures.planeView.data();
}

// For a frame already converted, ShowZ returns at once and only the pointer and the mode change.
void showZView(ViewFrame& frame) {
  ShowZ(frame);
  viewPictures.shown = ZPicture(frame);
  viewState.viewMode = VIEW_Z;
}

// Rebuilds the view a bump was computed from.
void showBumpSource(ViewFrame& frame) {
  // Needed because the bump was drawn over the buffer that held its source. The functions called
  // here also set viewMode back to the source's mode.
  int source = viewState.bumpSource;
  if (source >= VIEW_MATTE && source <= VIEW_RED)
    ShowPlane(frame, source);
  else if (source == VIEW_Z && frame.depthPlane)
    showZView(frame);
  else
    ShowLuminance(frame);
}

}  // namespace

int CheckViewAvailable(int what, const ViewFrame& frame, const char** message) {
  // The text doubles as the answer: null means available. A caller's message is therefore set to
  // null on success, and an unknown request is refused.
  const char* refusal = nullptr;
  switch (what) {
    case AVAIL_COLOR:
      if (!frame.pixels || (frame.headerFlags & IMG_MATTE_ONLY)) refusal = "No color";
      break;
    case AVAIL_MATTE:
      // The frames of an animation may differ (a render's data window covers the picture on
      // some frames only, which then have no matte) and the header at hand is not always the
      // shown frame's: a frame without a matte is opaque, its matte bytes full.
      if (!frame.pixels || (!(frame.headerFlags & IMG_MATTE) && !frame.isAnimation))
        refusal = "No mask";
      break;
    case AVAIL_Z:
      if (!frame.depthPlane)
        refusal = (frame.headerFlags & IMG_ZBUF) ? "Z not loaded" : "No Z buffer";
      break;
    default:
      refusal = "No color";
  }
  if (message) *message = refusal;
  return refusal ? 0 : 1;
}

void ChooseInitialView(ViewFrame& frame) {
  // The buffer may still hold another frame's view, which must not serve as heights for a bump of
  // this one.
  viewPictures.planeViewPresent = false;
  if (!frame.pixels) {
    if (frame.depthPlane) {
      showZView(frame);
      return;
    }
    // With neither pixels nor depths the frame gets a black picture owned by viewPictures, so
    // frame.pixels is valid only until blankFrame is next assigned or released.
    viewPictures.blankFrame.assign(frame.pixelCount() * 4, 0);
    frame.pixels = viewPictures.blankFrame.data();
  }
  if (frame.headerFlags & IMG_MATTE_ONLY) {
    ShowPlane(frame, VIEW_MATTE);
  } else {
    viewState.viewMode = VIEW_COLOR;
    viewPictures.shown = frame.pixels;
  }
}

void ShowPlane(const ViewFrame& frame, int plane) {
  // Besides refusing other modes, this keeps the index into kByte within its four entries.
  if (plane < VIEW_MATTE || plane > VIEW_RED) return;
  uint8_t* out = planeBuffer(frame);
  size_t n = frame.pixelCount();
  const uint8_t* src = frame.pixels;
  if (!src) {
    std::memset(out, 0, n * 4);
  } else {
    // Byte of the plane in a red, green, blue, matte pixel.
    static constexpr int kByte[4] = {3, 2, 1, 0};
    const bool reverse = plane == VIEW_MATTE && viewState.matteReverse;
    // Source and output advance by four bytes a pixel, so the parts write separate stretches of
    // the buffer and need no locking.
    RunRanges(n, 16, kPartedPixels, [&](size_t begin, size_t end) {
      PlanePixels(BestViewKernel(), src + 4 * begin, out + 4 * begin, end - begin, kByte[plane],
                  reverse);
    });
  }
  viewPictures.shown = out;
  viewState.viewMode = plane;
}

void ShowLuminance(const ViewFrame& frame) {
  uint8_t* out = planeBuffer(frame);
  size_t n = frame.pixelCount();
  const uint8_t* s = frame.pixels;
  if (!s) {
    std::memset(out, 0, n * 4);
  } else {
    RunRanges(n, 16, kPartedPixels, [&](size_t begin, size_t end) {
      LuminancePixels(BestViewKernel(), s + 4 * begin, out + 4 * begin, end - begin);
    });
  }
  viewPictures.shown = out;
  viewState.viewMode = VIEW_LUMINANCE;
}

// A depth and a pixel both take four bytes, so the picture fits the plane exactly. Before ShowZ
// has run, these bytes are still raw floats.
uint8_t* ZPicture(const ViewFrame& frame) { return reinterpret_cast<uint8_t*>(frame.depthPlane); }

void ShowZ(ViewFrame& frame, FILE* err) {
  // A second pass would read gray pixels as depths. For the same reason a change between linear
  // and logarithmic has no effect on a frame already converted.
  if (frame.zConverted || !frame.depthPlane) return;
  float* z = frame.depthPlane;
  size_t n = frame.pixelCount();
  bool logView = viewState.zLog != 0;

  float mn = FLT_MAX, mx = -FLT_MAX;
  bool maxSet = false;
  if (!logView) {
    maxSet = ZLinearRange(BestViewKernel(), z, n, &mn, &mx);
  } else {
    for (size_t i = 0; i < n; ++i) {
      float v = z[i];
      // Depths of 0 count here, unlike in the linear range. The minimum passes over values at or
      // below -1e9, the maximum over those at or above 1e9.
      if (v > -1e9f && v < mn) mn = v;
      if (v < 1e9f && v == v) {  // a non-number sets nothing
        if (v > mx) mx = v;
        maxSet = true;
      }
    }
  }
  // With no usable depth both ends become equal, which the zero-range cases below can handle.
  if (!maxSet) mx = mn;
  std::fprintf(err, "Z range: [%g , %g]\n", mn, mx);

  uint8_t* out = ZPicture(frame);
  if (!logView) {
    double range = static_cast<double>(mx) - static_cast<double>(mn);
    // Avoids dividing by zero; a single depth then shows 255.
    if (range == 0.0) range = 1.0;
    // Spreads 200 levels over the range: a range of 10 gives 20 levels per unit, so the greatest
    // depth lands on 255 - 200 = 55.
    double perUnit = 1.0 / (range * 0.005);
    // min shows 255 and max 55; the clamp only absorbs rounding.
    RunRanges(n, 16, kPartedPixels, [&](size_t begin, size_t end) {
      ZLinearPixels(BestViewKernel(), z + begin, out + 4 * begin, end - begin, mn, perUnit);
    });
  } else {
    // The added 1 makes the logarithm 0 at the minimum. For depths 0 to 99, L is log 100, so 0
    // shows 255 and 99 shows 0.
    double L = std::log(static_cast<double>(mx) + 1.0 - static_cast<double>(mn));
    if (!(L > 0.0)) L = 1.0;  // one distinct depth: everything at the minimum shows white
    float perLog = static_cast<float>(255.0 / L);
    RunRanges(n, 16, kPartedPixels, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        float v = z[i];
        uint32_t level = 255;  // beyond +-1e9 (background at infinity) shows white
        // A non-number fails this test too and stays white, whereas the linear view shows it
        // black.
        if (v >= -1e9f && v <= 1e9f) {
          float t = std::log(static_cast<float>(static_cast<double>(v) + 1.0 - mn)) * perLog + 0.5f;
          level = 255 - toLevel(t, 0.0, 255.0);
        }
        storePixel(out + 4 * i, grayPixel(level));
      }
    });
  }
  // Set only once the whole plane is gray; from here on the original depths are gone.
  frame.zConverted = true;
}

void ComputeBumpShading(ViewFrame& frame, float gain) {
  ViewPictures& vp = viewPictures;
  ViewState& vs = viewState;
  // Heights must come from a gray picture, so the colour view, or a frame with no plane view yet,
  // is turned into luminance first.
  if ((!vp.planeViewPresent && vs.viewMode != VIEW_Z) || vs.viewMode == VIEW_COLOR)
    ShowLuminance(frame);
  if (vs.viewMode == VIEW_Z && !(frame.depthPlane && frame.zConverted)) ShowLuminance(frame);
  // Read after the calls above, since ShowLuminance changes viewMode; this records the source
  // really used. The height pointer also has to wait, as the buffer may have moved.
  vs.bumpSource = vs.viewMode;
  const uint8_t* heights = vs.viewMode == VIEW_Z ? ZPicture(frame) : vp.planeView.data();

  size_t n = frame.pixelCount();
  vp.bumpShade.resize(n);
  // A table serves one gain only. A fitting one is used for any frame size, but a new one is built
  // only while stepping or from 131072 pixels up; otherwise ShadeRows gets a null table.
  bool tableFits = vp.shadeTableValid && vp.shadeTableGain == gain;
  if (!tableFits && (frame.stepping || n >= 131072)) {
    if (!vp.shadeTable) vp.shadeTable.reset(new uint8_t[kBumpTableBytes]);
    BuildBumpShadeTable(vp.shadeTable.get(), gain);
    vp.shadeTableValid = true;
    vp.shadeTableGain = gain;
    tableFits = true;
  }
  const uint8_t* table = tableFits ? vp.shadeTable.get() : nullptr;

  bool progress = !frame.isAnimation && !vp.suppressProgress && vp.bumpProgress;
  // Holds for one shading only: AdjustBumpGain sets it, and it is cleared here whether or not
  // progress would have been reported.
  vp.suppressProgress = false;
  // Rows run in parts only with a table and no progress to report; the loop further down reports
  // after each group of rows, in order.
  if (!progress && table) {
    // Each row reads only the heights of its own and the one before: rows in parts at once.
    const size_t width = frame.width > 0 ? static_cast<size_t>(frame.width) : 1;
    // The threshold counts rows here, not pixels: at width 1024 it is 262144 / 1024 = 256 rows.
    RunRanges(static_cast<size_t>(frame.height), 8, kPartedPixels / width,
              [&](size_t begin, size_t end) {
                ShadeRows(heights, frame.width, frame.height, static_cast<int>(begin),
                          static_cast<int>(end), gain, table, vp.bumpShade.data());
              });
    return;
  }
  // The last group is cut at the height: 20 rows go as 0 to 8, 8 to 16 and 16 to 20.
  for (int row = 0; row < frame.height; row += 8) {
    int end = row + 8 < frame.height ? row + 8 : frame.height;
    ShadeRows(heights, frame.width, frame.height, row, end, gain, table, vp.bumpShade.data());
    if (progress) vp.bumpProgress(end, frame.height);
  }
}

void ShowBump(ViewFrame& frame, float gain, bool colourOnly) {
  ViewPictures& vp = viewPictures;
  ViewState& vs = viewState;
  size_t n = frame.pixelCount();
  if (!colourOnly) {
    // A frame without the colour flag has its single colour planes treated as luminance when
    // choosing the bump's source.
    if (vs.viewMode >= VIEW_BLUE && vs.viewMode <= VIEW_RED && !(frame.headerFlags & IMG_COLOR))
      vs.viewMode = VIEW_LUMINANCE;
    int source = vs.viewMode == VIEW_COLOR ? VIEW_LUMINANCE : vs.viewMode;
    // Only a new source or size leads to fresh shading. A changed gain is not noticed here, so
    // code that needs new shading sets bumpSource to -1.
    if (source != vs.bumpSource || vp.bumpShade.size() != n) ComputeBumpShading(frame, gain);
    // The sign of the gain decides the kind: positive is the inverse bump, zero or negative the
    // normal one.
    if (gain > 0.0f) {
      vs.viewMode = VIEW_INV_BUMP;
      vs.bumpKind = 1;
    } else {
      vs.viewMode = VIEW_BUMP;
      vs.bumpKind = 2;
    }
  }
  if (vp.bumpShade.size() != n) return;  // nothing shaded for this frame yet

  // Must follow the shading, which may still read its heights from this same buffer.
  uint8_t* out = planeBuffer(frame);
  const uint8_t* shade = vp.bumpShade.data();
  int b = vs.bumpColor;
  if (frame.pixels && b != 0) {
    // At b = 128 the scale is 327 and the base 32768, so a channel of 100 under shade 200 gives
    // (32700 + 32768) * 200 >> 16 = 199. At 256 the base is 0 and the picture's own colour alone
    // is shaded.
    uint32_t k = static_cast<uint32_t>(b * 1.5360258 / 0.6);
    uint32_t base = static_cast<uint32_t>(256 - b) * 256;
    RunRanges(n, 16, kPartedPixels, [&](size_t begin, size_t end) {
      BumpColourPixels(BestViewKernel(), frame.pixels + 4 * begin, shade + begin, out + 4 * begin,
                       end - begin, k, base);
    });
  } else {
    // Without pixels, or with colour at 0, the shading itself is shown as gray.
    RunRanges(n, 16, kPartedPixels, [&](size_t begin, size_t end) {
      GrayPixels(BestViewKernel(), shade + begin, out + 4 * begin, end - begin);
    });
  }
  vp.shown = out;
}

void AdjustBumpGain(bool up, Modifiers mods) {
  ViewState& vs = viewState;
  if (mods.ctrl) {
    vs.bumpGain = -0.1f;
  } else {
    float step = mods.alt ? 0.1f : mods.shift ? 0.05f : 0.005f;
    // Up makes the gain more negative: with Shift, -0.1 becomes -0.15. There is no limit in either
    // direction.
    vs.bumpGain += up ? -step : step;
  }
  viewPictures.shadeTableValid = false;
  if (vs.bumpSource == VIEW_COLOR || vs.bumpSource == VIEW_LUMINANCE) {
    vs.viewMode = vs.bumpSource;
    vs.bumpSource = -1;
  }
  viewPictures.suppressProgress = true;
}

bool AdjustBumpColor(bool up, Modifiers mods, ViewFrame& frame) {
  ViewState& vs = viewState;
  if (mods.ctrl) {
    // Ctrl jumps straight to an end of the 0 to 256 range: full colour or plain gray.
    vs.bumpColor = up ? 256 : 0;
  } else {
    int step = mods.alt ? 10 : mods.shift ? 5 : 1;
    vs.bumpColor += up ? step : -step;
    if (vs.bumpColor < 0) vs.bumpColor = 0;
    if (vs.bumpColor > 256) vs.bumpColor = 256;
  }
  // Outside the bump views the new value is only kept for the next bump, and false tells that
  // nothing was drawn.
  if (vs.viewMode != VIEW_INV_BUMP && vs.viewMode != VIEW_BUMP) return false;
  // The gain of 0 is not used, because colourOnly skips the shading and the choice of kind.
  ShowBump(frame, 0.0f, true);
  return true;
}

namespace {

// True when the frame lacks what the view needs (r.message says so) or the view is shown.
bool RefusedOrShown(int what, int mode, const ViewFrame& frame, ViewKeyResult& r) {
  // Checked before the mode, so a view that is already shown but lacks its data still yields the
  // message.
  if (!CheckViewAvailable(what, frame, &r.message)) return true;
  return viewState.viewMode == mode;
}

ViewKeyResult Drawn() {
  ViewKeyResult r;
  r.redraw = true;
  return r;
}

}  // namespace

ViewKeyResult SelectMatteView(int, const ViewKey& view, Modifiers, ViewFrame& frame) {
  ViewKeyResult r;
  viewState.lastViewKey = 'A';  // M is replayed as A
  if (RefusedOrShown(AVAIL_MATTE, view.mode, frame, r)) return r;
  ShowPlane(frame, view.mode);
  return Drawn();
}

ViewKeyResult SelectPlaneView(int key, const ViewKey& view, Modifiers, ViewFrame& frame) {
  ViewKeyResult r;
  // Stored before the check, so a plane refused on this frame is still the key to replay.
  viewState.lastViewKey = key;
  if (RefusedOrShown(AVAIL_COLOR, view.mode, frame, r)) return r;
  ShowPlane(frame, view.mode);
  return Drawn();
}

ViewKeyResult SelectColorView(int key, const ViewKey& view, Modifiers, ViewFrame& frame) {
  ViewKeyResult r;
  // Refused, it leaves the view key that is replayed as it was.
  if (!CheckViewAvailable(AVAIL_COLOR, frame, &r.message)) return r;
  viewState.lastViewKey = key;
  if (viewState.viewMode == view.mode) return r;
  // Nothing is computed; the window is pointed back at the frame's own pixels.
  viewPictures.shown = frame.pixels;
  viewState.viewMode = view.mode;
  return Drawn();
}

ViewKeyResult SelectLuminanceView(int key, const ViewKey& view, Modifiers mods, ViewFrame& frame) {
  ViewKeyResult r;
  // Shift only flips the paintLines setting; the view, the key to replay and the picture stay as
  // they are.
  if (mods.shift) {
    viewState.paintLines = !viewState.paintLines;
    return r;
  }
  viewState.lastViewKey = key;
  if (RefusedOrShown(AVAIL_COLOR, view.mode, frame, r)) return r;
  ShowLuminance(frame);
  return Drawn();
}

ViewKeyResult SelectZView(int key, const ViewKey& view, Modifiers mods, ViewFrame& frame) {
  ViewKeyResult r;
  // Set before any check, so the choice holds for frames converted later even when this key press
  // draws nothing.
  viewState.zLog = (mods.shift || mods.ctrl || mods.alt) ? 1 : 0;
  viewState.lastViewKey = key;
  if (RefusedOrShown(AVAIL_Z, view.mode, frame, r)) return r;
  showZView(frame);
  return Drawn();
}

ViewKeyResult SelectBumpView(int key, const ViewKey& view, Modifiers, ViewFrame& frame) {
  ViewState& vs = viewState;
  ViewKeyResult r;
  const bool normal = view.mode == VIEW_BUMP;
  vs.lastViewKey = key;
  if (RefusedOrShown(AVAIL_COLOR, view.mode, frame, r)) return r;
  // Coming from the other kind of bump: back to its source view first.
  if (vs.bumpKind == (normal ? 1 : 2)) {
    // Rebuilt only when the other bump is on screen; from another view the current picture already
    // serves as the source.
    if (vs.viewMode == (normal ? VIEW_INV_BUMP : VIEW_BUMP)) showBumpSource(frame);
    // No view has the value -1, so ShowBump is forced to shade again; the stored shading was made
    // with the opposite gain.
    vs.bumpSource = -1;
  }
  // The two bumps use the same gain with opposite signs, and ShowBump tells them apart by that
  // sign.
  ShowBump(frame, normal ? vs.bumpGain : -vs.bumpGain, false);
  return Drawn();
}

ViewKeyResult SelectView(int key, Modifiers mods, ViewFrame& frame) {
  const KeyCode* k = FindKey(key);
  // Unknown keys, keys with another action and entries without a handler all give an empty result.
  if (!k || k->action != KeyAction::SelectView || !k->view.select) return {};
  return k->view.select(key, k->view, mods, frame);
}

std::string ViewLabel() {
  const ViewState& vs = viewState;
  std::string label;
  if (const ViewKey* view = ViewKeyOfMode(vs.viewMode)) {
    label = view->label;
    // A bump's words stand before those of the view it was computed from.
    if (vs.viewMode == VIEW_INV_BUMP || vs.viewMode == VIEW_BUMP) {
      const ViewKey* source = ViewKeyOfMode(vs.bumpSource);
      // Without a known source or its bump words the label is left empty rather than half made.
      label = source && source->bumpLabel ? label + source->bumpLabel : std::string();
    }
  }
  int p = vs.controlPlane;
  if (p >= 1 && p <= 3) {
    // Plane 1 gives B, or Y when complemented; plane 3 gives R or C.
    char letter = vs.controlComplement ? "YMC"[p - 1] : "BGR"[p - 1];
    char text[64];
    if (label.empty())
      std::snprintf(text, sizeof text, "%c control", letter);
    else
      std::snprintf(text, sizeof text, "%s - %c control", label.c_str(), letter);
    label = text;
  }
  return label;
}

// Clears shown along with the buffers it may point into. The empty bumpShade makes the next bump
// shade afresh; the shade table stays, since it depends on the gain and not on the frame.
void ReleaseViewPictures() {
  ViewPictures& vp = viewPictures;
  vp.planeView = {};
  vp.planeViewPresent = false;
  vp.bumpShade = {};
  vp.blankFrame = {};
  vp.shown = nullptr;
}
