/*
 * Computes margins, scroll positions, zoom levels and window texts from the numbers passed in,
 * keeping no state. Scroll positions count image pixels while margins, pointers and client sizes
 * count window pixels, so the zoom converts between them. Functions that move the scroll do not
 * limit it; ClampScroll does that as a separate step.
 */
#include "viewer/view_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

Margins ComputeMargins(int zoom, int width, int height, bool animation, bool borderOff, bool demo,
                       int screenWidth, int screenHeight) {
  Margins m;
  const int w = zoom * width, h = zoom * height;
  if (demo) {
    // Negative when the picture is larger than the screen: 1000 on 800 gives -100, cutting both
    // sides equally.
    m.x = (screenWidth - w) / 2;
    m.y = (screenHeight - h) / 2;
    return m;
  }
  if (!animation) {
    // A picture 100 wide gets 96 - 50 = 46 on each side, which makes 192.
    m.x = w < 192 ? 96 - w / 2 : 0;
    m.y = h < 144 ? 72 - h / 2 : 0;
    return m;
  }
  m.x = w < 230 ? 115 - w / 2 : 0;
  m.y = h < 172 ? 86 - h / 2 : 0;
  if (!borderOff) {
    // Applied last, so an animation 200 wide, whose margin comes to 15, still gets 20.
    if (m.x < 20) m.x = 20;
    if (m.y < 20) m.y = 20;
  }
  return m;
}

int CentredMargin(int client, int picture, int laidOut) {
  const int spare = client - picture;
  // Client 300, picture 200 and laid-out margin 20 leave 100 spare, more than 40, so the margin is
  // 50. A client smaller than the picture keeps the laid-out margin.
  return spare > 2 * laidOut ? spare / 2 : laidOut;
}

int ScrollStep(Modifiers mods) {
  if (mods.ctrl) return 0;
  // Must be tested before Shift and Alt alone, or the pair would never give 20.
  if (mods.shift && mods.alt) return 20;
  if (mods.shift) return 5;
  if (mods.alt) return 10;
  return 1;
}

bool KeypadScroll(int digit, int step, float& scrollX, float& scrollY) {
  // Direction of each key's arrow, as scroll changes: x, y.
  static const int kMove[10][2] = {{0, 0}, {1, 1},  {0, 1},  {-1, 1}, {1, 0},
                                   {0, 0}, {-1, 0}, {1, -1}, {0, -1}, {-1, -1}};
  // Also keeps the table index in range; 5 has no direction and must not be reported as a move.
  if (digit < 1 || digit > 9 || digit == 5) return false;
  scrollX += static_cast<float>(kMove[digit][0] * step);
  scrollY += static_cast<float>(kMove[digit][1] * step);
  return true;
}

float ClampScroll(float scroll, int displaySize, int clientSize, int margin, int zoom) {
  if (zoom < 1) zoom = 1;
  // As far as the last whole column (row) the area holds: every pixel can be brought into view.
  float most = static_cast<float>(displaySize - (clientSize - 2 * margin) / zoom);
  // The upper limit comes first: it is negative when the picture is smaller than the area, and the
  // next test then brings the scroll to 0.
  if (scroll > most) scroll = most;
  if (scroll < 0.0f) scroll = 0.0f;
  return scroll;
}

int ZoomOut(int zoom, int initialZoom) { return zoom - 1 < initialZoom ? zoom : zoom - 1; }
int ZoomIn(int zoom) { return zoom + 1; }

void KeepCentre(float& scrollX, float& scrollY, int areaWidth, int areaHeight, int oldZoom,
                int newZoom) {
  // Equal zooms must stop here, as the sign below would treat them as zooming in.
  if (oldZoom == newZoom || oldZoom < 1 || newZoom < 1) return;
  // Both directions move by half the area's change of size in image pixels.
  float product = static_cast<float>(oldZoom) * static_cast<float>(newZoom);
  // The sign stands for newZoom - oldZoom, so the formula fits a change of one level. From 2 to 3
  // an area of 600 shows 200 columns instead of 300, and 600 / 6 * 0.5 moves the scroll by 50.
  float sign = newZoom < oldZoom ? -1.0f : 1.0f;
  scrollX += sign * static_cast<float>(areaWidth) / product * 0.5f;
  scrollY += sign * static_cast<float>(areaHeight) / product * 0.5f;
}

std::string TitleText(const std::string& name, const std::string& suffix, int form, int count) {
  char text[1200];
  if (form > 0 && count > 0)
    std::snprintf(text, sizeof text, "Pixmo: %s:%d (%d)%s", name.c_str(), form, count,
                  suffix.c_str());
  else if (form > 0)
    std::snprintf(text, sizeof text, "Pixmo: %s:%d%s", name.c_str(), form, suffix.c_str());
  else if (count > 0)
    std::snprintf(text, sizeof text, "Pixmo: %s (%d)%s", name.c_str(), count, suffix.c_str());
  else
    std::snprintf(text, sizeof text, "Pixmo: %s%s", name.c_str(), suffix.c_str());
  return text;
}

std::string TitleSuffixNow(const std::string& suffix, int zoom, bool overwrite, bool incomplete) {
  std::string out = suffix;
  const size_t dash = out.rfind(" - ");
  const size_t colon = out.rfind(':');
  // With zoom 4, " - 640x480 - 2:1" becomes " - 640x480 - 4:1". The marks are added afterwards,
  // since their own " - " would otherwise be the last one found.
  if (dash != std::string::npos && colon != std::string::npos && colon > dash + 3)
    out.replace(dash + 3, colon - dash - 3, std::to_string(zoom));
  if (overwrite) out += " - overwrite";
  if (incomplete) out += " - incomplete";
  return out;
}

int FitZoom(int width, int height, int clientWidth, int clientHeight, int initialZoom) {
  const int low = initialZoom < 1 ? 1 : initialZoom;
  if (width < 1 || height < 1) return low;
  const int fit = std::min(clientWidth / width, clientHeight / height);
  return fit > low ? fit : low;
}

float ScrollKeepingPoint(float scroll, int pointer, int oldMargin, int newMargin, int oldZoom,
                         int newZoom) {
  if (oldZoom < 1 || newZoom < 1) return scroll;
  // The drawing shows whole pixels from the scroll's integer part on.
  auto under = [](int offset, int zoom) {
    // Floor, not integer division: a pointer in the margin gives a negative offset, and -1 at zoom
    // 4 must be column -1, not 0.
    return std::floor(static_cast<float>(offset) / static_cast<float>(zoom));
  };
  const float pixel = std::floor(scroll) + under(pointer - oldMargin, oldZoom);
  // With scroll 10, pointer 100, no margins and zoom 2 to 4, the pixel is 10 + 50 = 60 and the new
  // scroll 60 - 25 = 35.
  return pixel - under(pointer - newMargin, newZoom);
}

std::string PixelReadoutText(const uint8_t* pixels, const float* depth, int width, int height,
                             int x, int y) {
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return {};
  const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
  const uint8_t* p = pixels + at * 4;
  char text[160];
  // Rows are stored bottom-up, so row 0 of a picture 100 high reads y=99.
  int n = std::snprintf(text, sizeof text, "x=%d y=%d R=%d G=%d B=%d A=%d", x, height - 1 - y, p[0],
                        p[1], p[2], p[3]);
  if (depth && n > 0 && n < static_cast<int>(sizeof text))
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " Z=%g", depth[at]);
  return text;
}
