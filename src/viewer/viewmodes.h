// The pictures of the view modes: planes and luminance as gray, the Z plane
// as gray (linear or logarithmic), and the shaded bump relief; the view keys'
// rules and the label of each view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagefile/image.h"  // the header flags (IMG_*) the views look at
#include "viewer/viewstate.h"

// The current frame as the views see it.
struct ViewFrame {
  uint8_t* pixels = nullptr;  // lookup-applied red, green, blue, matte pixels; null without colour
  float* depthPlane = nullptr;  // Z plane as loaded; null when not loaded
  int width = 0;
  int height = 0;
  uint32_t headerFlags = 0;  // flags of the image header
  bool zConverted = false;   // depthPlane already holds gray pixels; kept with the cached frame
  bool isAnimation = false;  // no progress lines while shading
  bool stepping = false;     // frames are being stepped: the shade table pays off

  size_t pixelCount() const {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(height);
  }
};

// Buffers of the views, one process-wide instance.
struct ViewPictures {
  std::vector<uint8_t> planeView;  // PlaneViewBuffer: gray plane, luminance or bump picture
  bool planeViewPresent = false;
  std::vector<uint8_t> bumpShade;         // BumpShadeBuffer: one shade per pixel
  std::unique_ptr<uint8_t[]> shadeTable;  // BumpShadeTable, 512 x 512, allocated once
  bool shadeTableValid = false;
  float shadeTableGain = 0.0f;
  std::vector<uint8_t> blankFrame;  // colour buffer given to a frame with neither colour nor Z
  uint8_t* shown = nullptr;         // the picture to draw
  bool suppressProgress = false;    // the shading after a gain change draws no progress
  // Called every 8 rows while a still image is shaded (rows done, rows in all);
  // the loop draws the progress line.
  std::function<void(int, int)> bumpProgress;
};

extern ViewPictures viewPictures;

// Views that CheckViewAvailable tests.
enum ViewAvailability { AVAIL_COLOR = 0, AVAIL_MATTE = 1, AVAIL_Z = 2 };

// 1 when the frame can give the view, else 0 with the message for the
// message bar in *message.
int CheckViewAvailable(int what, const ViewFrame& frame, const char** message = nullptr);

void ChooseInitialView(ViewFrame& frame);
void ShowPlane(const ViewFrame& frame, int plane);
void ShowLuminance(const ViewFrame& frame);
// Converts the Z plane to gray in place, once per frame, printing the range
// to err; the caller shows ZPicture and sets viewMode 5.
void ShowZ(ViewFrame& frame, FILE* err = stderr);
uint8_t* ZPicture(const ViewFrame& frame);
void ComputeBumpShading(ViewFrame& frame, float gain);
void ShowBump(ViewFrame& frame, float gain, bool colourOnly);

// The up (up = true) and down arrows. The caller shows the current frame
// again without reading it, which replays lastViewKey.
void AdjustBumpGain(bool up, Modifiers mods);
// Keypad multiply (up) and divide. Returns true when the picture changed.
bool AdjustBumpColor(bool up, Modifiers mods, ViewFrame& frame);

struct ViewKeyResult {
  bool redraw = false;            // the shown picture changed
  const char* message = nullptr;  // a refusal for the message bar
};

// A view key ('A', 'M', 'B', 'G', 'R', 'C', 'L', 'Z', 'N', 'I'): the select function of its
// key table row.
ViewKeyResult SelectView(int key, Modifiers mods, ViewFrame& frame);

// The select functions of the key table's view rows: each refuses a view the frame lacks
// (with the message-bar text), draws the row's view mode, and sets the key replayed after a
// frame change. M is replayed as A, Shift-L turns painted lines on and off, Z with a modifier
// is logarithmic, and C refused leaves the replayed key as it was.
struct ViewKey;
ViewKeyResult SelectMatteView(int key, const ViewKey& view, Modifiers mods, ViewFrame& frame);
ViewKeyResult SelectPlaneView(int key, const ViewKey& view, Modifiers mods, ViewFrame& frame);
ViewKeyResult SelectColorView(int key, const ViewKey& view, Modifiers mods, ViewFrame& frame);
ViewKeyResult SelectLuminanceView(int key, const ViewKey& view, Modifiers mods, ViewFrame& frame);
ViewKeyResult SelectZView(int key, const ViewKey& view, Modifiers mods, ViewFrame& frame);
ViewKeyResult SelectBumpView(int key, const ViewKey& view, Modifiers mods, ViewFrame& frame);

// Label bar text of the current view; empty when there is none.
std::string ViewLabel();

// Frees the view buffers (the shade table stays).
void ReleaseViewPictures();
