#pragma once
// The pixel-format rule: a request (24-bit RGBA, double buffer, one overlay
// plane) is matched against the formats the display offers.
#include <vector>

struct PixelFormatDesc {
  bool supportsGL = true;
  bool drawToWindow = true;
  bool drawToBitmap = false;
  bool doubleBuffer = false;
  bool rgba = true;  // false: colour index
  int colorBits = 0;
  int depthBits = 0;
  int overlayPlanes = 0;
  int underlayPlanes = 0;
};

// The request the window makes.
PixelFormatDesc WindowFormatRequest();

// The number (from 1) of the last acceptable format, 0 when the request asks
// for no overlay or underlay planes or none is acceptable: the platform's
// standard choice is then used.
int ChoosePixelFormat(const PixelFormatDesc& request, const std::vector<PixelFormatDesc>& formats);
